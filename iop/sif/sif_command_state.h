// The SIF command layer's process-wide record: the table of IOP-to-EE
// command handlers the game registered and the SIF register table. Guarded
// by the SIF mutex, which is never held while guest memory is allocated or a
// guest call is queued. The process keeps one, already reset before the
// program's entry runs; tests can make fresh ones.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace ps2_syscalls {

// A guest function registered for a command id, and the word it is given.
struct SifCommandHandler {
  uint32_t function = 0;
  uint32_t data = 0;
};

class SifCommandState {
 public:
  static constexpr uint32_t kMainStatusRegister = 4;
  static constexpr uint32_t kMainStatusResetValue = 0x20000;

  static SifCommandState& instance();

  SifCommandState();

  // Empties the handler table and brings the registers back to their reset
  // values: register 4 = 0x20000, 0x80000000 to 0x80000002 = 0, every other
  // register absent.
  void reset();

  // Stores the value and answers the previous one (0 when absent).
  uint32_t setRegister(uint32_t reg, uint32_t value);
  // The stored value, 0 when absent.
  uint32_t readRegister(uint32_t reg);

  // Sets or replaces the handler of a command id.
  void setHandler(uint32_t commandId, SifCommandHandler handler);
  void removeHandler(uint32_t commandId);
  std::optional<SifCommandHandler> handler(uint32_t commandId);

 private:
  void resetLocked();

  std::mutex mutex_;
  std::unordered_map<uint32_t, SifCommandHandler> handlers_;
  std::unordered_map<uint32_t, uint32_t> registers_;
};

}  // namespace ps2_syscalls
