// What the program asks operator new for while a meter is armed, for tests
// that bound the memory a hostile input can make the code allocate. Linking
// this unit replaces the test program's global operator new and delete (the
// plain and nothrow forms; aligned forms stay the library's) with ones that
// count and then use malloc and free.
//
//   kiln_test::AllocationMeter meter;
//   loadSomething(hostileInput);
//   EXPECT_LT(meter.largest(), 1u << 20);
#pragma once

#include <cstdint>

namespace kiln_test {

class AllocationMeter {
 public:
  // Arms the meter with zero counts; one meter at a time.
  AllocationMeter();
  ~AllocationMeter();
  AllocationMeter(const AllocationMeter&) = delete;
  AllocationMeter& operator=(const AllocationMeter&) = delete;

  // The largest single request and the sum of all requests since arming, in
  // bytes, refused requests included.
  uint64_t largest() const;
  uint64_t total() const;
};

}  // namespace kiln_test
