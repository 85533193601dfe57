#include "gif_queue.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "gif_tag.h"
#include "gs_gif_path.h"

namespace {

bool startsWithImageTag(const uint8_t* data) { return GifTag::decode(data).isImage(); }

// Sets the calling thread's current GIF path for the length of one submission.
class CurrentGifPathScope {
 public:
  explicit CurrentGifPathScope(int path) { setCurrentGifPath(path); }
  ~CurrentGifPathScope() { setCurrentGifPath(-1); }
  CurrentGifPathScope(const CurrentGifPathScope&) = delete;
  CurrentGifPathScope& operator=(const CurrentGifPathScope&) = delete;
};

// A stable merge sort that only ever compares the heads of two runs, so it
// stays inside the vector and ends whatever the comparison answers: the path
// order is not a strict weak ordering for every mix of flags.
template <class Before>
void stableSortAnyOrder(std::vector<GifHeldPacket>& items, std::vector<GifHeldPacket>& scratch,
                        Before before) {
  const size_t n = items.size();
  bool ordered = true;
  for (size_t i = 1; i < n && ordered; ++i) ordered = !before(items[i], items[i - 1]);
  if (ordered) return;

  scratch.resize(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) scratch[k++] = before(items[j], items[i]) ? std::move(items[j++]) : std::move(items[i++]);
      while (i < mid) scratch[k++] = std::move(items[i++]);
      while (j < hi) scratch[k++] = std::move(items[j++]);
    }
    items.swap(scratch);
  }
  scratch.clear();
}

// Empties the held list when a flush ends, also when a callback throws.
class ClearOnExit {
 public:
  explicit ClearOnExit(std::vector<GifHeldPacket>& held) : held_(held) {}
  ~ClearOnExit() { held_.clear(); }
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;

 private:
  std::vector<GifHeldPacket>& held_;
};

}  // namespace

GifQueueSettings GifQueueSettings::fromLookup(const std::function<const char*(const char*)>& lookup) {
  GifQueueSettings s;
  const char* inPlace = lookup("BMQAC_GIF_INPLACE");
  s.inPlace = !(inPlace && inPlace[0] == '0');
  s.keepOrder = lookup("KILN_GIF_KEEP_ORDER") != nullptr;
  return s;
}

const GifQueueSettings& GifQueueSettings::fromEnvironment() {
  static const GifQueueSettings settings =
      fromLookup([](const char* name) -> const char* { return std::getenv(name); });
  return settings;
}

bool gifPathOrderBefore(const GifHeldPacket& a, const GifHeldPacket& b) {
  if (a.directHL == b.directHL && a.path3Image == b.path3Image) return a.path < b.path;
  // Image uploads by PATH3 must land before the DIRECTHL packets that draw
  // with them.
  if (a.path3Image && b.directHL) return true;
  if (a.directHL && b.path3Image) return false;
  return a.path < b.path;
}

GifQueue::GifQueue() : GifQueue(GifQueueSettings::fromEnvironment()) {}

GifQueue::GifQueue(const GifQueueSettings& settings) : settings_(settings) {}

void GifQueue::setSubmitCallback(SubmitCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  submit_ = std::move(callback);
}

void GifQueue::setDumpHook(DumpHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  dump_ = std::move(hook);
}

bool GifQueue::hasSubmitCallback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bool(submit_);
}

size_t GifQueue::heldPacketCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

void GifQueue::submitLocked(int path, const uint8_t* data, uint32_t length) {
  CurrentGifPathScope scope(path);
  if (dump_) dump_(path, data, length);
  submit_(data, length);
}

void GifQueue::queuePacket(uint8_t path, const uint8_t* data, uint32_t length, bool directHL) {
  if (!data || length < 16) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!submit_) return;

  // PATH3 is always held: a DMA transfer's packets go out at its flush, in
  // order with what the other paths queued meanwhile.
  if (settings_.inPlace && held_.empty() && path != 3) {
    submitLocked(path, data, length);
    return;
  }
  GifHeldPacket& p = held_.emplace_back();
  p.path = path;
  p.directHL = (directHL && path == 2) ? 1 : 0;
  p.path3Image = (path == 3 && startsWithImageTag(data)) ? 1 : 0;
  p.bytes.assign(data, data + length);
}

void GifQueue::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!submit_ || held_.empty()) return;
  ClearOnExit clear(held_);
  if (!settings_.keepOrder) stableSortAnyOrder(held_, sortScratch_, gifPathOrderBefore);
  for (const GifHeldPacket& p : held_) submitLocked(p.path, p.bytes.data(), uint32_t(p.bytes.size()));
}
