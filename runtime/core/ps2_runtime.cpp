// Construction, start-up and shutdown of the runtime object, the wiring of
// the core units and the developer hooks.
#include "ps2_runtime.h"

#include <cstdlib>
#include <exception>
#include <iostream>

#include "kiln/iop/IopSystem.h"
#include "platform/audio_device.h"
#include "platform/window.h"
#include "ps2_iop_host_adapter.h"
#include "runtime_audio.h"
#include "runtime_log.h"

namespace {

constexpr uint32_t kRdramBytes = 0x2000000u;
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 448;
constexpr int kTargetFramesPerSecond = 60;

// KILN_MUTE by its first character: '1' opens no device, '2' opens it at
// master volume 0.
AudioMuteMode muteModeOf(const char* kilnMute) {
  if (kilnMute == nullptr) return AudioMuteMode::Normal;
  if (kilnMute[0] == '1') return AudioMuteMode::NoDevice;
  if (kilnMute[0] == '2') return AudioMuteMode::ZeroVolume;
  return AudioMuteMode::Normal;
}

}  // namespace

PS2Runtime::PS2Runtime()
    : window_(&kiln::platform::Window::processDefault()),
      audioDevice_(&kiln::platform::AudioDevice::processDefault()) {
  vu0Unit.reset(0);
  vu1Unit.reset(1);
  iopHostAdapter = std::make_unique<PS2IopHostAdapter>(this);
  iopSystem = std::make_unique<kiln::iop::IopSystem>(*iopHostAdapter);
  mainContext = R5900Context{};
  mainContext.gpr[0] = _mm_setzero_si128();
  mainContext.vf[0] = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
  mainContext.q = 1.0f;
}

PS2Runtime::~PS2Runtime() {
  stopFlag = true;
  try {
    if (eeScheduler != nullptr) eeScheduler->requestStop();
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
  if (eeScheduler == ownedScheduler.get()) eeScheduler = nullptr;
  ownedScheduler = std::move(scheduler);
  eeScheduler = ownedScheduler.get();
}

bool PS2Runtime::initialize(const char* title) {
  try {
    if (!ps2Memory.initialize(kRdramBytes)) {
      std::cerr << "Failed to initialize PS2 memory" << std::endl;
      return false;
    }
    if (!syncCoreSubsystems()) {
      std::cerr << "Failed to bind runtime core subsystems" << std::endl;
      return false;
    }

    kiln::platform::WindowOptions options;
    options.width = kWindowWidth;
    options.height = kWindowHeight;
    options.title = title != nullptr ? title : "";
    options.resizable = true;
    options.hidden = kiln::platform::hiddenWindowRequestedByEnvironment();
    // The platform's window has no exit key: Escape reaches the game.
    if (!window_->open(options)) return false;

    const AudioMuteMode mute = muteModeOf(std::getenv("KILN_MUTE"));
    if (mute != AudioMuteMode::NoDevice) {
      audioOpened_ = true;
      vagPlayer.setAudioReady(openRuntimeAudio(*audioDevice_, mute));
    }

    window_->setTargetFrameRate(kTargetFramesPerSecond);

    if (onInit_ != nullptr) {
      onInit_(*this, hookUser_);
      hooksActive_ = true;
    }
    return true;
  } catch (const std::exception& e) {
    std::cerr << "Failed to initialize PS2 runtime: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Failed to initialize PS2 runtime: unknown exception" << std::endl;
  }
  return false;
}

bool PS2Runtime::syncCoreSubsystems() {
  uint8_t* rdram = ps2Memory.rdram();
  uint8_t* vram = ps2Memory.vram();
  if (rdram == nullptr || vram == nullptr) return false;
  if (rdram == boundRdram_ && vram == boundVram_) return true;

  gsCore.attachLocalMemory(vram, ps2_map::kVramSize, &ps2Memory.gsPrivileged);
  gifPathQueue.setSubmitCallback(
      [this](const uint8_t* data, uint32_t length) { submitToGsStage(gsCore, data, length); });
  ps2Memory.gifQueue = &gifPathQueue;
  bindCoreCallbacks();
  if (iopSystem) iopSystem->reset();
  vu0Unit.resetRegisters();
  vu1Unit.resetRegisters();
  boundRdram_ = rdram;
  boundVram_ = vram;
  return true;
}

void PS2Runtime::bindCoreCallbacks() {
  vu1Link_ = VuHostLink{};
  vu1Link_.memory = &ps2Memory;
  vu1Link_.microMemory = ps2Memory.vu1Code();
  vu1Link_.codeVersion = &ps2Memory.vu1CodeChanges;
  vu1Link_.submitPath1 = [this](const uint8_t* data, uint32_t length) {
    ps2Memory.submitGifPacket(1, data, length, true, false);
  };
  vu1Link_.appendLog = [](const std::string& line) { appendRuntimeLog(line); };
  ps2Memory.vu1RunCallback = [this](uint32_t start, uint32_t top, uint32_t itop) { vu1StartProgram(start, top, itop); };
  ps2Memory.vu1ContinueCallback = [this](uint32_t top, uint32_t itop) { vu1ContinueProgram(top, itop); };
  ps2Memory.vif1HandOffNote = [this] { noteVif1HandOff(); };
  ps2Memory.vif1CompletionNote = [this] { applyVif1JobStopFlags(); };
}

void PS2Runtime::setHooks(RuntimeHook onInit, RuntimeHook onFrame, RuntimeHook onShutdown, void* user) {
  if (hooksActive_ && onShutdown_ != nullptr) {
    onShutdown_(*this, hookUser_);
    hooksActive_ = false;
  }
  hookUser_ = user;
  onInit_ = onInit;
  onFrame_ = onFrame;
  onShutdown_ = onShutdown;
}

// ---------------------------------------------------------------------------
// VU1 run entries

namespace {

constexpr uint32_t kVu1MemoryBytes = 0x4000u;
constexpr uint64_t kVu1CycleBudget = 0x10000u;
constexpr uint32_t kFbrstDEnable = 1u << 10;
constexpr uint32_t kFbrstTEnable = 1u << 11;
constexpr uint32_t kVpuStatDStop = 1u << 9;
constexpr uint32_t kVpuStatTStop = 1u << 10;

uint32_t withStopFlags(uint32_t vpuStat, uint8_t dStop, uint8_t tStop) {
  return (vpuStat & ~(kVpuStatDStop | kVpuStatTStop)) | (dStop ? kVpuStatDStop : 0u) | (tStop ? kVpuStatTStop : 0u);
}

}  // namespace

R5900Context& PS2Runtime::vu1GuestContext() {
  R5900Context* current = eeScheduler != nullptr ? eeScheduler->currentContext() : nullptr;
  return current != nullptr ? *current : mainContext;
}

void PS2Runtime::noteVif1HandOff() {
  vu1Job_.fbrst = vu1GuestContext().fbrst;
  vu1Job_.stopFlagsPending = false;
}

void PS2Runtime::applyVif1JobStopFlags() {
  if (!vu1Job_.stopFlagsPending) return;
  R5900Context& ctx = vu1GuestContext();
  ctx.vpuStat = withStopFlags(ctx.vpuStat, vu1Job_.dStop, vu1Job_.tStop);
  vu1Job_.stopFlagsPending = false;
}

// ctx is null on the VIF1 worker: the bits then go through vu1Job_.
void PS2Runtime::beforeVu1Run(const R5900Context* ctx) {
  const uint32_t fbrst = ctx != nullptr ? ctx->fbrst : vu1Job_.fbrst;
  vu1Unit.state.dEnable = (fbrst & kFbrstDEnable) ? 1 : 0;
  vu1Unit.state.tEnable = (fbrst & kFbrstTEnable) ? 1 : 0;
}

void PS2Runtime::afterVu1Run(R5900Context* ctx) {
  if (ctx != nullptr) {
    ctx->vpuStat = withStopFlags(ctx->vpuStat, vu1Unit.state.dStop, vu1Unit.state.tStop);
    return;
  }
  vu1Job_.dStop = vu1Unit.state.dStop;
  vu1Job_.tStop = vu1Unit.state.tStop;
  vu1Job_.stopFlagsPending = true;
}

R5900Context* PS2Runtime::vu1RunContext() {
  // On the worker no context is touched: the game thread may be running it.
  return ps2Memory.vif1WorkerState().onWorkerThread() ? nullptr : &vu1GuestContext();
}

void PS2Runtime::vu1StartProgram(uint32_t startBytes, uint32_t top, uint32_t itop) {
  R5900Context* ctx = vu1RunContext();
  beforeVu1Run(ctx);
  vu1Unit.startProgram(ps2Memory.vu1Code(), kVu1MemoryBytes, ps2Memory.vu1Data(), kVu1MemoryBytes, &vu1Link_,
                       startBytes, top, itop, kVu1CycleBudget);
  afterVu1Run(ctx);
}

void PS2Runtime::vu1ContinueProgram(uint32_t top, uint32_t itop) {
  R5900Context* ctx = vu1RunContext();
  beforeVu1Run(ctx);
  vu1Unit.continueProgram(ps2Memory.vu1Code(), kVu1MemoryBytes, ps2Memory.vu1Data(), kVu1MemoryBytes, &vu1Link_,
                          top, itop, kVu1CycleBudget);
  afterVu1Run(ctx);
}
