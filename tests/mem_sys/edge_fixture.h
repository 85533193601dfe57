// The fixture of the edge cases: one guest machine per test, generated code
// or the reference interpreter, and the symbols of mem_sys_edges.S.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "eegen/elf_reader.h"
#include "guest_machines.h"

namespace mem_sys_test {

inline constexpr uint32_t kData = 0x00200000u;  // free RDRAM for the cases' data
inline constexpr uint32_t kScratchpad = 0x70000000u;
inline constexpr uint32_t kStatusExl = 2u;

// A 32-bit value as a register holds it.
inline uint64_t sx(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

class EdgeCase : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    elf_ = std::make_unique<eegen::ElfImage>(eegen::ElfImage::load(KILN_GUEST_ELF));
    m = makeMachine(GetParam(), KILN_GUEST_ELF);
  }

  uint32_t symbol(const std::string& name) const {
    for (const eegen::ElfSymbol& s : elf_->symbols()) {
      if (s.name == name) return s.value;
    }
    ADD_FAILURE() << "no symbol " << name;
    return 0;
  }

  // Runs the function to its return; a failure names the reason.
  bool run(const std::string& function) {
    std::string why;
    const bool ok = m->call(symbol(function), why);
    if (!ok) ADD_FAILURE() << function << " did not return: " << why;
    return ok;
  }

  // No exception since the test cleared Cause and Status.EXL.
  void expectNoException() {
    EXPECT_EQ(m->excCode(), 0u);
    EXPECT_EQ(m->cop0(12) & kStatusExl, 0u) << "EXL set";
  }

  std::unique_ptr<GuestMachine> m;

 private:
  std::unique_ptr<eegen::ElfImage> elf_;
};

// The machines every shared case runs on (the compact build of the same
// code adds nothing to the reference runs).
#ifdef MEM_SYS_GENERATED_ONLY
#define MEM_SYS_MACHINES ::testing::Values(std::string("generated"))
#else
#define MEM_SYS_MACHINES ::testing::Values(std::string("generated"), std::string("reference"))
#endif

inline std::string machineName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace mem_sys_test
