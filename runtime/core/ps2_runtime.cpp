// Construction and shutdown of the runtime object.
#include "ps2_runtime.h"

#include <cassert>
#include <exception>
#include <iostream>
#include <type_traits>

#include "dispatch_signals.h"
#include "game_profile.h"
#include "kiln/iop/iop_system.h"
#include "platform/audio_device.h"
#include "platform/window.h"
#include "ps2_iop_host_adapter.h"

// Generated code finds the inline-charge window at the runtime's own address;
// that holds for the first base of a class without virtual functions.
static_assert(!std::is_polymorphic_v<PS2Runtime>, "the inline-charge window must stay at the runtime's address");

PS2Runtime::PS2Runtime()
    : window_(&kiln::platform::Window::processDefault()),
      audioDevice_(&kiln::platform::AudioDevice::processDefault()) {
  assert(static_cast<void*>(static_cast<EeInlineCharges*>(this)) == static_cast<void*>(this));
  publishedContext = &lastDispatchContextSlot();
  mainContext = R5900Context{};
  mainContext.gpr[0] = _mm_setzero_si128();
  mainContext.vf[0] = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
  mainContext.q = 1.0f;
  iopHostAdapter = std::make_unique<PS2IopHostAdapter>(this);
  iopSystem = std::make_unique<kiln::iop::IopSystem>(*iopHostAdapter);
  vu0Unit.reset(0);
  vu1Unit.reset(1);
  if (const std::optional<AddressRange> range = gameProfile().returnRange()) {
    setPlausibleReturnRange(range->low, range->high);
  }
}

PS2Runtime::~PS2Runtime() {
  closeInlineCharges();
  stopFlag = true;
  // The contexts its dispatches published belong to its owner and may die
  // with it; a later runtime in the process must not read them.
  publishDispatchContext(nullptr);
  try {
    // Only the kernel's own scheduler is ours to stop: one merely attached
    // belongs to its owner, which may already have destroyed it.
    if (ownedScheduler != nullptr) ownedScheduler->requestStop();
    // A VIF1 job of this memory may still be running VU1 and feeding the GIF
    // queue; after this the worker calls none of the units below.
    ps2Memory.vif1WorkerState().release(&ps2Memory);
    ps2Memory.vu1RunCallback = nullptr;
    ps2Memory.vu1ContinueCallback = nullptr;
    ps2Memory.vif1HandOffNote = nullptr;
    ps2Memory.vif1CompletionNote = nullptr;
    ps2Memory.gifQueue = nullptr;
    // The front end may still call its host while it stops its thread.
    iopSystem.reset();
    iopHostAdapter.reset();
    if (audioOpened_) {
      audioDevice_->close();
      audioOpened_ = false;
      vagPlayer.setAudioReady(false);
    }
    if (hooksActive_ && onShutdown_ != nullptr) {
      onShutdown_(*this, hookUser_);
      hooksActive_ = false;
    }
    if (window_->isOpen()) window_->close();
  } catch (const std::exception& e) {
    std::cerr << "[~PS2Runtime] cleanup exception: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[~PS2Runtime] cleanup exception: unknown" << std::endl;
  }
  if (eeScheduler == ownedScheduler.get()) eeScheduler = nullptr;
  ownedScheduler.reset();
}

void PS2Runtime::adoptScheduler(std::unique_ptr<EeSchedulerInterface> scheduler) {
  closeInlineCharges();
  if (eeScheduler == ownedScheduler.get()) eeScheduler = nullptr;
  ownedScheduler = std::move(scheduler);
  if (ownedScheduler != nullptr) leaveNow.store(false, std::memory_order_relaxed);
  eeScheduler = ownedScheduler.get();
}
