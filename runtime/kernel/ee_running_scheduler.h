// The process-wide pointer to the scheduler whose loop runs, through which
// other host threads reach the kernel. A gate makes a call that races with
// the scheduler's destruction either finish before the object goes or find
// the pointer cleared; it never reaches a destroyed scheduler.
#pragma once

#include <mutex>

class EeScheduler;

namespace ee_running {

std::mutex& gate();
EeScheduler*& pointer();

// Set when a loop starts; cleared by that scheduler's destructor.
inline void publish(EeScheduler* scheduler) {
  std::lock_guard<std::mutex> lock(gate());
  pointer() = scheduler;
}
inline void retract(EeScheduler* scheduler) {
  std::lock_guard<std::mutex> lock(gate());
  if (pointer() == scheduler) pointer() = nullptr;
}

// Calls f with the running scheduler while it cannot be destroyed; false
// without one.
template <typename F>
bool withScheduler(F&& f) {
  std::lock_guard<std::mutex> lock(gate());
  if (pointer() == nullptr) return false;
  f(*pointer());
  return true;
}

}  // namespace ee_running
