/*
 * Decodes one movie from a byte range and hands its pictures and sound to a sink. runMovieDecoder
 * wraps the range in a MovieStreamInput, gives FFmpeg read and seek callbacks over it, and lets a
 * Play open the streams and then loop over packets. Packets of the two chosen streams go to their
 * decoders, which are drained at once: pictures through the scaler, sound through the resampler. A
 * stop request or a refused picture ends the loop. Objects are released in reverse order of
 * creation, so the demuxer closes before the input it reads from.
 */
#include "movie_stream_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kInputBufferBytes = 65536;

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct IoFreer {
  void operator()(AVIOContext* io) const {
    // avio_context_free leaves the buffer alone, and FFmpeg may have replaced the one first passed
    // in, so the context's current buffer is freed, before the context goes.
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ResamplerFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using IoPtr = std::unique_ptr<AVIOContext, IoFreer>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;

int readInput(void* opaque, uint8_t* buffer, int n) { return static_cast<MovieStreamInput*>(opaque)->read(buffer, n); }

int64_t seekInput(void* opaque, int64_t target, int whence) {
  return static_cast<MovieStreamInput*>(opaque)->seek(target, whence);
}

CodecPtr openDecoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0 ||
      avcodec_open2(context.get(), codec, nullptr) < 0) {
    return nullptr;
  }
  return context;
}

// One play's decoding state on the decoder thread.
class Play {
 public:
  Play(MovieDecoderSink& sink, double frameRate) : sink_(sink), frameRate_(frameRate) {}
  ~Play() { sws_freeContext(scaler_); }
  Play(const Play&) = delete;
  Play& operator=(const Play&) = delete;

  bool open(AVFormatContext* format, std::string& reason);
  void run(AVFormatContext* format);

 private:
  bool drainVideoFrames();
  void drainAudioFrames();
  bool convertPicture(const AVFrame* frame, double pts);

  MovieDecoderSink& sink_;
  double frameRate_;
  // Seconds, given to the next picture that has no timestamp of its own.
  double predictedPts_ = 0.0;
  int videoIndex_ = -1;
  int audioIndex_ = -1;
  AVRational videoTimeBase_{1, 90000};
  CodecPtr video_;
  CodecPtr audio_;
  // Shared by the picture and the sound drain, which works because each empties it before it
  // returns.
  FramePtr frame_{av_frame_alloc()};
  SwsContext* scaler_ = nullptr;  // replaced as the frames need, freed with the play
  ResamplerPtr resampler_;
  std::vector<int16_t> soundBuffer_;
  std::vector<uint8_t> scratch_;
};

bool Play::open(AVFormatContext* format, std::string& reason) {
  avformat_find_stream_info(format, nullptr);
  videoIndex_ = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  audioIndex_ = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (videoIndex_ < 0) {
    reason = "no video stream";
    return false;
  }
  const AVStream* videoStream = format->streams[videoIndex_];
  video_ = openDecoder(videoStream);
  if (!video_ || !frame_) {
    reason = "no video decoder";
    return false;
  }
  if (video_->width > kMovieMaxDimension || video_->height > kMovieMaxDimension) {
    reason = "picture too large (" + std::to_string(video_->width) + "x" + std::to_string(video_->height) + ")";
    return false;
  }
  videoTimeBase_ = videoStream->time_base;
  // A sound decoder that cannot be opened leaves audio_ null: the movie plays on and its sound
  // packets are dropped.
  if (audioIndex_ >= 0) audio_ = openDecoder(format->streams[audioIndex_]);
  const AVRational rate = av_guess_frame_rate(format, format->streams[videoIndex_], nullptr);
  // An unknown rate keeps the caller's frameRate_ for predicting timestamps, while the sink is
  // told 0. A rate of 30000/1001 gives about 29.97.
  if (rate.num > 0 && rate.den > 0) frameRate_ = double(rate.num) / double(rate.den);
  sink_.streamInfo(video_->width, video_->height, rate.num > 0 && rate.den > 0 ? frameRate_ : 0.0, audio_ != nullptr);
  return true;
}

void Play::run(AVFormatContext* format) {
  PacketPtr packet(av_packet_alloc());
  if (!packet) return;
  // A read error ends the loop just as the end of the stream does, and both lead to the flush
  // below.
  while (!sink_.stopRequested() && av_read_frame(format, packet.get()) >= 0) {
    if (packet->stream_index == videoIndex_) {
      // A packet the decoder refuses is skipped. False from the drain means the sink wants no
      // more, so the packet is released and the decoder is not flushed.
      if (avcodec_send_packet(video_.get(), packet.get()) >= 0 && !drainVideoFrames()) {
        av_packet_unref(packet.get());
        return;
      }
    } else if (packet->stream_index == audioIndex_ && audio_) {
      if (avcodec_send_packet(audio_.get(), packet.get()) >= 0) drainAudioFrames();
    }
    av_packet_unref(packet.get());
  }
  if (sink_.stopRequested()) return;
  // The end of the stream: the pictures the decoder still holds.
  avcodec_send_packet(video_.get(), nullptr);
  drainVideoFrames();
}

bool Play::drainVideoFrames() {
  while (avcodec_receive_frame(video_.get(), frame_.get()) >= 0) {
    const int64_t stamp = frame_->best_effort_timestamp;
    // With a time base of 1/90000, stamp 180180 becomes 2.002 seconds; at 29.97 frames a second
    // the next picture without a stamp then gets about 2.035.
    const double pts = stamp == AV_NOPTS_VALUE ? predictedPts_ : double(stamp) * av_q2d(videoTimeBase_);
    predictedPts_ = pts + 1.0 / frameRate_;
    const bool goOn = convertPicture(frame_.get(), pts);
    av_frame_unref(frame_.get());
    if (!goOn) return false;
  }
  return true;
}

bool Play::convertPicture(const AVFrame* frame, double pts) {
  const int w = frame->width;
  const int h = frame->height;
  // Checked per frame because the size can change after open. True skips this picture and keeps
  // the play going.
  if (w <= 0 || h <= 0 || w > kMovieMaxDimension || h > kMovieMaxDimension) return true;
  scaler_ = sws_getCachedContext(scaler_, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                                 nullptr, nullptr, nullptr);
  if (!scaler_) return true;
  // swscale's vector code writes whole blocks of pixels, past the end of a
  // row: it gets rows with room behind them and one row to spare, and the
  // picture is copied out of them.
  const size_t stride = (size_t(w) * 4 + 63) & ~size_t{63};
  // The stride is rounded up to 64 bytes: a width of 321 needs 1284 and gets 1344.
  scratch_.resize(stride * size_t(h + 1));
  uint8_t* planes[4] = {scratch_.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {int(stride), 0, 0, 0};
  sws_scale(scaler_, frame->data, frame->linesize, 0, h, planes, strides);
  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) std::memcpy(&rgba[size_t(y) * w * 4], &scratch_[size_t(y) * stride], size_t(w) * 4);
  return sink_.picture(pts, w, h, std::move(rgba));
}

void Play::drainAudioFrames() {
  while (avcodec_receive_frame(audio_.get(), frame_.get()) >= 0) {
    // The first decoded frame gives the source layout, format and rate. If setup fails resampler_
    // stays null, so the next sound frame tries again.
    if (!resampler_) {
      SwrContext* swr = nullptr;
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      const bool made = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, 48000, &frame_->ch_layout,
                                            AVSampleFormat(frame_->format), frame_->sample_rate, 0, nullptr) >= 0;
      ResamplerPtr candidate(swr);
      if (!made || !candidate || swr_init(candidate.get()) < 0) {
        av_frame_unref(frame_.get());
        sink_.soundLost();
        return;
      }
      resampler_ = std::move(candidate);
    }
    // An upper bound in stereo frames, hence two values each in the buffer; the sink gets just the
    // count really converted.
    const int capacity = swr_get_out_samples(resampler_.get(), frame_->nb_samples);
    if (capacity > 0) {
      soundBuffer_.resize(size_t(capacity) * 2);
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(soundBuffer_.data())};
      const int converted = swr_convert(resampler_.get(), out, capacity,
                                        const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
      if (converted > 0) sink_.sound(soundBuffer_.data(), size_t(converted));
    }
    av_frame_unref(frame_.get());
  }
}

}  // namespace

int MovieStreamInput::read(uint8_t* buffer, int n) {
  if (position_ >= range_.size) return AVERROR_EOF;
  // A negative n counts as 0. With 100000 bytes in the range and 65536 read, a request for 65536
  // gives 34464.
  const uint64_t k = std::min<uint64_t>(range_.size - position_, uint64_t(std::max(n, 0)));
  if (k == 0) return AVERROR_EOF;
  if (!source_ || !source_(range_.offset + position_, buffer, k)) return AVERROR(EIO);
  position_ += k;
  return static_cast<int>(k);
}

int64_t MovieStreamInput::seek(int64_t target, int whence) {
  if (whence & AVSEEK_SIZE) return range_.size;
  int64_t base = 0;
  // The mask drops extra flags such as AVSEEK_FORCE; SEEK_SET falls to the default with base 0.
  // SEEK_END with -200 on 1000 bytes gives 800.
  switch (whence & 3) {
    case SEEK_CUR:
      base = int64_t(position_);
      break;
    case SEEK_END:
      base = int64_t(range_.size);
      break;
    default:
      break;
  }
  const int64_t result = base + target;
  if (result < 0) return -1;
  position_ = uint64_t(result);
  return result;
}

bool runMovieDecoder(const MovieByteSource& source, MovieStreamRange range, double frameRate, MovieDecoderSink& sink,
                     std::string& reason) {
  MovieStreamInput input(source, range);
  // FFmpeg may free or reallocate this buffer, so it must come from av_malloc.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kInputBufferBytes));
  if (!buffer) {
    reason = "can't open the .sfd stream";
    return false;
  }
  IoPtr io(avio_alloc_context(buffer, kInputBufferBytes, 0, &input, readInput, nullptr, seekInput));
  if (!io) {
    av_free(buffer);
    reason = "can't open the .sfd stream";
    return false;
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    reason = "can't open the .sfd stream";
    return false;
  }
  raw->pb = io.get();
  // Tells FFmpeg that pb belongs to the caller, so closing the format leaves io to its own
  // deleter.
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  // avformat_open_input frees the context when it fails.
  if (avformat_open_input(&raw, nullptr, av_find_input_format("mpeg"), nullptr) < 0) {
    reason = "can't open the .sfd stream";
    return false;
  }
  // Taken over only after a successful open, since a failed one has already freed the context.
  FormatPtr format(raw);
  Play play(sink, frameRate);
  if (!play.open(format.get(), reason)) return false;
  play.run(format.get());
  return true;
}
