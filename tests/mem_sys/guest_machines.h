// The two machines the load/store and system-instruction cases run on: the
// generated code of mem_sys_edges.S on the runtime, and the reference
// interpreter on the same ELF. Both give the tests one view of the guest
// state, so that one table of cases checks both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class PS2Runtime;
struct R5900Context;

namespace mem_sys_test {

class GuestMachine {
 public:
  virtual ~GuestMachine() = default;

  virtual bool isGenerated() const = 0;

  // Doubleword 0 and 1 of a general register.
  virtual uint64_t gpr(int n) const = 0;
  virtual uint64_t gprHigh(int n) const = 0;
  virtual void setGpr(int n, uint64_t low, uint64_t high = 0) = 0;
  // A COP0 register by its number (a throwaway word for numbers without one).
  virtual uint32_t& cop0(int n) = 0;
  virtual uint32_t& fpr(int n) = 0;
  virtual uint32_t& vfLane(int n, int lane) = 0;
  virtual uint32_t eretScratch(int i) const = 0;

  // Guest memory through RDRAM or the scratchpad.
  virtual uint32_t read32(uint32_t address) const = 0;
  virtual void write32(uint32_t address, uint32_t value) = 0;
  uint64_t read64(uint32_t address) const {
    return read32(address) | static_cast<uint64_t>(read32(address + 4)) << 32;
  }
  void write64(uint32_t address, uint64_t value) {
    write32(address, static_cast<uint32_t>(value));
    write32(address + 4, static_cast<uint32_t>(value >> 32));
  }

  // SYSCALL handler: gets the syscall number.
  virtual void onSyscall(std::function<void(uint32_t number)> handler) = 0;

  // Runs the guest function at `function` with ra = 0 until it returns;
  // false (with the reason in `why`) when it does not.
  virtual bool call(uint32_t function, std::string& why) = 0;

  // The runtime and context of generated code; null on the reference.
  virtual PS2Runtime* runtime() { return nullptr; }
  virtual R5900Context* context() { return nullptr; }

  uint32_t excCode() { return (cop0(13) >> 2) & 0x1F; }
  bool branchDelay() { return (cop0(13) & 0x80000000u) != 0; }
};

// "generated" or "reference".
std::unique_ptr<GuestMachine> makeMachine(const std::string& kind, const std::string& elfPath);

}  // namespace mem_sys_test
