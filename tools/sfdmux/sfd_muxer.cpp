/*
 * Interleaves the pictures of an MPEG-1 video with the bytes of an ADX file in packs of 2048
 * bytes. muxSofdecStream checks both inputs, writes the leading pack, then walks the pictures in
 * order: before each it sends the sound due by then, and cuts the picture into as many packs as it
 * needs. Muxer appends to the caller's vector and counts its packs; the clock stamp of a pack is
 * derived from that count, so all packs must go through it.
 */
#include "sfd_muxer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint8_t kVideoStream = 0xE0;
constexpr uint8_t kAudioStream = 0xC0;
constexpr uint8_t kPrivateStream2 = 0xBF;
constexpr uint8_t kPaddingStream = 0xBE;
constexpr uint32_t kPackHeaderBytes = 12;
constexpr uint32_t kMuxRate = 10080;  // units of 50 bytes a second
constexpr double kClock = 90000.0;

bool startCodeAt(const std::vector<uint8_t>& v, size_t i, uint8_t code) {
  return i + 4 <= v.size() && v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 1 && v[i + 3] == code;
}

// A 33-bit time stamp in the 5-byte form behind a 4-bit prefix.
void putTimestamp(std::vector<uint8_t>& out, uint8_t prefix, uint64_t t) {
  // The 33 bits are split 3, 15 and 15, each group closed by a marker bit of 1. With prefix 2, one
  // second (90000) becomes 21 00 05 BF 21 in hex.
  out.push_back(uint8_t(prefix << 4 | ((t >> 29) & 0x0E) | 1));
  out.push_back(uint8_t(t >> 22));
  out.push_back(uint8_t(((t >> 14) & 0xFE) | 1));
  out.push_back(uint8_t(t >> 7));
  out.push_back(uint8_t(((t << 1) & 0xFE) | 1));
}

void putPackHeader(std::vector<uint8_t>& out, uint64_t scr) {
  out.insert(out.end(), {0, 0, 1, 0xBA});
  putTimestamp(out, 2, scr);
  // A marker bit stands at each end of the 22-bit rate: 10080 gives 0x804EC1, the bytes 80 4E C1.
  const uint32_t rate = 1u << 23 | kMuxRate << 1 | 1;
  out.insert(out.end(), {uint8_t(rate >> 16), uint8_t(rate >> 8), uint8_t(rate)});
}

void putSystemHeader(std::vector<uint8_t>& out, bool audio) {
  std::vector<uint8_t> body;
  const uint32_t rateBound = 1u << 23 | kMuxRate << 1 | 1;
  body.insert(body.end(), {uint8_t(rateBound >> 16), uint8_t(rateBound >> 8), uint8_t(rateBound)});
  body.push_back(uint8_t((audio ? 1 : 0) << 2));  // audio bound, not fixed, not constrained
  body.push_back(0x21);                           // no locks, marker, video bound 1
  body.push_back(0xFF);
  body.insert(body.end(), {kVideoStream, 0xE0, 0xE8});             // buffer bound 232 x 1024
  if (audio) body.insert(body.end(), {kAudioStream, 0xC0, 0x20});  // 32 x 128
  out.insert(out.end(), {0, 0, 1, 0xBB, uint8_t(body.size() >> 8), uint8_t(body.size())});
  out.insert(out.end(), body.begin(), body.end());
}

// Fills the pack to 2048 bytes with a padding packet.
void padPack(std::vector<uint8_t>& out, size_t packStart) {
  const size_t used = out.size() - packStart;
  if (used >= kSfdPackBytes) return;
  const size_t left = kSfdPackBytes - used;
  // The padding packet's own head takes 6 bytes, so callers must leave either nothing or at least
  // 6 bytes; with fewer this unsigned subtraction would wrap. Exactly 6 gives a padding packet
  // with an empty body.
  const size_t body = left - 6;
  out.insert(out.end(), {0, 0, 1, kPaddingStream, uint8_t(body >> 8), uint8_t(body)});
  out.insert(out.end(), body, 0xFF);
}

class Muxer {
 public:
  explicit Muxer(std::vector<uint8_t>& out) : out_(out) {}

  // One pack holding one PES packet of the stream; returns the payload bytes
  // it took.
  size_t packet(uint8_t stream, const uint8_t* data, size_t size, bool withPts, uint64_t pts) {
    const size_t packStart = out_.size();
    putPackHeader(out_, scr());
    const size_t header = withPts ? 5 : 1;
    // Room for the PES head and a padding packet of at least 6 bytes, or
    // none when the payload fills the pack.
    size_t room = kSfdPackBytes - kPackHeaderBytes - 6 - header;
    size_t take = std::min(size, room);
    // A gap of 1 to 5 bytes is too small for a padding packet, so some payload is held back for
    // the next pack. Without a PTS the room is 2029: 2027 bytes would leave 2, so 2023 are taken
    // and the 6 bytes left hold an empty padding packet. The caller must therefore loop on the
    // returned count.
    if (take < room && room - take < 6) take = room - 6;
    const size_t length = header + take;
    out_.insert(out_.end(), {0, 0, 1, stream, uint8_t(length >> 8), uint8_t(length)});
    if (withPts) {
      putTimestamp(out_, 2, pts);
    } else {
      out_.push_back(0x0F);
    }
    out_.insert(out_.end(), data, data + take);
    padPack(out_, packStart);
    ++packs_;
    return take;
  }

  void firstPack(bool audio) {
    const size_t packStart = out_.size();
    putPackHeader(out_, scr());
    putSystemHeader(out_, audio);
    std::vector<uint8_t> marker(64, 0);
    const char text[] = "SofdecStream        ";
    // The 20 characters go in without their terminating zero; the rest of the 64 bytes stays zero.
    std::copy(text, text + sizeof text - 1, marker.begin());
    out_.insert(out_.end(), {0, 0, 1, kPrivateStream2, 0, uint8_t(marker.size())});
    out_.insert(out_.end(), marker.begin(), marker.end());
    padPack(out_, packStart);
    ++packs_;
  }

 private:
  // Computed afresh from the pack count, so rounding does not add up. A pack lasts 2048 * 90000 /
  // 504000 = 365.7 ticks: the first is stamped 0, the second 365, the third 731.
  uint64_t scr() const { return uint64_t(double(packs_) * kSfdPackBytes * kClock / (kMuxRate * 50.0)); }

  std::vector<uint8_t>& out_;
  uint64_t packs_ = 0;
};

// Seconds of sound in the first `bytes` of an ADX file.
struct AdxTiming {
  uint32_t firstBlock = 0;
  double bytesPerSecond = 0.0;
};

bool adxTiming(const std::vector<uint8_t>& adx, AdxTiming& t) {
  if (adx.size() < 16 || adx[0] != 0x80 || adx[1] != 0x00) return false;
  const uint32_t offset = uint32_t(adx[2]) << 8 | adx[3];
  const uint32_t channels = adx[7];
  const uint32_t rate = uint32_t(adx[8]) << 24 | uint32_t(adx[9]) << 16 | uint32_t(adx[10]) << 8 | adx[11];
  const uint32_t blockBytes = adx[5];
  if (channels == 0 || rate == 0 || blockBytes == 0) return false;
  t.firstBlock = offset + 4;
  // A block has 2 bytes of head and two samples in each other byte. Blocks of 18 bytes hold 32
  // samples, so 48000 Hz in stereo gives 48000 / 32 * 18 * 2 = 54000 bytes a second.
  t.bytesPerSecond = double(rate) / double((blockBytes - 2) * 2) * blockBytes * channels;
  return true;
}

}  // namespace

std::vector<std::vector<uint8_t>> splitMpeg1Pictures(const std::vector<uint8_t>& video) {
  std::vector<size_t> pictures;
  for (size_t i = 0; i + 4 <= video.size(); ++i) {
    if (startCodeAt(video, i, 0x00)) pictures.push_back(i);
  }
  // Each picture takes the sequence and GOP headers just before it.
  std::vector<size_t> starts;
  for (size_t k = 0; k < pictures.size(); ++k) {
    size_t start = pictures[k];
    // The search begins behind the previous picture's start code, so headers found here lie
    // between the two pictures and the earliest of them opens this piece.
    const size_t floor = k == 0 ? 0 : pictures[k - 1] + 4;
    for (size_t i = floor; i < pictures[k]; ++i) {
      if (startCodeAt(video, i, 0xB3) || startCodeAt(video, i, 0xB8)) {
        start = std::min(start, i);
        break;
      }
    }
    // The first piece starts at byte 0 and the last runs to the end of the video, so the pieces
    // joined together give back the input without a gap.
    starts.push_back(k == 0 ? 0 : start);
  }
  std::vector<std::vector<uint8_t>> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : video.size();
    out.emplace_back(video.begin() + std::ptrdiff_t(starts[k]), video.begin() + std::ptrdiff_t(end));
  }
  return out;
}

double mpeg1FrameRate(const std::vector<uint8_t>& video) {
  static const double kRates[16] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  for (size_t i = 0; i + 8 <= video.size(); ++i) {
    // The rate code is the low half of the byte after the 4-byte start code and 3 bytes of picture
    // size. Codes without a table value yield 0, which muxSofdecStream rejects.
    if (startCodeAt(video, i, 0xB3)) return kRates[video[i + 7] & 0x0F];
  }
  return 0.0;
}

bool muxSofdecStream(const std::vector<uint8_t>& video, const std::vector<uint8_t>& adx, const SfdMuxOptions& options,
                     std::vector<uint8_t>& out, std::string& reason) {
  const double rate = mpeg1FrameRate(video);
  const std::vector<std::vector<uint8_t>> pictures = splitMpeg1Pictures(video);
  if (rate <= 0.0 || pictures.empty()) {
    reason = "no MPEG-1 sequence header or pictures in the video";
    return false;
  }
  AdxTiming timing;
  if (!adx.empty() && !adxTiming(adx, timing)) {
    reason = "the audio is no ADX file";
    return false;
  }
  // Cleared only after the checks, so a false return leaves the caller's vector as it was.
  out.clear();
  Muxer mux(out);
  mux.firstPack(!adx.empty());
  size_t audioDone = 0;
  // Each sound packet is stamped with the time of its first byte's sound.
  auto audioPacket = [&](size_t end) {
    const double at = double(audioDone > timing.firstBlock ? audioDone - timing.firstBlock : 0) / timing.bytesPerSecond;
    return mux.packet(kAudioStream, adx.data() + audioDone, end - audioDone, true, uint64_t(std::llround(at * kClock)));
  };
  auto audioUpTo = [&](double seconds) {
    // The ADX header is counted on top, because its bytes travel in the same packets. At 54000
    // bytes a second, 0.1 seconds asks for the header and 5400 bytes of sound. What was sent
    // before stays counted in audioDone, so a target already reached sends nothing.
    const double wanted = timing.firstBlock + std::max(0.0, seconds) * timing.bytesPerSecond;
    const size_t target = std::min(adx.size(), size_t(std::ceil(wanted)));
    while (audioDone < target) audioDone += audioPacket(target);
  };
  for (size_t k = 0; k < pictures.size(); ++k) {
    const double seconds = options.startPts + double(k) / rate;
    if (!adx.empty()) audioUpTo(seconds + options.audioLead);
    const std::vector<uint8_t>& p = pictures[k];
    const uint64_t pts = uint64_t(std::llround(seconds * kClock));
    for (size_t done = 0, n = 0; done < p.size(); done += n) {
      // Only the packet at the start of a picture carries the PTS; the later ones gain 4 bytes of
      // room by leaving it out.
      n = mux.packet(kVideoStream, p.data() + done, p.size() - done, done == 0, pts);
    }
  }
  // The sound may outlast the pictures; what is left of it follows the last one.
  if (!adx.empty()) {
    while (audioDone < adx.size()) audioDone += audioPacket(adx.size());
  }
  out.insert(out.end(), {0, 0, 1, 0xB9});
  return true;
}
