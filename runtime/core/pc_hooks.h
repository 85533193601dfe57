// Guest-PC hooks of the loop poll: a predicate over RDRAM, consulted when a
// polling loop sits at the hook's pc while a VIF1 job is outstanding. When it
// holds, the poll waits for the VIF1 worker and sends the thread back to the
// scheduler: such loops only spin until the worker's job completes.
#pragma once

#include <array>
#include <cstdint>

using PcHookPredicate = bool (*)(const uint8_t* rdram);

struct PcHook {
  uint32_t pc = 0;
  PcHookPredicate predicate = nullptr;
};

class PcHookTable {
 public:
  static constexpr int kCapacity = 8;

  // Appends while fewer than eight hooks are registered; later hooks, and
  // hooks without a predicate, are dropped without a message.
  void add(uint32_t pc, PcHookPredicate predicate) {
    if (count_ >= kCapacity || predicate == nullptr) return;
    hooks_[count_++] = PcHook{pc, predicate};
  }

  int count() const { return count_; }
  const PcHook& at(int index) const { return hooks_[index]; }

 private:
  std::array<PcHook, kCapacity> hooks_{};
  int count_ = 0;
};

// The process's hooks, filled by the program entry before the game thread
// starts and only read afterwards.
PcHookTable& pcHooks();

void registerPcHook(uint32_t pc, PcHookPredicate predicate);
