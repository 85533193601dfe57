// The run: the kernel's words and the boot context, the game thread, and the
// main thread's loop that shows the GS picture once per pass.
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <system_error>

#include "context_words.h"
#include "mpeg_library_calls.h"
#include "platform/process.h"
#include "platform/window.h"
#include "ps2_runtime.h"
#include "runtime_log.h"
#include "screenshot_schedule.h"

// A function-local static is built on the first call, so static initialisers in other units can
// install hooks whatever order they run in. The reference is writable and has no lock, so hooks
// should be in place before the loop reads them.
RunLoopHooks& runLoopHooks() {
  static RunLoopHooks hooks;
  return hooks;
}

namespace {

constexpr uint32_t kKernelWord2F0 = 0x2F0u;
constexpr uint32_t kKernelWord2F8 = 0x2F8u;
// 16 bytes below 0x2000000, the end of the 32 MB of guest memory, which also keeps the stack
// pointer 16-byte aligned.
constexpr uint32_t kBootStackPointer = 0x1FFFFF0u;
// Guest call depth becomes host call depth on the game thread.
constexpr size_t kGameThreadStackBytes = size_t(256) << 20;

// memcpy allows any alignment and stores in host byte order. There is no bounds test: the caller
// makes sure that offset + 4 lies inside the memory.
void storeWord(uint8_t* rdram, uint32_t offset, uint32_t value) { std::memcpy(rdram + offset, &value, 4); }

// A host thread with a stack of its own size, joined by its owner.
class GameThread {
 public:
  // The members are all initialised before this body runs, so the new thread may use body_ at
  // once. The thread keeps this pointer, which is why the object can't be copied. When creation
  // fails the throw leaves the object unbuilt, so the destructor never joins a thread that doesn't
  // exist.
  explicit GameThread(std::function<void()> body) : body_(std::move(body)) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kGameThreadStackBytes);
    const int error = pthread_create(&handle_, &attributes, &GameThread::entry, this);
    pthread_attr_destroy(&attributes);
    if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start the game thread");
  }
  ~GameThread() { join(); }
  GameThread(const GameThread&) = delete;
  GameThread& operator=(const GameThread&) = delete;

  // run() joins explicitly and the destructor joins again. Joining one pthread twice is undefined,
  // so joined_ turns the second call into nothing. The flag has no lock and is for the owning
  // thread alone.
  void join() {
    if (joined_) return;
    pthread_join(handle_, nullptr);
    joined_ = true;
  }

 private:
  static void* entry(void* self) {
    static_cast<GameThread*>(self)->body_();
    return nullptr;
  }

  std::function<void()> body_;
  pthread_t handle_{};
  bool joined_ = false;
};

}  // namespace

// Tries the present hook first and falls back to the staging texture when the hook is null or
// returns false. Both results are relative to the picture area and must be moved by its origin:
// with an area starting at y 24, a destination y of 10 is drawn at 34.
void drawRunLoopPicture(kiln::platform::Window& window, const RunLoopHooks& hooks, kiln::platform::TextureRef staging,
                        uint32_t width, uint32_t height) {
  using namespace kiln::platform;
  Renderer2D& canvas = window.canvas();
  const int32_t windowWidth = window.screenWidth();
  const int32_t windowHeight = window.screenHeight();
  int32_t area[4] = {0, 0, windowWidth, windowHeight};
  if (hooks.pictureAreaHook != nullptr) hooks.pictureAreaHook(windowWidth, windowHeight, area);
  const float areaX = float(area[0]), areaY = float(area[1]);

  bool presented = false;
  if (hooks.presentHook != nullptr) {
    uint32_t id = 0;
    int32_t textureWidth = 0, textureHeight = 0;
    float destination[4] = {0, 0, 0, 0};
    if (hooks.presentHook(area[2], area[3], id, textureWidth, textureHeight, destination)) {
      canvas.drawTexture(TextureRef{id, textureWidth, textureHeight},
                         RectF{0, 0, float(textureWidth), float(textureHeight)},
                         RectF{areaX + destination[0], areaY + destination[1], destination[2], destination[3]},
                         kOpaqueWhite, TextureFilter::Point);
      presented = true;
    }
  }
  if (!presented) {
    // A picture of width or height 0 counts as 1, so the fit never works with an empty side.
    const float w = float(std::max<uint32_t>(width, 1));
    const float h = float(std::max<uint32_t>(height, 1));
    RectF fit = fitLetterboxed(w, h, float(area[2]), float(area[3]));
    fit.x += areaX;
    fit.y += areaY;
    canvas.drawTexture(staging, RectF{0, 0, w, h}, fit, kOpaqueWhite, TextureFilter::Point);
  }
  if (hooks.overlayHook != nullptr) hooks.overlayHook();
}

// Zeroes each word recorded by an earlier seeding before it writes the new set, so an override
// that has since been dropped leaves no stale handler behind. The lock covers both the override
// map and the record of written words.
void PS2Runtime::seedKernelWords() {
  uint8_t* rdram = ps2Memory.rdram();
  if (rdram == nullptr) return;
  std::lock_guard<std::mutex> lock(kernelMapMutex);
  for (uint32_t offset : kernelWrittenWords) storeWord(rdram, offset, 0);
  kernelWrittenWords.clear();
  storeWord(rdram, kKernelWord2F0, 0x8001u);
  storeWord(rdram, kKernelWord2F8, 0x1F80u);
  kernelWrittenWords.insert(kKernelWord2F0);
  kernelWrittenWords.insert(kKernelWord2F8);
  for (const auto& [number, handler] : syscallOverrides) {
    // Worked out in 64 bits so that an extreme number can't wrap into range. Number 0x3C lands
    // 0xF0 bytes past kSyscallVector; a slot that starts below 0 or ends beyond kKernelWordsEnd is
    // skipped.
    const int64_t offset = kSyscallVector + 4 * int64_t(number);
    if (offset < 0 || offset + 4 > kKernelWordsEnd) continue;
    storeWord(rdram, uint32_t(offset), handler);
    kernelWrittenWords.insert(uint32_t(offset));
  }
}

// Leaves pc alone, so the entry address must already be in mainContext. The snapshot is copied
// last and so shows the boot stack pointer.
void PS2Runtime::prepareBootContext() {
  mainContext.gpr[ee_reg::kA0] = _mm_setzero_si128();
  mainContext.gpr[ee_reg::kA1] = _mm_setzero_si128();
  mainContext.gpr[ee_reg::kSp] = _mm_set_epi64x(0, kBootStackPointer);
  guestRegisterSnapshot.pc = mainContext.pc;
  guestRegisterSnapshot.ra = gprLow32(mainContext, ee_reg::kRa);
  guestRegisterSnapshot.sp = gprLow32(mainContext, ee_reg::kSp);
  guestRegisterSnapshot.gp = gprLow32(mainContext, ee_reg::kGp);
}

// Body of the game thread. No exception may leave it, as that would end the process, so each is
// reported here and the done flag is set on every path, even when no scheduler is attached.
void PS2Runtime::gameThreadMain(std::atomic<bool>& done) {
  kiln::platform::setCurrentThreadName("GameThread");
  try {
    if (eeScheduler == nullptr) throw std::runtime_error("no EE kernel is attached to the runtime");
    eeScheduler->resetKernel(ps2Memory.rdram(), &mainContext);
    eeScheduler->runSchedulerLoop();
    RUNTIME_LOG("Game thread returned. PC=0x" << std::hex << guestRegisterSnapshot.pc << " RA=0x"
                                              << gprLow32(mainContext, ee_reg::kRa) << std::dec << '\n');
  } catch (const std::exception& e) {
    std::cerr << "Error during program execution: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Error during program execution: unknown exception" << std::endl;
  }
  // Pairs with the acquire load in showFrames: once the main thread sees true, it also sees what
  // this thread wrote before.
  done.store(true, std::memory_order_release);
}

void PS2Runtime::presentGsFrame(kiln::platform::Texture& stagingTexture, uint32_t& width, uint32_t& height) {
  const uint64_t vblanks = eeScheduler != nullptr ? eeScheduler->vblankCount() : 0;
  // On None the texture keeps the picture of an earlier pass, which is then drawn again.
  switch (frameStager_.stage(gsCore, vblanks, width, height)) {
    case GsFrameStager::Upload::None: break;
    case GsFrameStager::Upload::Picture: stagingTexture.update(frameStager_.buffer().data()); break;
    case GsFrameStager::Upload::Black: stagingTexture.update(frameStager_.blackImage().data()); break;
  }
}

void PS2Runtime::drawFrame(kiln::platform::Texture& stagingTexture, uint32_t width, uint32_t height) {
  window_->canvas().clear(kiln::platform::kOpaqueBlack);
  drawRunLoopPicture(*window_, *runHooks_, stagingTexture.ref(), width, height);
  // Runs after the picture and overlay, so whatever it draws lies on top. initialize sets
  // hooksActive_ once onInit_ has run.
  if (hooksActive_ && onFrame_ != nullptr) onFrame_(*this, hookUser_);
}

void PS2Runtime::showFrames(kiln::platform::Texture& stagingTexture, const std::atomic<bool>& gameThreadDone) {
  ScreenshotSchedule shots = ScreenshotSchedule::fromEnvironment();
  ScreenshotClock clock(frameClock_);
  for (;;) {
    if (stopFlag.load() || gameThreadDone.load(std::memory_order_acquire)) return;
    // Set anew on each pass, so a size from the pass before never carries over.
    uint32_t width = 640, height = 448;
    presentGsFrame(stagingTexture, width, height);
    // A window that is gone ends the run as its close button would.
    if (!window_->beginFrame()) return;
    drawFrame(stagingTexture, width, height);
    // Taken between drawing and endFrame, while this pass's finished picture is still the current
    // frame.
    if (shots.enabled()) {
      if (auto name = shots.due(clock.seconds())) window_->saveScreenshot(*name);
    }
    if (runHooks_->pacingHook != nullptr) runHooks_->pacingHook();
    window_->endFrame();
    if (window_->closeRequested()) {
      RUNTIME_LOG("[run] window close requested, breaking out of loop");
      return;
    }
  }
}

void PS2Runtime::run() {
  using namespace kiln::platform;
  // The run before leaves this true, and showFrames would return at its first test.
  stopFlag = false;
  // The SIF, the IOP side and the MPEG streams start every run afresh.
  if (sifLinks_.reset) sifLinks_.reset();
  resetIop();
  mpegResetAll();
  seedKernelWords();
  prepareBootContext();
  RUNTIME_LOG("Starting execution at address 0x" << std::hex << mainContext.pc << std::dec);

  const std::vector<uint32_t> clearPixels(size_t(GsFrameStager::kWidth) * GsFrameStager::kHeight, 0u);
  Texture stagingTexture = Texture::create(window_->gl(), int(GsFrameStager::kWidth), int(GsFrameStager::kHeight),
                                           TextureFormat::Rgba8, clearPixels.data());

  // Declared before game, so it is destroyed after the thread that refers to it has been joined.
  std::atomic<bool> gameThreadDone{false};
  // The guest starts here, so the kernel words, boot context and resets above must be complete.
  GameThread game([this, &gameThreadDone] { gameThreadMain(gameThreadDone); });

  try {
    showFrames(stagingTexture, gameThreadDone);
  } catch (...) {
    // The game thread must not outlive the run that started it.
    stopFlag = true;
    // The join below waits for the scheduler loop to return, so the stop request has to come
    // first.
    if (eeScheduler != nullptr) eeScheduler->requestStop();
    game.join();
    throw;
  }

  stopFlag = true;
  if (eeScheduler != nullptr) eeScheduler->requestStop();
  game.join();
  // Called after the join, so the hook doesn't run beside the guest. Clearing hooksActive_ keeps a
  // later setHooks from calling it again.
  if (hooksActive_ && onShutdown_ != nullptr) {
    onShutdown_(*this, hookUser_);
    hooksActive_ = false;
  }
  // Released while the window is still open, since the texture belongs to its GL context.
  stagingTexture.release();
  window_->close();
  RUNTIME_LOG("[run] exiting loop");
}
