// Lays out a Sofdec-style movie: an MPEG-1 program stream of 2048-byte packs.
// The first pack holds the system header and a private stream 2 packet with
// the "SofdecStream" marker (which tells a demuxer the audio stream is ADX);
// then video packets (stream 0xE0, each picture's first packet with its PTS)
// and audio packets (stream 0xC0, the ADX file's bytes in order, each with
// the PTS of its first sound) follow,
// interleaved by time, the sound a little ahead of the pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kSfdPackBytes = 2048;

struct SfdMuxOptions {
  double startPts = 0.0;   // of the first picture, in seconds
  double audioLead = 0.1;  // how far the sound runs ahead of the pictures, in seconds
};

// The pictures of an MPEG-1 video elementary stream: each from its first
// header (sequence, GOP or picture) to the next picture's, in stream order.
std::vector<std::vector<uint8_t>> splitMpeg1Pictures(const std::vector<uint8_t>& video);
// The frame rate the first sequence header gives, 0 when none.
double mpeg1FrameRate(const std::vector<uint8_t>& video);

// The whole stream; audio may be empty (a movie without sound). The video
// must have no B pictures (display order is stream order). False, with a
// reason, for video without a sequence header or pictures, or audio that is
// no ADX file.
bool muxSofdecStream(const std::vector<uint8_t>& video, const std::vector<uint8_t>& adx, const SfdMuxOptions& options,
                     std::vector<uint8_t>& out, std::string& reason);
