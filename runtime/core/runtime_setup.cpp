// Start-up of the runtime object: guest memory, the wiring of the core units,
// the window and the audio device, and the developer hooks.
#include <cstdlib>
#include <exception>
#include <iostream>

#include "gs_dump.h"
#include "gs_stage.h"
#include "platform/audio_device.h"
#include "platform/window.h"
#include "ps2_runtime.h"
#include "runtime_audio.h"
#include "runtime_log.h"
#include "kiln/iop/iop_system.h"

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
  // A new set of blocks is bound again even where it lies at the old
  // addresses: the VU memories may have moved, and the units start afresh.
  if (ps2Memory.blockGeneration() == boundGeneration_) return true;

  gsCore.attachLocalMemory(vram, ps2_map::kVramSize, &ps2Memory.gsPrivileged);
  // Register writes and clears from outside the packet path land after every
  // packet VIF1 and the GS stage still hold.
  gsCore.setIdleWait([] { waitVif1AndGsIdle(); });
  gifPathQueue.setSubmitCallback(
      [this](const uint8_t* data, uint32_t length) { submitToGsStage(gsCore, data, length); });
  if (GsDumpSettings::process().enabled) gifPathQueue.setDumpHook(&gsDumpTransfer);
  vif1Worker().gsStage = Vif1Worker::GsStageWaits{&onGsStageThread, &waitGsStageIdle};
  ps2Memory.gifQueue = &gifPathQueue;
  bindCoreCallbacks();
  if (iopSystem) iopSystem->reset();
  vu0Unit.resetRegisters();
  vu1Unit.resetRegisters();
  boundRdram_ = rdram;
  boundVram_ = vram;
  boundGeneration_ = ps2Memory.blockGeneration();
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
