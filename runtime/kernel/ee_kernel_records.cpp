/*
 * Gives guest-call records their move and cleanup rules and ends a thread's wait, emptying
 * callbacks explicitly.
 */
#include "ee_kernel_records.h"

#include <utility>

EeInvocation::EeInvocation(EeInvocationKind kind, const R5900Context& context, EeCompletion completion, uint64_t tag)
    : kind_(kind), tag_(tag), context_(std::make_unique<R5900Context>(context)), completion_(std::move(completion)) {}

// Only the pointer to the boxed context moves, so its address holds; the source's context() is
// unusable afterwards.
EeInvocation::EeInvocation(EeInvocation&& other) noexcept
    : kind_(other.kind_),
      sequence_(other.sequence_),
      tag_(other.tag_),
      context_(std::move(other.context_)),
      completion_(std::move(other.completion_)) {
  // A moved-from std::function may still hold something.
  resetFunctionSlot(other.completion_);
}

EeInvocation& EeInvocation::operator=(EeInvocation&& other) noexcept {
  if (this != &other) {
    kind_ = other.kind_;
    sequence_ = other.sequence_;
    tag_ = other.tag_;
    context_ = std::move(other.context_);
    completion_ = std::move(other.completion_);
    resetFunctionSlot(other.completion_);
  }
  return *this;
}

EeInvocation::~EeInvocation() { resetFunctionSlot(completion_); }

// The thread's state is left alone; the caller sets it.
void EeThread::clearWait() {
  waitKind = EeWaitKind::None;
  waitPayload = std::monostate{};
  resetFunctionSlot(onWake);
}
