// A joinable host thread with a stack size and a name of our choosing
// (std::thread offers neither). Joined by its destructor.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kiln::iop::detail {

class IopWorkerThread {
public:
    // Null when the thread could not be created.
    static std::unique_ptr<IopWorkerThread> start(std::string name, size_t stackBytes, std::function<void()> body);

    ~IopWorkerThread();
    IopWorkerThread(const IopWorkerThread&) = delete;
    IopWorkerThread& operator=(const IopWorkerThread&) = delete;

    void join();

private:
    IopWorkerThread() = default;
    static void* entry(void* self);

    pthread_t handle_{};
    bool joinable_ = false;
    std::string name_;
    std::function<void()> body_;
};

// Sleeps about the given number of microseconds on the monotonic clock.
void sleepMicroseconds(long microseconds);

}  // namespace kiln::iop::detail
