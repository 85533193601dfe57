// What the run loop shows of the GS: once per vertical blank the front end
// refreshes its picture and the stager copies it into a 640 x 512 staging
// buffer for the texture; between vertical blanks the texture is left as it
// is and the cached size is reported again.
#pragma once

#include <cstdint>
#include <vector>

class GsCore;

class GsFrameStager {
 public:
  static constexpr uint32_t kWidth = 640;
  static constexpr uint32_t kHeight = 512;
  static constexpr uint32_t kNoPictureWidth = 640;
  static constexpr uint32_t kNoPictureHeight = 448;

  enum class Upload : uint8_t {
    None,     // the texture already shows this picture
    Picture,  // upload buffer()
    Black,    // no picture: upload blackImage()
  };

  // One pass. Refreshes the GS when the count moved since the last refresh
  // (or on the first call) and reports the picture's size (uncapped) in
  // width and height; answers what the texture needs.
  Upload stage(GsCore& gs, uint64_t vblankCount, uint32_t& width, uint32_t& height);

  // 640 x 512 pixels, rows of 2560 bytes, R in the low byte.
  const std::vector<uint32_t>& buffer() const { return staging_; }
  const std::vector<uint32_t>& blackImage();

  uint64_t refreshes() const { return refreshes_; }
  uint64_t uploads() const { return uploads_; }

 private:
  void copyIntoStaging(uint32_t width, uint32_t height);

  std::vector<uint32_t> staging_;
  std::vector<uint32_t> black_;
  std::vector<uint32_t> image_;
  uint64_t lastRefreshCount_ = 0;
  bool refreshedOnce_ = false;
  bool frameCached_ = false;
  uint32_t cachedWidth_ = 0;
  uint32_t cachedHeight_ = 0;
  uint64_t refreshes_ = 0;
  uint64_t uploads_ = 0;
};
