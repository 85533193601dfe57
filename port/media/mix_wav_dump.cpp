/*
 * Records the mix to a WAV file whose header is written first, with sizes worked out from the
 * configured length. write does nothing until configure has set a positive length, and
 * framesWritten_ serves as both progress and end mark.
 */
#include "mix_wav_dump.h"

#include <cstring>
#include <limits>

namespace {

void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

MixWavDump::~MixWavDump() {
  if (file_) std::fclose(file_);
}

void MixWavDump::configure(int seconds, std::filesystem::path path) {
  seconds_ = seconds;
  // The limit works out at 22369 seconds, at 192000 bytes a second.
  if (seconds > kMaxSeconds) {
    std::fprintf(stderr, "[cri] mix recording of %d seconds is too long for a WAV file; recording %d\n", seconds,
                 kMaxSeconds);
    seconds_ = kMaxSeconds;
  }
  path_ = std::move(path);
}

void MixWavDump::write(const int16_t* interleaved, uint32_t frames) {
  if (seconds_ <= 0) return;
  const uint64_t target = uint64_t(seconds_) * kFrameRate;
  if (framesWritten_ >= target) return;
  if (!file_) {
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) return;
    const uint32_t dataBytes = static_cast<uint32_t>(target * kBytesPerFrame);
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    putLe32(h + 4, dataBytes + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putLe32(h + 16, 16);
    putLe16(h + 20, 1);
    putLe16(h + 22, 2);
    putLe32(h + 24, kFrameRate);
    putLe32(h + 28, kFrameRate * kBytesPerFrame);
    putLe16(h + 32, kBytesPerFrame);
    putLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    putLe32(h + 40, dataBytes);
    std::fwrite(h, 1, sizeof h, file_);
  }
  // The host is little-endian, as the file is.
  std::fwrite(interleaved, sizeof(int16_t), size_t(frames) * 2, file_);
  framesWritten_ += frames;
  if (framesWritten_ >= target) {
    std::fclose(file_);
    file_ = nullptr;
    // The largest value makes later calls return at the target test; otherwise the null file would
    // be reopened and the recording truncated.
    framesWritten_ = std::numeric_limits<uint64_t>::max();
    complete_.store(true);
  }
}
