// One guest MPEG stream as the host decodes it: the bytes the game sends to
// the IPU are pushed in as they arrive; the stream finds a usable sequence
// header to start from (resynchronising after garbage or a decoder failure),
// reads the picture duration from the sequence header and its extension,
// decodes the elementary stream with FFmpeg's MPEG-video parser and MPEG-2
// decoder on the calling thread (one decoding thread, no FFmpeg threads) and
// queues every picture as RGBA with its size, repeat count and timestamp.
//
// Nothing here locks: the MPEG library calls own every stream and hold their
// lock around each of these operations. FFmpeg errors are logged on the
// standard error stream ("[MPEG] ...") and never reach the guest.
//
//   MpegStream s;
//   mpegPushInput(s, bytes, count);               // as many times as input comes
//   if (s.decoder) mpegFlush(*s.decoder, s.frames);  // end of input
//   for (const MpegFrame& f : s.frames) use(f.rgba, f.width, f.height);
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct AVCodecParserContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Field time: 32.32 fixed point whose integer part counts vertical blanks.
inline constexpr uint64_t kMpegOneField = uint64_t{1} << 32;
inline constexpr uint64_t kMpegTimeUnset = ~uint64_t{0};

struct MpegFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t repeat = 0;  // FFmpeg's repeat_pict, at least 0
  int64_t pts = -1;    // best-effort timestamp in 90 kHz ticks, -1 for none
  std::vector<uint8_t> rgba;  // width x height x 4, rows top to bottom, R G B A

  bool hasPixels() const {
    return width > 0 && height > 0 && rgba.size() == size_t(width) * size_t(height) * 4;
  }
};

// FFmpeg's state for one stream; destroying it closes everything it holds.
struct MpegVideoDecoder {
  MpegVideoDecoder() = default;
  ~MpegVideoDecoder();
  MpegVideoDecoder(const MpegVideoDecoder&) = delete;
  MpegVideoDecoder& operator=(const MpegVideoDecoder&) = delete;

  AVCodecParserContext* parser = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;    // receive buffer
  AVPacket* packet = nullptr;  // send buffer
  SwsContext* scaler = nullptr;  // to RGBA, kept while size and format stay
  int32_t scalerWidth = 0;
  int32_t scalerHeight = 0;
  int32_t scalerFormat = -1;
  std::vector<uint8_t> scaled;  // the scaler's output rows, padded; kept with the scaler
  bool opened = false;
  bool flushed = false;  // the end of the stream has been sent
};

struct MpegStream {
  static constexpr size_t kResyncLimit = size_t{2} << 20;
  static constexpr size_t kHeaderWindowBytes = 4096;

  // Written by the picture call.
  uint32_t pictures = 0;  // delivered so far
  uint32_t width = 320;   // of the last delivered picture
  uint32_t height = 240;

  bool needResync = true;
  std::vector<uint8_t> resyncBuffer;  // input collected while resynchronising
  std::deque<MpegFrame> frames;       // decoded, oldest first
  std::unique_ptr<MpegVideoDecoder> decoder;
  uint8_t frameRateCode = 0;          // of the last usable sequence header
  std::vector<uint8_t> headerWindow;  // the last input bytes, searched for sequence headers
  uint64_t frameDuration = 2 * kMpegOneField;  // fields per picture, 32.32

  // The picture clock, in field time.
  uint64_t nextDue = kMpegTimeUnset;
  int64_t firstPts = -1;
  uint64_t ptsBase = 0;
};

// Decodes what it can of the input and queues the pictures. pts and dts are
// in 90 kHz ticks, negative for none.
void mpegPushInput(MpegStream& stream, const uint8_t* bytes, size_t count, int64_t pts = -1, int64_t dts = -1);
// Appends the bytes to the header window and takes the frame rate from the
// last sequence header in it (and its extension).
void mpegScanSequenceHeader(MpegStream& stream, const uint8_t* bytes, size_t count);
// Fields per picture, 32.32, of frame_rate_code with frame_rate_extension_n
// and _d; at least 1.0 field; 0 for a code outside 1 to 8.
uint64_t mpegFrameDuration(uint8_t frameRateCode, uint32_t extensionN, uint32_t extensionD);

// The decoder's steps; each false after its message.
bool mpegOpenDecoder(MpegVideoDecoder& decoder);
bool mpegFeed(MpegVideoDecoder& decoder, const uint8_t* bytes, size_t count, std::deque<MpegFrame>& queue,
              int64_t pts, int64_t dts);
bool mpegReceive(MpegVideoDecoder& decoder, std::deque<MpegFrame>& queue);
bool mpegConvertFrame(MpegVideoDecoder& decoder, std::deque<MpegFrame>& queue);
// Sends the end of the stream once and queues the pictures still held.
bool mpegFlush(MpegVideoDecoder& decoder, std::deque<MpegFrame>& queue);
void mpegCloseDecoder(MpegVideoDecoder& decoder);
