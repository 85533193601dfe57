/*
 * Keeps the SIF handler and register tables behind one non-recursive mutex: lookups, updates and
 * reset() each take it while they touch the tables and hand back copies, so no lock is held once
 * they return.
 */
#include "sif_command_state.h"

namespace ps2_syscalls {

SifCommandState& SifCommandState::instance() {
  static SifCommandState state;
  return state;
}

SifCommandState::SifCommandState() { resetLocked(); }

void SifCommandState::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  resetLocked();
}

// Expects mutex_ to be held or, as in the constructor, an object no other thread can reach yet;
// locking here would deadlock reset().
void SifCommandState::resetLocked() {
  handlers_.clear();
  registers_.clear();
  registers_[kMainStatusRegister] = kMainStatusResetValue;
  registers_[0x80000000u] = 0;
  registers_[0x80000001u] = 0;
  registers_[0x80000002u] = 0;
}

uint32_t SifCommandState::setRegister(uint32_t reg, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates an absent register as 0, which is then the previous value returned.
  uint32_t& slot = registers_[reg];
  const uint32_t previous = slot;
  slot = value;
  return previous;
}

uint32_t SifCommandState::readRegister(uint32_t reg) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = registers_.find(reg);
  return it != registers_.end() ? it->second : 0;
}

void SifCommandState::setHandler(uint32_t commandId, SifCommandHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[commandId] = handler;
}

void SifCommandState::removeHandler(uint32_t commandId) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.erase(commandId);
}

std::optional<SifCommandHandler> SifCommandState::handler(uint32_t commandId) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = handlers_.find(commandId);
  if (it == handlers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ps2_syscalls
