#include "iop_worker_thread.h"

#include <cerrno>
#include <ctime>

namespace kiln::iop::detail {

std::unique_ptr<IopWorkerThread> IopWorkerThread::start(std::string name, size_t stackBytes,
                                                        std::function<void()> body) {
    std::unique_ptr<IopWorkerThread> thread(new IopWorkerThread());
    thread->name_ = std::move(name);
    thread->body_ = std::move(body);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return nullptr;
    pthread_attr_setstacksize(&attributes, stackBytes);
    int created = pthread_create(&thread->handle_, &attributes, &IopWorkerThread::entry, thread.get());
    pthread_attr_destroy(&attributes);
    if (created != 0) return nullptr;
    thread->joinable_ = true;
    // Named from here so that the name is in place once start returns.
    // Names are limited to 15 characters; a longer one is simply not set.
    pthread_setname_np(thread->handle_, thread->name_.c_str());
    return thread;
}

void* IopWorkerThread::entry(void* self) {
    auto* thread = static_cast<IopWorkerThread*>(self);
    thread->body_();
    return nullptr;
}

void IopWorkerThread::join() {
    if (!joinable_) return;
    pthread_join(handle_, nullptr);
    joinable_ = false;
}

IopWorkerThread::~IopWorkerThread() {
    join();
}

void sleepMicroseconds(long microseconds) {
    timespec delay{microseconds / 1'000'000, (microseconds % 1'000'000) * 1000};
    int result = clock_nanosleep(CLOCK_MONOTONIC, 0, &delay, nullptr);
    if (result != 0 && result != EINTR) {
        // Without the monotonic clock, a coarser pause still keeps the loop from spinning.
        timespec fallback{0, 1'000'000};
        nanosleep(&fallback, nullptr);
    }
}

}  // namespace kiln::iop::detail
