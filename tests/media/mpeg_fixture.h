// Shared pieces of the MPEG tests: the encoded fixtures, decoding a byte
// string the way the picture call does (pushed in pieces, then flushed),
// ffmpeg's own RGBA decoding, and the checks of the strip layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mpeg_stream.h"

namespace mpeg_test {

inline const std::filesystem::path kFixtureDir = MPEG_FIXTURE_DIR;
inline const std::filesystem::path kMovie = MPEG_MOVIE;          // 40 x 24, 24 pictures at 25 per second
inline const std::filesystem::path kMovieRgba = MPEG_MOVIE_RGBA;  // ffmpeg -f rawvideo -pix_fmt rgba of it
inline const std::filesystem::path kSingle = MPEG_SINGLE;        // one 40 x 24 picture
inline constexpr int kMovieWidth = 40;
inline constexpr int kMovieHeight = 24;
inline constexpr size_t kMoviePictures = 24;

std::vector<uint8_t> readFile(const std::filesystem::path& path);
// The movie as the guest program sends it: padded with zeros to quadwords.
std::vector<uint8_t> paddedMovie();

// The size of the next piece, given how many bytes are left.
using ChunkSizes = std::function<size_t(size_t remaining)>;
ChunkSizes wholeInput();
ChunkSizes randomChunks(uint32_t seed, size_t largest);

// Every picture of the bytes, pushed into a fresh stream in pieces and then
// flushed as the end of input does.
std::vector<MpegFrame> decodePictures(const std::vector<uint8_t>& bytes, const ChunkSizes& sizes);
// The stream after the pushes, before any flush.
void pushAll(MpegStream& stream, const std::vector<uint8_t>& bytes, const ChunkSizes& sizes);

// ffmpeg's RGBA pictures of a file, width x height x 4 bytes each.
std::vector<std::vector<uint8_t>> rawPictures(const std::filesystem::path& path, int width, int height);
// The largest difference of one channel (R, G or B) between two pictures of
// one size; alpha is not compared.
int largestChannelDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// A frame whose pixel (x, y) is (x, y, x + y) + offset.
MpegFrame patternFrame(int width, int height, uint8_t offset = 0);

// The frame as the picture call leaves it in guest memory, built from the
// layout's other description: 16 x 16 macroblocks of 1 KiB, each row-major,
// down the first column of macroblocks, then the next.
std::vector<uint8_t> macroblockLayout(const MpegFrame& frame);
// Checks every byte of a picture in the strip layout against the frame.
void expectStripLayout(const uint8_t* bytes, const MpegFrame& frame);
// FNV-1a over the strip layout of each frame in turn, as the guest program
// folds its pictures.
uint32_t stripChecksum(const std::vector<MpegFrame>& frames);

}  // namespace mpeg_test
