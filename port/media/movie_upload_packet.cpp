/*
 * Lays out the upload as 64-bit words: the tag with its register writes first, then the picture in
 * pieces, each behind a tag of its own, all in one vector sized beforehand.
 */
#include "movie_upload_packet.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kTagEop = uint64_t{1} << 15;
constexpr uint64_t kTagImage = uint64_t{2} << 58;
constexpr uint64_t kRegAd = 0xE;
constexpr uint64_t kBitbltbuf = 0x50;
constexpr uint64_t kTrxpos = 0x51;
constexpr uint64_t kTrxreg = 0x52;
constexpr uint64_t kTrxdir = 0x53;

}  // namespace

void buildMovieUploadPacket(const uint8_t* rows, uint32_t width, uint32_t height, const MovieDisplayBuffer& target,
                            std::vector<uint64_t>& packet) {
  // Four pixels of 4 bytes fill a quadword: 320x224 gives 17920, which makes two pieces of 16384
  // and 1536.
  const uint64_t quadwords = uint64_t(width) * height / 4;
  const uint64_t pieces = (quadwords + kMovieUploadPieceQuadwords - 1) / kMovieUploadPieceQuadwords;
  packet.clear();
  // Ten words are the first tag and its four address-and-data pairs; a piece adds 2 words of tag
  // and a quadword 2 of data.
  packet.reserve(10 + 2 * pieces + 2 * quadwords);
  packet.push_back(uint64_t{1} << 60 | 4);  // NLOOP 4, PACKED, NREG 1
  packet.push_back(kRegAd);
  // The two halfwords go in as the game holds them; only the PSM is masked.
  packet.push_back(uint64_t(target.dbp) << 32 | uint64_t(target.dbw) << 48 | uint64_t(target.psm & 0x3F) << 56);
  packet.push_back(kBitbltbuf);
  packet.push_back(0);
  packet.push_back(kTrxpos);
  packet.push_back(uint64_t(height) << 32 | width);
  packet.push_back(kTrxreg);
  packet.push_back(0);
  packet.push_back(kTrxdir);
  for (uint64_t done = 0; done < quadwords;) {
    const uint64_t n = std::min<uint64_t>(quadwords - done, kMovieUploadPieceQuadwords);
    const bool last = done + n == quadwords;
    packet.push_back(n | kTagImage | (last ? kTagEop : 0));
    packet.push_back(0);
    const size_t at = packet.size();
    packet.resize(at + 2 * n);
    std::memcpy(packet.data() + at, rows + done * 16, n * 16);
    done += n;
  }
}
