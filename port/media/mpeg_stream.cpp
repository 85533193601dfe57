/*
 * Turns pushed MPEG video bytes into queued RGBA pictures through FFmpeg. A push first scans for
 * the frame rate; while the stream needs a resync, its bytes are held until a usable sequence
 * header turns up. From then on bytes go to the parser, its packets to the decoder, and the
 * released pictures through the scaler into the queue. When that path reports failure, the push
 * drops the decoder and the stream waits for a header again. Flushing brings out what parser and
 * decoder still hold at the end of input. No stream is locked here, so calls on one stream must
 * not overlap.
 */
#include "mpeg_stream.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kMessageLimit = 32;
// The parser takes its length as an int; a longer input is fed in several rounds of the loop in
// mpegFeed.
constexpr size_t kMaxParserInput = 0x7FFFFFFF;

// Each of these messages is printed the first kMessageLimit times per process.
std::atomic<int> rejectedPacketMessages{0};
std::atomic<int> failedReceiveMessages{0};

bool takeMessage(std::atomic<int>& counter) { return counter.fetch_add(1, std::memory_order_relaxed) < kMessageLimit; }

std::string errorText(int code) {
  char text[64];
  if (av_strerror(code, text, sizeof text) < 0) return "unknown FFmpeg error";
  return text;
}

void printError(const char* what, int code) { std::fprintf(stderr, "[MPEG] %s%s\n", what, errorText(code).c_str()); }

// Callers mark a missing time with a negative value, FFmpeg with AV_NOPTS_VALUE.
int64_t ffmpegTime(int64_t t) { return t < 0 ? AV_NOPTS_VALUE : t; }

bool isSequenceHeader(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3; }
bool validFrameRateCode(uint8_t code) { return code >= 1 && code <= 8; }

// A sequence header that names a size and a frame rate: where decoding can
// start.
bool isUsableSequenceHeader(const uint8_t* p) {
  // Reads p[0] to p[7], so eight bytes must be there. Width and height are 12 bits each and share
  // p[5]: 28 01 C0 gives 0x280 = 640 by 0x1C0 = 448.
  if (!isSequenceHeader(p)) return false;
  const bool width = p[4] != 0 || (p[5] >> 4) != 0;
  const bool height = (p[5] & 0x0F) != 0 || p[6] != 0;
  return width && height && validFrameRateCode(p[7] & 0x0F);
}

// Offset of the first usable sequence header at or after `from`, or -1.
ptrdiff_t findUsableSequenceHeader(const std::vector<uint8_t>& buffer, size_t from) {
  // Both the loop bound and the memchr length leave out the last seven bytes, so a hit has eight
  // readable bytes. In a 10-byte buffer only offsets 0 to 2 are tried.
  for (size_t j = from; j + 7 < buffer.size(); ++j) {
    const void* hit = std::memchr(buffer.data() + j, 0, buffer.size() - 7 - j);
    if (hit == nullptr) return -1;
    j = size_t(static_cast<const uint8_t*>(hit) - buffer.data());
    if (isUsableSequenceHeader(buffer.data() + j)) return ptrdiff_t(j);
  }
  return -1;
}

void keepLast(std::vector<uint8_t>& bytes, size_t limit) {
  if (bytes.size() > limit) bytes.erase(bytes.begin(), bytes.end() - ptrdiff_t(limit));
}

void setLogLevelOnce() {
  // FFmpeg's log level is global to the process, so it is set once and not per decoder.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Sends the packet the parser put out and takes the pictures it releases.
// A packet the decoder will not take is dropped; false only when a picture
// cannot be taken.
bool sendParsedPacket(MpegVideoDecoder& d, const uint8_t* data, int size, std::deque<MpegFrame>& queue) {
  // The parser's output is only borrowed, so the bytes are copied into a packet that owns them,
  // with the padding FFmpeg's readers need after the data.
  const int allocated = av_new_packet(d.packet, size);
  if (allocated < 0) {
    printError("failed to allocate packet: ", allocated);
    return false;
  }
  std::memcpy(d.packet->data, data, size_t(size));
  d.packet->pts = d.parser->pts;
  d.packet->dts = d.parser->dts;
  int sent = avcodec_send_packet(d.codec, d.packet);
  bool ok = true;
  // EAGAIN means the decoder has pictures waiting and did not take the packet: they are collected
  // first, then the same packet is sent again.
  if (sent == AVERROR(EAGAIN)) {
    ok = mpegReceive(d, queue);
    if (ok) sent = avcodec_send_packet(d.codec, d.packet);
  }
  if (ok) {
    if (sent >= 0 || sent == AVERROR(EAGAIN)) {
      ok = mpegReceive(d, queue);
    } else if (takeMessage(rejectedPacketMessages)) {
      printError("decoder rejected packet, dropping: ", sent);
    }
  }
  // Frees the packet's bytes but keeps the packet itself for the next call.
  av_packet_unref(d.packet);
  return ok;
}

}  // namespace

MpegVideoDecoder::~MpegVideoDecoder() { mpegCloseDecoder(*this); }

// The result is kMpegOneField * d * (extensionD + 1) / (c * (extensionN + 1)), rounded to nearest
// by adding half the divisor. Code 3 without an extension gives 60000 / 25025, about 2.4 fields.
// Codes 7 and 8 give slightly less than one field and are raised to one. An invalid code returns
// 0. The products are formed in 128 bits so they cannot overflow before the division.
uint64_t mpegFrameDuration(uint8_t frameRateCode, uint32_t extensionN, uint32_t extensionD) {
  struct Rate {
    uint64_t c;
    uint64_t d;
  };
  // Field time per picture is D / C at the 59.94 Hz field clock.
  static constexpr Rate kRates[9] = {{0, 0},
                                     {24'024'000, 60'000'000},
                                     {24'024, 60'000},
                                     {25'025, 60'000},
                                     {30'030'000, 60'000'000},
                                     {30'030, 60'000},
                                     {50'050, 60'000},
                                     {60'060'000, 60'000'000},
                                     {60'060, 60'000}};
  if (!validFrameRateCode(frameRateCode)) return 0;
  const Rate r = kRates[frameRateCode];
  const unsigned __int128 e = static_cast<unsigned __int128>(r.c) * (extensionN + 1);
  const unsigned __int128 numerator =
      static_cast<unsigned __int128>(r.d) * kMpegOneField * (extensionD + 1) + e / 2;
  const uint64_t duration = static_cast<uint64_t>(numerator / e);
  return std::max(duration, kMpegOneField);
}

// The window carries the tail of earlier pushes over, so a header split between two pushes is
// still recognised. Only the last kHeaderWindowBytes of the stream are searched.
void mpegScanSequenceHeader(MpegStream& s, const uint8_t* bytes, size_t count) {
  std::vector<uint8_t>& w = s.headerWindow;
  const size_t take = std::min(count, MpegStream::kHeaderWindowBytes);
  w.insert(w.end(), bytes + (count - take), bytes + count);
  keepLast(w, MpegStream::kHeaderWindowBytes);
  if (w.size() < 8) return;

  ptrdiff_t found = -1;
  // Runs backwards so that the newest header wins. The decrement inside the condition lets the
  // unsigned index reach 0: with exactly 8 bytes, offset 0 alone is tested.
  for (size_t i = w.size() - 8 + 1; i-- > 0;) {
    if (isSequenceHeader(&w[i]) && validFrameRateCode(w[i + 7] & 0x0F)) {
      found = ptrdiff_t(i);
      break;
    }
  }
  if (found < 0) return;
  const size_t i = size_t(found);
  s.frameRateCode = w[i + 7] & 0x0F;
  s.frameDuration = mpegFrameDuration(s.frameRateCode, 0, 0);
  // A sequence extension behind the header scales the rate: bits 5-6 of its last byte are n, bits
  // 0-4 are d. A byte of 0x20 gives n = 1, d = 0 and halves the duration. If the extension has not
  // arrived yet, the plain duration stands until a later push finds both in the window.
  for (size_t k = i + 8; k + 10 <= w.size(); ++k) {
    if (w[k] != 0 || w[k + 1] != 0 || w[k + 2] != 1) continue;
    if (w[k + 3] == 0xB3) break;
    if (w[k + 3] == 0xB5 && (w[k + 4] >> 4) == 1) {
      const uint8_t ext = w[k + 9];
      s.frameDuration = mpegFrameDuration(s.frameRateCode, (ext >> 5) & 3u, ext & 31u);
      break;
    }
  }
  if (s.frameDuration == 0) s.frameDuration = 2 * kMpegOneField;
}

void mpegPushInput(MpegStream& s, const uint8_t* bytes, size_t count, int64_t pts, int64_t dts) {
  if (bytes == nullptr || count == 0) return;
  mpegScanSequenceHeader(s, bytes, count);

  const uint8_t* input = bytes;
  size_t inputSize = count;
  if (s.needResync) {
    std::vector<uint8_t>& r = s.resyncBuffer;
    const size_t before = r.size();
    r.insert(r.end(), bytes, bytes + count);
    // Every offset whose eight bytes were already there was looked at by the
    // previous push.
    size_t from = before >= 7 ? before - 7 : 0;
    // Bounds the memory held while no header turns up. Three bytes stay because they may be a 00
    // 00 01 prefix whose code byte is still to come.
    if (r.size() > MpegStream::kResyncLimit) {
      keepLast(r, 3);
      from = 0;
    }
    const ptrdiff_t j = findUsableSequenceHeader(r, from);
    if (j < 0) return;
    r.erase(r.begin(), r.begin() + j);
    // The scan above sees only the tail of a push, so a header found here may not have set a
    // duration; two fields stand in.
    if (s.frameDuration == 0) s.frameDuration = 2 * kMpegOneField;
    s.needResync = false;
    // The pictures after the header are a new run: the timing state is cleared, and the old
    // decoder and queue go with it. Pictures queued before a failure therefore stay available
    // until this point.
    s.nextDue = kMpegTimeUnset;
    s.firstPts = -1;
    s.ptsBase = 0;
    s.decoder.reset();
    s.frames.clear();
    // The input now points into resyncBuffer, which must not change until mpegFeed has returned.
    input = r.data();
    inputSize = r.size();
  }

  if (!s.decoder) s.decoder = std::make_unique<MpegVideoDecoder>();
  if (mpegFeed(*s.decoder, input, inputSize, s.frames, pts, dts)) {
    s.resyncBuffer.clear();
  } else {
    // Start over at the next usable sequence header.
    s.decoder.reset();
    s.needResync = true;
    s.resyncBuffer.clear();
  }
}

// Does nothing on an open decoder, so mpegFeed can call it for each input. Failures after the
// parser is made close everything, leaving no half-built state for the next attempt.
bool mpegOpenDecoder(MpegVideoDecoder& d) {
  if (d.opened) return true;
  setLogLevelOnce();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  if (codec == nullptr) {
    std::fputs("[MPEG] FFmpeg MPEG-2 decoder not found.\n", stderr);
    return false;
  }
  if (d.parser == nullptr) d.parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
  if (d.parser == nullptr) {
    std::fputs("[MPEG] FFmpeg MPEG-video parser not found.\n", stderr);
    return false;
  }
  if (d.codec == nullptr) d.codec = avcodec_alloc_context3(codec);
  if (d.frame == nullptr) d.frame = av_frame_alloc();
  if (d.packet == nullptr) d.packet = av_packet_alloc();
  if (d.codec == nullptr || d.frame == nullptr || d.packet == nullptr) {
    std::fputs("[MPEG] failed to allocate FFmpeg decoder state.\n", stderr);
    mpegCloseDecoder(d);
    return false;
  }
  // Frame threading would hold pictures back for one more packet per thread.
  d.codec->thread_count = 1;
  // Times count 90 kHz ticks: 3003 ticks are one picture at 29.97 per second.
  d.codec->pkt_timebase = AVRational{1, 90000};
  d.codec->skip_frame = AVDISCARD_DEFAULT;
  d.codec->err_recognition = 0;
  const int opened = avcodec_open2(d.codec, codec, nullptr);
  if (opened < 0) {
    printError("failed to open MPEG decoder: ", opened);
    mpegCloseDecoder(d);
    return false;
  }
  d.opened = true;
  d.flushed = false;
  return true;
}

// Returns true when the input is used up, even if no picture came out, since the parser keeps an
// incomplete one for the next call. False makes mpegPushInput discard the decoder.
bool mpegFeed(MpegVideoDecoder& d, const uint8_t* bytes, size_t count, std::deque<MpegFrame>& queue, int64_t pts,
              int64_t dts) {
  if (bytes == nullptr || count == 0) return true;
  if (!mpegOpenDecoder(d)) return false;
  int64_t packetPts = ffmpegTime(pts);
  int64_t packetDts = ffmpegTime(dts);
  while (true) {
    uint8_t* out = nullptr;
    int outSize = 0;
    const int chunk = int(std::min(count, kMaxParserInput));
    const int used = av_parser_parse2(d.parser, d.codec, &out, &outSize, bytes, chunk, packetPts, packetDts, 0);
    if (used < 0) {
      printError("parser failed: ", used);
      return false;
    }
    if (used == 0 && outSize == 0) return true;  // the parser waits for more input
    // The times belong to the start of this input; passing them again would stamp later pictures
    // with the same time.
    if (used > 0) packetPts = packetDts = AV_NOPTS_VALUE;
    if (outSize > 0 && !sendParsedPacket(d, out, outSize, queue)) return false;
    if (size_t(used) >= count) return true;
    bytes += used;
    count -= size_t(used);
  }
}

// Drains the decoder until it wants more input or has ended. A decoding error costs only the
// picture and still returns true; only a failed conversion returns false.
bool mpegReceive(MpegVideoDecoder& d, std::deque<MpegFrame>& queue) {
  while (true) {
    const int got = avcodec_receive_frame(d.codec, d.frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) {
      if (takeMessage(failedReceiveMessages)) printError("decoder receive failed, dropping: ", got);
      return true;
    }
    const bool converted = mpegConvertFrame(d, queue);
    // Comes before the check so that the frame's buffers are released on both paths.
    av_frame_unref(d.frame);
    if (!converted) return false;
  }
}

bool mpegConvertFrame(MpegVideoDecoder& d, std::deque<MpegFrame>& queue) {
  const AVFrame* f = d.frame;
  if (f->width <= 0 || f->height <= 0 || f->format == AV_PIX_FMT_NONE) return false;
  // A scaler is tied to one size and pixel format, so a change in the middle of the stream needs a
  // new one.
  if (d.scaler != nullptr && (d.scalerWidth != f->width || d.scalerHeight != f->height || d.scalerFormat != f->format)) {
    sws_freeContext(d.scaler);
    d.scaler = nullptr;
  }
  if (d.scaler == nullptr) {
    d.scaler = sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height, AV_PIX_FMT_RGBA,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (d.scaler == nullptr) {
      std::fputs("[MPEG] failed to create FFmpeg scaler.\n", stderr);
      return false;
    }
    d.scalerWidth = f->width;
    d.scalerHeight = f->height;
    d.scalerFormat = f->format;
  }
  // The scaler's vector code writes whole blocks of pixels, past the end of
  // a row of any other width: it writes into rows padded to 64 bytes, with
  // one row to spare, and the picture takes them from there.
  const size_t rowBytes = size_t(f->width) * 4;
  // A width of 360 takes 1440 bytes per row, padded to 1472.
  const size_t stride = (rowBytes + 63) & ~size_t{63};
  d.scaled.resize(stride * (size_t(f->height) + 1));
  uint8_t* planes[4] = {d.scaled.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {int(stride), 0, 0, 0};
  const int rows = sws_scale(d.scaler, f->data, f->linesize, 0, f->height, planes, strides);
  if (rows <= 0) {
    std::fputs("[MPEG] FFmpeg scaler produced no rows.\n", stderr);
    return false;
  }
  MpegFrame picture;
  picture.width = f->width;
  picture.height = f->height;
  picture.repeat = std::max(f->repeat_pict, 0);
  // FFmpeg's best-effort time falls back on other timestamps when the picture has no pts; -1
  // stands for none.
  picture.pts = f->best_effort_timestamp == AV_NOPTS_VALUE ? -1 : f->best_effort_timestamp;
  // The picture's rows are packed without padding, which writeMpegPictureStrips relies on when it
  // indexes by width.
  picture.rgba.resize(rowBytes * size_t(f->height));
  for (int y = 0; y < f->height; ++y) {
    std::memcpy(picture.rgba.data() + size_t(y) * rowBytes, d.scaled.data() + size_t(y) * stride, rowBytes);
  }
  queue.push_back(std::move(picture));
  return true;
}

// The parser recognises the end of a picture by what follows it, so empty input is needed to
// release the last one. The null packet then makes the decoder give up the pictures it holds back
// for reordering. A drained decoder takes no further packets; a second flush does nothing.
bool mpegFlush(MpegVideoDecoder& d, std::deque<MpegFrame>& queue) {
  if (!d.opened || d.flushed) return true;
  uint8_t* out = nullptr;
  int outSize = 0;
  av_parser_parse2(d.parser, d.codec, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (outSize > 0 && !sendParsedPacket(d, out, outSize, queue)) return false;
  const int sent = avcodec_send_packet(d.codec, nullptr);
  if (sent < 0 && sent != AVERROR_EOF) {
    printError("decoder flush failed: ", sent);
    return false;
  }
  const bool received = mpegReceive(d, queue);
  d.flushed = true;
  return received;
}

// Each pointer ends up null, so this works on a partly opened decoder and may run again from the
// destructor.
void mpegCloseDecoder(MpegVideoDecoder& d) {
  if (d.scaler != nullptr) sws_freeContext(d.scaler);
  d.scaler = nullptr;
  av_frame_free(&d.frame);
  av_packet_free(&d.packet);
  avcodec_free_context(&d.codec);
  if (d.parser != nullptr) av_parser_close(d.parser);
  d.parser = nullptr;
  d.scalerWidth = 0;
  d.scalerHeight = 0;
  d.scalerFormat = -1;
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<uint8_t>().swap(d.scaled);
  d.opened = false;
  d.flushed = false;
}
