// One play of a Sofdec movie through FFmpeg, run on its player's decoder
// thread: the stream (an MPEG program stream with MPEG video and ADX sound)
// is read from a byte range of the disc through custom input, demuxed as
// "mpeg", its pictures decoded and converted to RGBA of the same size, its
// sound decoded and resampled to 48 kHz interleaved 16-bit stereo. Everything
// goes to the player through a sink; the sink decides when there is room.
//
// Nothing here is shared: the FFmpeg objects of a play live and die on the
// decoder thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Reads count bytes at a byte offset of the disc; false when they cannot be.
using MovieByteSource = std::function<bool(uint64_t offset, void* dst, uint64_t count)>;

// Pictures larger than this in either direction are refused: the game's
// upload takes no larger picture, and the player queues many of them.
inline constexpr int kMovieMaxDimension = 1024;

class MovieDecoderSink {
 public:
  virtual ~MovieDecoderSink() = default;
  // The stream's picture size, its frame rate (0 when unknown) and whether
  // it has sound the decoder can open.
  virtual void streamInfo(int width, int height, double frameRate, bool hasSound) = 0;
  // A decoded picture, width x height x 4 bytes. Waits for room; false when
  // a stop was asked for meanwhile (the decoder then stops).
  virtual bool picture(double pts, int width, int height, std::vector<uint8_t> rgba) = 0;
  // Resampled sound, `frames` stereo frames. Waits for room.
  virtual void sound(const int16_t* interleaved, size_t frames) = 0;
  // The sound cannot be resampled: the movie goes on without it.
  virtual void soundLost() = 0;
  virtual bool stopRequested() const = 0;
};

struct MovieStreamRange {
  uint64_t offset = 0;
  uint32_t size = 0;
};

// The custom input's position over a stream range: reads past the end give
// end of file, seeks may go past it.
class MovieStreamInput {
 public:
  MovieStreamInput(const MovieByteSource& source, MovieStreamRange range) : source_(source), range_(range) {}
  // FFmpeg's read: bytes read, AVERROR_EOF at the end, AVERROR(EIO) when the
  // disc read fails.
  int read(uint8_t* buffer, int n);
  // FFmpeg's seek: AVSEEK_SIZE gives the size without moving; otherwise the
  // new position, or -1 (not moving) for a negative one.
  int64_t seek(int64_t target, int whence);
  uint64_t position() const { return position_; }

 private:
  const MovieByteSource& source_;
  MovieStreamRange range_;
  uint64_t position_ = 0;
};

// Plays the stream to its end or to a stop request. Returns true when it
// ended normally, false after a failure to open it, with the reason ("can't
// open the .sfd stream", "no video stream", "no video decoder", or a picture
// too large) in `reason`. `frameRate` is the rate that predicts missing
// timestamps until the stream gives its own.
bool runMovieDecoder(const MovieByteSource& source, MovieStreamRange range, double frameRate, MovieDecoderSink& sink,
                     std::string& reason);
