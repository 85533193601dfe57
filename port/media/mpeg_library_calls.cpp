/*
 * Answers the guest's MPEG library calls on the host. Guest structures are known by the address in
 * the first argument, which keys both the decoding state in streams_ and the registered callbacks.
 * The central call, getPicture, pulls compressed bytes from the IPU source, queues decoded frames,
 * and then delivers one, waits, or calls the guest for more input; after a wait or a guest call it
 * runs again from the start. mutex_ guards the maps and is released before a wait or a guest call.
 * Times are counted in fields, 2^32 to one field, against the vblank count.
 */
#include "mpeg_library_calls.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ee_kernel.h"
#include "game_profile.h"
#include "gs_local_memory.h"
#include "guest_pointer.h"
#include "handler_registers.h"
#include "ipu_byte_source.h"
#include "media_guest_call.h"
#include "mpeg_picture_strips.h"
#include "ps2_runtime.h"

namespace {

using ps2_stubs::argU32;
using ps2_stubs::setV0Low64;
using ps2_stubs::setV0Whole;

constexpr int32_t kMpegWaitKey = 1;
constexpr uint32_t kCallbackBlockBytes = 32;
constexpr uint32_t kStreamBlockBytes = 1536;
constexpr uint32_t kObjectClearOffset = 40;
constexpr size_t kStreamObjects = 9;

// Work-block words (offsets from w).
namespace work {
constexpr uint32_t kStreamBlock = 0x44;
constexpr uint32_t kHandler1c = 0x1C;
constexpr uint32_t kHandler24 = 0x24;
constexpr uint32_t kPictureReady = 0xB0;
constexpr uint32_t kImage = 0xD8;
constexpr uint32_t kCount = 0xE4;
constexpr uint32_t kDataStart = 0x108;
constexpr uint32_t kDataSize = 0x10C;
constexpr uint32_t kDataRead = 0x110;
constexpr uint32_t kDataWrite = 0x114;
constexpr uint32_t kZeroWords[] = {0x0C, 0x14, 0x2C, 0x34, 0x3C, 0x48, 0x70, 0x90, 0xAC, 0xB4, 0xB8, 0xBC, 0xC0, 0xC4,
                                   0xC8, 0xCC, 0xD0, 0xD4, 0xD8, 0xDC, 0xE0, 0xE4, 0xE8, 0xF8, 0xFC, 0x100, 0x104};
}  // namespace work

// The game's words beside the streams, from the carried profile.
std::optional<uint32_t> gameWord(const char* name) { return gameProfile().dataValue(name); }

// False when the guest range cannot be reached, with value left as it was; wordOr relies on that
// for its fallback.
bool readWord(uint8_t* rdram, uint32_t address, uint32_t& value) {
  const uint8_t* p = guestSpan(rdram, address, 4);
  if (p == nullptr) return false;
  std::memcpy(&value, p, 4);
  return true;
}

uint32_t wordOr(uint8_t* rdram, uint32_t address, uint32_t fallback) {
  uint32_t v = fallback;
  readWord(rdram, address, v);
  return v;
}

void storeWord(uint8_t* rdram, uint32_t address, uint32_t value) {
  if (uint8_t* p = guestSpan(rdram, address, 4)) std::memcpy(p, &value, 4);
}

void storeDoubleword(uint8_t* rdram, uint32_t address, uint64_t value) {
  if (uint8_t* p = guestSpan(rdram, address, 8)) std::memcpy(p, &value, 8);
}

void storeGameWord(uint8_t* rdram, const char* name, uint32_t value) {
  if (auto address = gameWord(name)) storeWord(rdram, *address, value);
}

bool mpegLogOn() { return std::getenv("BMQAC_MPEGLOG") != nullptr; }

int64_t v0Of(const R5900Context& ctx) { return _mm_cvtsi128_si64(ctx.gpr[ps2_stubs::kGprV0]); }

EeScheduler* schedulerOf(PS2Runtime* runtime) { return runtime != nullptr ? eeKernelScheduler(*runtime) : nullptr; }

// 90 kHz ticks in field time: one field is 1501.5 ticks.
uint64_t ticksToFields(uint64_t ticks) {
  constexpr uint64_t kTwoFields = 3003;
  // Whole pairs of fields and the rest are scaled apart because ticks times 2^33 could overflow 64
  // bits. Adding 1501 rounds to the nearest: 3003 ticks give exactly 2^33, two fields.
  return (ticks / kTwoFields) * (uint64_t{1} << 33) + ((ticks % kTwoFields) * (uint64_t{1} << 33) + 1501) / kTwoFields;
}

// (a - b) mod 2^33 as a signed 33-bit number.
int64_t ptsDelta(int64_t a, int64_t b) {
  constexpr uint64_t kMask = (uint64_t{1} << 33) - 1;
  const uint64_t d = (uint64_t(a) - uint64_t(b)) & kMask;
  // Handles the timestamp wrap: a = 5 and b = 2^33 - 5 give 10, and swapped they give -10.
  return d >= (uint64_t{1} << 32) ? int64_t(d) - int64_t(uint64_t{1} << 33) : int64_t(d);
}

MpegLibrary* boundLibrary = nullptr;

}  // namespace

MpegSwitches MpegSwitches::fromEnvironment() {
  MpegSwitches s;
  // Only presence counts, so any value turns movies on, even 0. The texture address is read as
  // hex, the picture number as decimal.
  s.movies = std::getenv("BMQAC_MOVIES") != nullptr;
  if (const char* t = std::getenv("BMQAC_MOVIETEX")) s.movieTexture = uint32_t(std::strtoul(t, nullptr, 16));
  if (const char* f = std::getenv("BMQAC_MPEGFRAME")) s.dumpPicture = std::strtoll(f, nullptr, 10);
  return s;
}

MpegLibrary::MpegLibrary(MpegSwitches switches) : MpegLibrary(std::move(switches), ipuSourceSlot()) {}

MpegLibrary::MpegLibrary(MpegSwitches switches, IpuSourceSlot& ipu) : switches_(std::move(switches)), ipu_(ipu) {}

MpegLibrary& MpegLibrary::process() {
  static MpegLibrary library(MpegSwitches::fromEnvironment());
  return library;
}

void MpegLibrary::resetAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_.clear();
  callbacks_.clear();
  nextCallbackNumber_ = 1;
}

size_t MpegLibrary::streamCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_.size();
}

std::vector<MpegCallback> MpegLibrary::callbacksOf(uint32_t structure) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = callbacks_.find(structure);
  // A copy, so the caller holds nothing that a later addCallback or resetAll could change.
  return it == callbacks_.end() ? std::vector<MpegCallback>{} : it->second;
}

void MpegLibrary::init(R5900Context* ctx) {
  resetAll();
  setV0Whole(ctx, 0);
}

void MpegLibrary::create(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t m = argU32(ctx, 0);
  const uint32_t work = argU32(ctx, 1);
  const uint32_t size = argU32(ctx, 2);
  // Rounds up to a word boundary: work 0x1001 gives 0x1004 and costs 3 bytes of size. The signed
  // compare also refuses a size smaller than the padding.
  const uint32_t w = (work + 3u) & ~3u;
  const int32_t usable = int32_t(size - (w - work));
  if (usable < int32_t(kMinimumWorkBytes)) {
    setV0Whole(ctx, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second create on the same structure starts with a fresh stream, while its callbacks stay,
    // being kept in a map of their own.
    streams_.insert_or_assign(m, MpegStream{});
  }
  // The data area begins after the fixed part of the work block; its read and write positions both
  // start there.
  const uint32_t data = w + kMinimumWorkBytes;
  storeWord(rdram, m + kWorkBlockOffset, w);
  storeWord(rdram, w + work::kDataStart, data);
  storeWord(rdram, w + work::kDataSize, uint32_t(usable) - kMinimumWorkBytes);
  storeWord(rdram, w + work::kDataRead, data);
  storeWord(rdram, w + work::kDataWrite, data);
  // Without a runtime there is no guest heap to ask, so the block is placed 512 bytes after w.
  const uint32_t block = runtime != nullptr ? runtime->guestMalloc(kStreamBlockBytes, 8) : w + 512;
  storeWord(rdram, w + work::kStreamBlock, block);
  for (uint32_t offset : {0u, 4u, 8u}) storeWord(rdram, m + offset, 0);
  for (uint32_t offset : {16u, 24u, 40u, 48u}) storeDoubleword(rdram, m + offset, ~uint64_t{0});
  for (uint32_t offset : {32u, 56u}) storeDoubleword(rdram, m + offset, 0);
  for (uint32_t offset : work::kZeroWords) storeWord(rdram, w + offset, 0);
  storeDoubleword(rdram, w + 0x78, 0);
  storeDoubleword(rdram, w + 0x88, 0);
  storeDoubleword(rdram, w + 0xF0, ~uint64_t{0});
  if (auto h = gameWord("mpeg-work-handler-1c")) storeWord(rdram, w + work::kHandler1c, *h);
  if (auto h = gameWord("mpeg-work-handler-24")) storeWord(rdram, w + work::kHandler24, *h);
  storeWord(rdram, w + work::kPictureReady, 1);
  for (uint32_t offset : {0x9Cu, 0x80u, 0x94u, 0x98u}) storeWord(rdram, w + offset, 0xFFFFFFFFu);
  storeGameWord(rdram, "mpeg-current-stream", m);
  if (auto table = gameWord("mpeg-stream-objects")) {
    for (size_t i = 0; i < kStreamObjects; ++i) {
      const std::string name = "mpeg-stream-object-" + std::to_string(i);
      if (auto object = gameWord(name.c_str())) storeWord(rdram, *table + uint32_t(4 * i), *object);
    }
  }
  const uint32_t result = wordOr(rdram, w + work::kDataRead, data);
  storeWord(rdram, w + work::kDataWrite, result);
  setV0Whole(ctx, int32_t(result));
}

void MpegLibrary::reset(uint8_t* rdram, R5900Context* ctx) {
  const uint32_t m = argU32(ctx, 0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MpegStream fresh;
    if (auto it = streams_.find(m); it != streams_.end()) {
      // The last picture's size outlives the reset; queued frames, decoder and timing start
      // afresh.
      fresh.width = it->second.width;
      fresh.height = it->second.height;
    }
    streams_.insert_or_assign(m, std::move(fresh));
  }
  const uint32_t w = wordOr(rdram, m + kWorkBlockOffset, 0);
  if (w == 0) return;
  for (uint32_t offset : {0u, 4u, 8u}) storeWord(rdram, m + offset, 0);
  for (uint32_t offset : {0u, 4u, 8u}) storeWord(rdram, w + offset, 0);
  storeWord(rdram, w + 0x80, 0xFFFFFFFFu);
  storeWord(rdram, w + 0xAC, 0);
  storeGameWord(rdram, "mpeg-stream-reset-word", 0);
}

void MpegLibrary::resetStreamObjects(uint8_t* rdram, R5900Context* ctx) {
  if (auto table = gameWord("mpeg-stream-objects")) {
    for (uint32_t slot : {0u, 3u, 6u, 1u, 4u, 7u}) {
      const uint32_t object = wordOr(rdram, *table + 4 * slot, 0);
      if (object != 0) storeWord(rdram, object + kObjectClearOffset, 0);
    }
  }
  setV0Whole(ctx, 1);
}

void MpegLibrary::addCallback(R5900Context* ctx) {
  const uint32_t m = argU32(ctx, 0);
  MpegCallback callback{argU32(ctx, 1), argU32(ctx, 2), argU32(ctx, 3), 0};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mpegLogOn()) {
      std::fprintf(stderr, "[mpeg] AddCallback mpeg=%x type=%u func=%x data=%x\n", m, callback.type,
                   callback.function, callback.data);
    }
    // Makes a stream entry even when the guest registers before create.
    streams_[m];
    callback.number = nextCallbackNumber_++;
    callbacks_[m].push_back(callback);
  }
  setV0Whole(ctx, callback.number);
}

void MpegLibrary::endOfInput(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t m = argU32(ctx, 0);
  bool produced = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MpegStream& s = streams_[m];
    const size_t before = s.frames.size();
    // Flushing brings out the pictures the decoder still held; waiters are woken only if some were
    // added.
    if (s.decoder) mpegFlush(*s.decoder, s.frames);
    produced = s.frames.size() != before;
  }
  setV0Whole(ctx, 0);
  if (!produced) return;
  // The key pair matches the one getPicture waits with, so threads waiting on this structure are
  // woken after mutex_ is free.
  if (EeScheduler* scheduler = schedulerOf(runtime)) {
    scheduler->syscallEntrySync(rdram, ctx);
    scheduler->wakeExternalWaiters(kMpegWaitKey, m, 0);
  }
}

void MpegLibrary::pictureGate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  if (switches_.movies) {
    getPicture(rdram, ctx, runtime);
    return;
  }
  if (!refusalSaid_.exchange(true)) {
    std::fputs("[bmqac:movie] skipping Sofdec movie (sceMpegGetPicture -> error); BMQAC_MOVIES=1 to try playback\n",
               stderr);
  }
  setV0Low64(ctx, -1);
}

void MpegLibrary::feedFromIpu(MpegStream& s) {
  // Stops at the first decoded frame, so one call does not take more input than it needs;
  // kPullsPerCall bounds it when no frame appears.
  for (int pulls = 0; pulls < kPullsPerCall && s.frames.empty() && ipu_.active(); ++pulls) {
    const size_t before = pullBuffer_.size();
    const uint64_t got = ipu_.pull(pullBuffer_, kPullBytes);
    if (got == 0) break;
    // Only bytes really added in this pull are decoded, even if the source reports more.
    const size_t appended = std::min<uint64_t>(got, pullBuffer_.size() - before);
    mpegPushInput(s, pullBuffer_.data() + before, appended);
  }
}

std::optional<MpegCallback> MpegLibrary::missingInputCallback(uint32_t m, PS2Runtime* runtime) const {
  // The caller must hold mutex_; the result is a copy that stays usable after the lock is dropped.
  auto it = callbacks_.find(m);
  if (it == callbacks_.end() || runtime == nullptr) return std::nullopt;
  // The newest registration wins, provided the runtime has a function at its address.
  for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) {
    if (c->type == kCallbackMissingInput && c->function != 0 && runtime->hasFunction(c->function)) return *c;
  }
  return std::nullopt;
}

MpegLibrary::Due MpegLibrary::pictureDue(MpegStream& s, const MpegFrame& f, uint64_t now) const {
  const uint64_t d = s.frameDuration != 0 ? s.frameDuration : 2 * kMpegOneField;
  const uint64_t repeat = uint64_t(std::max(f.repeat, 0));
  // Each repeat adds half a duration: at two fields a picture, repeat 0 shows for two fields and
  // repeat 1 for three, never less than one.
  const uint64_t show = std::max(((repeat + 2) * d + 1) / 2, kMpegOneField);
  const bool timed = f.pts >= 0;
  uint64_t due = 0;
  if (!timed) {
    // Pictures without a timestamp follow one another: each is due when the one before has been
    // shown.
    if (s.nextDue == kMpegTimeUnset) s.nextDue = now;
    due = s.nextDue;
  } else if (s.firstPts < 0) {
    // The first timestamp is tied to the present moment; later ones are placed by their distance
    // from it.
    s.firstPts = f.pts;
    s.ptsBase = now;
    return {now, show};
  } else {
    const int64_t delta = ptsDelta(f.pts, s.firstPts);
    const uint64_t fields = ticksToFields(uint64_t(delta < 0 ? -delta : delta));
    // An earlier timestamp counts back from the base and stops at 0, since the time is unsigned.
    due = delta >= 0 ? s.ptsBase + fields : (s.ptsBase > fields ? s.ptsBase - fields : 0);
  }
  // A picture more than its own showing time late moves the clock up to now.
  if (due < now && now - due >= show) {
    // Due at field 10 for two fields, a picture met at 13 moves the base on by 3, so later ones
    // keep their spacing. Met at 11, it stays due at 10.
    if (timed) s.ptsBase += now - due;
    s.nextDue = due = now;
  }
  return {due, show};
}

void MpegLibrary::getPicture(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t m = argU32(ctx, 0);
  const uint32_t image = argU32(ctx, 1);
  if (mpegLogOn()) {
    const int32_t call = ++pictureCalls_;
    if (call <= 20 || call % 200 == 0) {
      std::fprintf(stderr, "[mpeg] GetPicture #%d mpeg=%x image=%x count=%u\n", call, m, image, argU32(ctx, 2));
    }
  }
  EeScheduler* scheduler = schedulerOf(runtime);
  std::unique_lock<std::mutex> lock(mutex_);
  MpegStream& s = streams_[m];
  pullBuffer_.clear();
  feedFromIpu(s);
  if (!pullBuffer_.empty() && mpegLogOn()) {
    const int32_t n = ++feedLogs_;
    if (n <= 12 || n % 100 == 0) {
      auto byte = [&](size_t i) { return i < pullBuffer_.size() ? unsigned(pullBuffer_[i]) : 0u; };
      std::fprintf(stderr, "[mpeg] fed %zu IPU bytes (%02x %02x %02x %02x) -> %zu frames queued, failed=%d\n",
                   pullBuffer_.size(), byte(0), byte(1), byte(2), byte(3), s.frames.size(), 0);
    }
  }
  const std::optional<MpegCallback> callback = missingInputCallback(m, runtime);

  // Anything but an immediate delivery waits or calls the guest on the
  // calling thread and runs this call again afterwards.
  auto again = [this, rdram, runtime](R5900Context& resumed) {
    // A negative result from the wait is left in v0 for the guest instead of trying again.
    if (v0Of(resumed) >= 0) getPicture(rdram, &resumed, runtime);
  };
  if (s.frames.empty()) {
    if (scheduler == nullptr) {
      lock.unlock();
      setV0Whole(ctx, -1);  // nothing to wait with
      return;
    }
    // After two callback rounds that brought nothing, the thread waits for a vblank before the
    // guest is asked again, so it does not call back endlessly within one field.
    if (callback && noProgressCount_ >= 2) {
      noProgressCount_ = 0;
      lock.unlock();
      scheduler->syscallEntrySync(rdram, ctx);
      scheduler->waitVblank(scheduler->vblankCount(), -1, again);
    }
    if (callback) {
      const bool inputWasActive = ipu_.active();
      lock.unlock();
      runCallbackRound(rdram, ctx, runtime, *callback, inputWasActive);
    }
    lock.unlock();
    scheduler->syscallEntrySync(rdram, ctx);
    // With no callback to ask, the thread sleeps on this structure's key, which endOfInput wakes.
    scheduler->waitExternal(EeWaitKind::Mpeg, kMpegWaitKey, m, again);
  }

  const uint64_t now = (scheduler != nullptr ? scheduler->vblankCount() : 0) << 32;
  const Due due = pictureDue(s, s.frames.front(), now);
  // Due times hold back pictures only when the guest has no input callback; with one, a queued
  // picture is delivered at once.
  if (!callback && due.due > now) {
    lock.unlock();
    if (scheduler == nullptr) {
      setV0Whole(ctx, -1);
      return;
    }
    // Rounds up to a whole field: due at 12.5 gives 13, and the wait is passed 12.
    const uint64_t dueCount = (due.due + kMpegOneField - 1) >> 32;
    scheduler->syscallEntrySync(rdram, ctx);
    scheduler->waitVblank(dueCount - 1, -1, again);
  }
  MpegFrame frame = std::move(s.frames.front());
  s.frames.pop_front();
  const uint32_t index = s.pictures++;
  s.width = uint32_t(frame.width);
  s.height = uint32_t(frame.height);
  s.nextDue = due.due + due.show;
  // The frame now belongs to this call, so guest memory is written without holding the lock.
  lock.unlock();
  deliver(rdram, ctx, runtime, frame, index);
}

void MpegLibrary::runCallbackRound(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                                   const MpegCallback& callback, bool inputWasActive) {
  const uint32_t m = argU32(ctx, 0);
  // If no block can be had the callback still runs, with 0 as its second argument, and nothing is
  // freed afterwards.
  const uint32_t block = runtime->guestMalloc(kCallbackBlockBytes, 16);
  if (uint8_t* p = block != 0 ? guestSpan(rdram, block, kCallbackBlockBytes) : nullptr) {
    std::memset(p, 0, kCallbackBlockBytes);
    const uint32_t one = 1;
    std::memcpy(p, &one, 4);
  }
  pushMediaGuestCall(*schedulerOf(runtime), rdram, ctx, callback.function, {m, block, callback.data},
                     [this, rdram, runtime, block, inputWasActive](R5900Context&, R5900Context& caller) {
                       if (block != 0) runtime->guestFree(block);
                       const bool active = ipu_.active();
                       // A round counts as fruitless only when the source was idle both before and
                       // after it; anything else sets the count back to 0.
                       noProgressCount_ = (active || active != inputWasActive) ? 0 : noProgressCount_ + 1;
                       // Starts the whole call again on the caller's registers, from which the
                       // arguments are read anew.
                       getPicture(rdram, &caller, runtime);
                     });
}

void MpegLibrary::deliver(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const MpegFrame& frame,
                          uint32_t index) {
  const uint32_t m = argU32(ctx, 0);
  const uint32_t image = argU32(ctx, 1);
  storeWord(rdram, m + 0, uint32_t(frame.width));
  storeWord(rdram, m + 4, uint32_t(frame.height));
  storeWord(rdram, m + 8, index);
  const uint32_t w = wordOr(rdram, m + kWorkBlockOffset, 0);
  if (w != 0 && guestSpan(rdram, w, 4) != nullptr) {
    storeWord(rdram, w + work::kPictureReady, 1);
    // Keeps the low 28 bits and moves the address into the uncached mirror: 0x00345670 becomes
    // 0x20345670.
    storeWord(rdram, w + work::kImage, (image & 0x0FFFFFFFu) | 0x20000000u);
    storeWord(rdram, w + work::kImage + 4, 0);
    storeWord(rdram, w + work::kImage + 8, 0);
    storeWord(rdram, w + work::kCount, argU32(ctx, 2));
  }
  // Pixels go to the address as the guest gave it; a frame without pixels still counts as
  // delivered.
  if (rdram != nullptr && image != 0 && frame.hasPixels()) writeMpegPictureStrips(rdram, image, frame);
  showOnGsMemory(runtime, frame);
  dumpIfAsked(frame, image);
  setV0Whole(ctx, 0);
}

void MpegLibrary::showOnGsMemory(PS2Runtime* runtime, const MpegFrame& frame) const {
  if (!switches_.movieTexture || !frame.hasPixels() || runtime == nullptr) return;
  uint8_t* vram = runtime->memory().vram();
  if (vram == nullptr) return;
  // In units of 64 pixels, rounded up: 320 gives 5 and 321 gives 6.
  const uint32_t bufferWidth = uint32_t(frame.width + 63) / 64;
  for (int32_t y = 0; y < frame.height; ++y) {
    for (int32_t x = 0; x < frame.width; ++x) {
      const uint8_t* p = frame.rgba.data() + (size_t(y) * size_t(frame.width) + size_t(x)) * 4;
      // Red goes in the lowest byte; the frame's own alpha is replaced by 0x80, which the GS takes
      // as opaque.
      const uint32_t value = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0x80000000u;
      writePixel32(vram, *switches_.movieTexture, bufferWidth, x, y, value);
    }
  }
}

void MpegLibrary::dumpIfAsked(const MpegFrame& frame, uint32_t image) {
  // Counts deliveries of all streams from 0, before the tests, so pictures without pixels use up
  // numbers too.
  const int64_t number = deliveredCount_++;
  if (number != switches_.dumpPicture || !frame.hasPixels()) return;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(switches_.dumpPath.c_str(), "wb"), &std::fclose);
  if (!out) return;
  std::fprintf(out.get(), "P6\n%d %d\n255\n", frame.width, frame.height);
  std::vector<uint8_t> rgb(size_t(frame.width) * size_t(frame.height) * 3);
  // The P6 format has no alpha, so three of every four bytes are copied.
  for (size_t i = 0, n = rgb.size() / 3; i < n; ++i) std::memcpy(&rgb[3 * i], &frame.rgba[4 * i], 3);
  std::fwrite(rgb.data(), 1, rgb.size(), out.get());
  out.reset();
  std::fprintf(stderr, "[mpeg] frame %" PRId64 " dumped (%dx%d, image=%x)\n", number, frame.width, frame.height,
               image);
}

MpegLibrary& boundMpegLibrary() { return boundLibrary != nullptr ? *boundLibrary : MpegLibrary::process(); }
void bindMpegLibrary(MpegLibrary* library) { boundLibrary = library; }

void mpegResetAll() { boundMpegLibrary().resetAll(); }

namespace ps2_stubs {

void mpegInit(uint8_t*, R5900Context* ctx, PS2Runtime*) { boundMpegLibrary().init(ctx); }
void mpegCreate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  boundMpegLibrary().create(rdram, ctx, runtime);
}
void mpegReset(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { boundMpegLibrary().reset(rdram, ctx); }
void mpegResetStreamObjects(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  boundMpegLibrary().resetStreamObjects(rdram, ctx);
}
void mpegAddCallback(uint8_t*, R5900Context* ctx, PS2Runtime*) { boundMpegLibrary().addCallback(ctx); }
void mpegEndOfInput(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  boundMpegLibrary().endOfInput(rdram, ctx, runtime);
}
// The gated entry refuses pictures while movies are off; sceMpegGetPicture below goes straight to
// playback.
void sceMpegGetPictureOverride(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  boundMpegLibrary().pictureGate(rdram, ctx, runtime);
}
void sceMpegGetPicture(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  boundMpegLibrary().getPicture(rdram, ctx, runtime);
}

}  // namespace ps2_stubs
