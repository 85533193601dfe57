#pragma once
// A small, one-call-late read-back of a texture scaled to an RGBA8 image
// (the input-latency measurement's 32 x 18 thumbnails): each call blits the
// texture onto a destination-sized texture, starts reading it into one of two
// pixel-pack buffers, and hands over what the previous call read, so it never
// waits for the GPU. Rows come in GL order: for the post chain's output, row
// 0 is the picture's top row.
//
// Window thread only, with a context current. The process has one
// (readbackTexture); its GL objects are made at the first call that gets
// that far and keep that call's destination size.

#include <cstdint>
#include <functional>

#include "platform/gl_api.h"

class GsGlReadback {
 public:
  // resolver: where the entry points come from (empty: the current GLFW
  // context's), looked up at the first call.
  explicit GsGlReadback(kiln::platform::GlResolver resolver = {});
  // Deletes its GL objects when the context they were made with is current.
  ~GsGlReadback();
  GsGlReadback(const GsGlReadback&) = delete;
  GsGlReadback& operator=(const GsGlReadback&) = delete;

  // False at the first successful call (nothing to deliver yet), for texture
  // 0 or a size below 1, when the entry points could not be loaded, and for a
  // destination size other than the first call's (nothing is copied then).
  bool read(uint32_t texture, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
            int32_t destinationWidth, int32_t destinationHeight);

 private:
  enum class Load { kNotTried, kLoaded, kFailed };
  void createObjects(int32_t width, int32_t height);

  kiln::platform::GlResolver resolver_;
  Load load_ = Load::kNotTried;
  kiln::platform::GlApi gl_;
  bool created_ = false;
  const void* context_ = nullptr;
  GLuint readFramebuffer_ = 0, drawFramebuffer_ = 0, smallTexture_ = 0;
  GLuint packBuffers_[2] = {0, 0};
  int32_t width_ = 0, height_ = 0;
  int next_ = 0;
  bool pending_ = false;
};

// The process's read-back (window thread).
bool readbackTexture(uint32_t texture, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                     int32_t destinationWidth, int32_t destinationHeight);
