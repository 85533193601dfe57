/*
 * Copies the GS picture into a fixed-size buffer at most once per vertical-blank count and tells
 * the caller what to upload. A pass either refreshes and copies, or answers from the cached size.
 */
#include "gs_frame_stager.h"

#include <algorithm>
#include <cstring>

#include "gs_core.h"

const std::vector<uint32_t>& GsFrameStager::blackImage() {
  // Red is in the low byte and alpha in the high one, so this is opaque black.
  if (black_.empty()) black_.assign(size_t(kWidth) * kHeight, 0xFF000000u);
  return black_;
}

GsFrameStager::Upload GsFrameStager::stage(GsCore& gs, uint64_t vblankCount, uint32_t& width, uint32_t& height) {
  if (staging_.empty()) staging_.assign(size_t(kWidth) * kHeight, 0u);

  // The flag makes the first call refresh even at count 0, which equals the initial
  // lastRefreshCount_. Testing for inequality also catches a count that went back.
  if (!refreshedOnce_ || vblankCount != lastRefreshCount_) {
    gs.refreshDisplay();
    lastRefreshCount_ = vblankCount;
    refreshedOnce_ = true;
    ++refreshes_;
  } else if (frameCached_) {
    width = cachedWidth_ != 0 ? cachedWidth_ : kNoPictureWidth;
    height = cachedHeight_ != 0 ? cachedHeight_ : kNoPictureHeight;
    return Upload::None;
  }

  image_.clear();
  uint32_t w = 0, h = 0, displayFbp = 0, sourceFbp = 0;
  bool preferred = false;
  Upload upload;
  if (gs.copyDisplayImage(image_, w, h, displayFbp, sourceFbp, preferred)) {
    cachedWidth_ = w;
    cachedHeight_ = h;
    // Clearing first keeps the edges of a larger earlier picture from showing around a smaller
    // one.
    std::fill(staging_.begin(), staging_.end(), 0u);
    if (!image_.empty() && w != 0 && h != 0) copyIntoStaging(w, h);
    width = w;
    height = h;
    upload = Upload::Picture;
  } else {
    width = kNoPictureWidth;
    height = kNoPictureHeight;
    cachedWidth_ = kNoPictureWidth;
    cachedHeight_ = kNoPictureHeight;
    upload = Upload::Black;
  }
  frameCached_ = true;
  ++uploads_;
  return upload;
}

void GsFrameStager::copyIntoStaging(uint32_t width, uint32_t height) {
  const uint32_t rows = std::min(height, kHeight);
  const size_t rowPixels = std::min(width, kWidth);
  for (uint32_t y = 0; y < rows; ++y) {
    // The source stride is the picture's full width and the target's is 640: at width 720, row 2
    // is read from pixel 1440 and written at 1280, and the last 80 columns are dropped.
    const size_t from = size_t(y) * width;
    // Stops at the first row the image does not fully hold.
    if (from + rowPixels > image_.size()) break;
    std::memcpy(staging_.data() + size_t(y) * kWidth, image_.data() + from, rowPixels * 4);
  }
}
