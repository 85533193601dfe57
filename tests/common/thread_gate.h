// A gate that holds a thread inside a call until the test opens it, so a test
// can put another thread at a known point without sleeping.
//
//   ThreadGate gate;
//   hook = [&] { gate.wait(); };   // on the thread to hold
//   gate.waitUntilHeld();          // the test: that thread is inside now
//   gate.open();
#pragma once

#include <condition_variable>
#include <mutex>

namespace kiln_test {

class ThreadGate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, open_ = false;
};

}  // namespace kiln_test
