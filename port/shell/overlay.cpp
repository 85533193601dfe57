/*
 * Draws the frame counter, timed notices and menu over the picture, and can record small
 * thumbnails of it to a file. drawOverlay is the per-frame entry: it runs the capture, finds the
 * picture area, then draws in that order. Notices arrive through an atomic in the shared requests
 * and live on here with an end time. Time comes from the nowNs link, which must be set, while the
 * menu, frame counter, post chain and environment links may be absent.
 */
#include "overlay.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/image.h"
#include "platform/window.h"
#include "port_settings.h"
#include "post_chain.h"
#include "shell_requests.h"
#include "window_menu.h"

namespace kp = kiln::platform;

namespace {

constexpr float kTextSize = 20.0f;
constexpr kp::Rgba8 kFpsShadow{0, 0, 0, 255}, kFpsColour{253, 249, 0, 255};
constexpr kp::Rgba8 kNoticeBack{0, 0, 0, 170}, kNoticeColour{245, 245, 245, 255};

void putWord(uint8_t* out, uint32_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
  out[2] = uint8_t(v >> 16);
  out[3] = uint8_t(v >> 24);
}

// The rectangle of a read-back picture, clipped to it.
kp::Image cropImage(const kp::Image& source, const kp::RectI& area) {
  const int x0 = std::clamp(area.x, 0, source.width), y0 = std::clamp(area.y, 0, source.height);
  // The far edges are clamped from the near ones, so the size never goes negative: x = -10 with
  // width 50 on a 640-wide picture gives columns 0 to 39. An area wholly outside gives an empty
  // image.
  const int x1 = std::clamp(area.x + area.width, x0, source.width);
  const int y1 = std::clamp(area.y + area.height, y0, source.height);
  kp::Image out(x1 - x0, y1 - y0, source.format);
  const size_t bpp = size_t(kp::bytesPerPixel(source.format));
  for (int y = y0; y < y1; ++y) {
    std::copy_n(source.row(y) + size_t(x0) * bpp, out.rowBytes(), out.row(y - y0));
  }
  return out;
}

}  // namespace

const char* noticeText(int32_t kind) {
  switch (kind) {
    case 1: return "Internal resolution changes when the game starts next time";
    case 2: return "Widescreen applies from the next camera change (scene or area)";
    case 3: return "Full screen: Alt+Enter or F11 to go back to the window and its menu";
    default: return "";
  }
}

Overlay::~Overlay() {
  if (captureFile_ != nullptr) std::fclose(captureFile_);
}

// An expired notice is not cleared; it just stops being reported once its end time has passed.
int32_t Overlay::shownNotice() const {
  return notice_ != 0 && links_.nowNs() < noticeEndNs_ ? notice_ : 0;
}

void Overlay::drawOverlay() {
  // Runs before any drawing here, so the thumbnail is read without this frame's counter and
  // notice. It also precedes the window check, so capture calls are counted even with no open
  // window.
  frameCapture();
  kp::Window* window = links_.window;
  if (window == nullptr || !window->isOpen()) return;
  const kp::RectI area = links_.menu ? links_.menu->pictureArea()
                                     : kp::RectI{0, 0, window->screenWidth(), window->screenHeight()};
  const float ax = float(area.x), ay = float(area.y);
  if (links_.settings->settings().show_fps != 0) drawFps(ax, ay);
  // Taking and resetting in one atomic step shows a posted notice once and loses none posted
  // meanwhile. A new notice replaces the current one and restarts its four seconds.
  if (const int32_t posted = links_.requests->pendingNotice.exchange(ShellRequests::kNoNotice)) {
    notice_ = posted;
    noticeEndNs_ = links_.nowNs() + kNoticeNs;
  }
  if (shownNotice() != 0) drawNotice(ax, ay, float(area.width), float(area.height));
  if (links_.menu) links_.menu->drawFrame();
}

void Overlay::drawFps(float x, float y) {
  const int64_t now = links_.nowNs();
  const uint64_t frames = links_.gameFrames ? links_.gameFrames->load(std::memory_order_relaxed) : 0;
  if (!fpsStarted_) {
    fpsStarted_ = true;
    fpsStartNs_ = now;
  }
  // The rate is refreshed about twice a second and rounded to the nearest whole number: 15 new
  // frames in 0.5 s show as 30. Until the first interval is over, the counter shows 0.
  if (now - fpsStartNs_ >= kFpsIntervalNs) {
    const double seconds = double(now - fpsStartNs_) * 1e-9;
    fps_ = int32_t(double(frames - fpsFrames_) / seconds + 0.5);
    fpsFrames_ = frames;
    fpsStartNs_ = now;
  }
  const std::string text = std::to_string(fps_) + " FPS";
  kp::Renderer2D& canvas = links_.window->canvas();
  canvas.drawText(text, x + 11, y + 9, kTextSize, kFpsShadow);
  canvas.drawText(text, x + 10, y + 8, kTextSize, kFpsColour);
}

void Overlay::drawNotice(float x, float y, float width, float height) {
  const char* text = noticeText(notice_);
  kp::Renderer2D& canvas = links_.window->canvas();
  const int textWidth = int(canvas.measureText(text, kTextSize));
  const int left = (int(width) - textWidth) / 2;
  // The box leaves 10 pixels on either side of the text and ends 14 above the area's bottom. In a
  // 640-wide area, a 400-wide text starts at 120 and its box at 110.
  canvas.fillRect({x + float(left - 10), y + height - 46, float(textWidth + 20), 32}, kNoticeBack);
  canvas.drawText(text, x + float(left), y + height - 40, kTextSize, kNoticeColour);
}

void Overlay::frameCapture() {
  // The variable is looked up once, on the first call; later changes to it have no effect.
  if (!captureRead_) {
    captureRead_ = true;
    const std::optional<std::string> value = links_.environment ? links_.environment("BMQAC_FRAMECAP") : std::nullopt;
    if (!value) return;
    captureOn_ = true;
    // atof stops at the comma, so "5,2.5" gives a start of 5 and a duration of 2.5 seconds.
    captureStart_ = std::atof(value->c_str());
    const size_t comma = value->find(',');
    if (comma != std::string::npos) captureDuration_ = std::atof(value->c_str() + comma + 1);
  }
  if (!captureOn_) return;
  const int64_t now = links_.nowNs();
  if (captureCalls_ == 0) captureFirstNs_ = now;
  ++captureCalls_;
  const double seconds = double(now - captureFirstNs_) * 1e-9;
  if (seconds < captureStart_ || seconds > captureStart_ + captureDuration_) {
    // Past the end the file is closed for good. Since the clock only moves forward, the code below
    // is not reached again, where opening with "wb" would wipe the records.
    if (captureFile_ != nullptr && seconds > captureStart_ + captureDuration_) {
      std::fclose(captureFile_);
      captureFile_ = nullptr;
    }
    return;
  }
  if (captureFile_ == nullptr) {
    // The next frame tries again when the file cannot be opened.
    captureFile_ = std::fopen(links_.capturePath.c_str(), "wb");
    if (captureFile_ == nullptr) return;
  }
  kp::Window* window = links_.window;
  if (window == nullptr || !window->isOpen()) return;
  const kp::RectI area = links_.menu ? links_.menu->pictureArea()
                                     : kp::RectI{0, 0, window->screenWidth(), window->screenHeight()};
  const kp::Image screen = window->readScreen();
  const kp::Image small = kp::convertImage(
      kp::resizeNearest(cropImage(screen, area), kCaptureWidth, kCaptureHeight), kp::PixelFormat::Rgb8);
  // A picture of the wrong size is dropped whole, because a reader depends on records of exactly
  // 16 + 160 * 90 * 3 = 43216 bytes.
  if (small.pixels.size() != size_t(kCaptureWidth) * kCaptureHeight * 3) return;
  uint8_t header[16];
  // Four little-endian words: call number, low 32 bits of the game frame count, displayed buffer
  // (all ones without a post chain) and milliseconds since the first call. Gaps in the call
  // numbers reveal frames that were not recorded.
  putWord(header, captureCalls_);
  putWord(header + 4, uint32_t(links_.gameFrames ? links_.gameFrames->load(std::memory_order_relaxed) : 0));
  putWord(header + 8, uint32_t(links_.postChain ? links_.postChain->displayedFbp() : -1));
  putWord(header + 12, uint32_t(int64_t(seconds * 1000.0)));
  std::fwrite(header, 1, sizeof header, captureFile_);
  std::fwrite(small.pixels.data(), 1, small.pixels.size(), captureFile_);
  // The process ends without closing files; every record written stays.
  std::fflush(captureFile_);
}
