// Movie pictures in the game's strip layout, and their upload to GS memory:
// the GIF packet, read back through a host-to-local transfer, and the
// upload handler through PS2Memory's PATH3 entry.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "gs_local_memory.h"
#include "gs_transfer.h"
#include "media_fixture.h"
#include "movie_picture_strips.h"
#include "movie_players.h"
#include "movie_upload_packet.h"

using namespace media_test;

namespace {

// The seed fixes the pixels, so a failing case repeats with the same bytes. Alpha is random too,
// which lets the strip tests show that the source's alpha is not carried over.
std::vector<uint8_t> randomPicture(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  for (uint8_t& b : rgba) b = uint8_t(rng());
  return rgba;
}

TEST(MoviePictureStrips, ColumnStripsOfSixteenPixels) {
  struct Case {
    uint32_t width, height, strips;
  };
  // The strip count is the width divided by 16, rounded up: 200 gives 12 full strips and one
  // holding the last 8 columns, and 17 gives a second strip with a single picture column.
  const Case cases[] = {{200, 3, 13}, {16, 2, 1}, {17, 1, 2}, {88, 64, 6}, {1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    ASSERT_EQ(movieStripCount(c.width), c.strips);
    const std::vector<uint8_t> picture = randomPicture(c.width, c.height, c.width);
    // The fill is neither 0 nor 0x80, so a padding or alpha byte that the writer skipped fails the
    // checks below.
    std::vector<uint8_t> strips(movieStripBytes(c.width, c.height), 0xEE);
    ASSERT_EQ(strips.size(), size_t(c.strips) * c.height * 64);
    writeMovieStrips(picture.data(), c.width, c.height, strips.data());
    for (uint32_t s = 0; s < c.strips; ++s) {
      for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
          // Strips lie one after another, each holding all its rows of 64 bytes. In the 200x3
          // case, strip 1 row 2 starts at (1 * 3 + 2) * 64 = byte 320.
          const uint8_t* px = &strips[(size_t(s) * c.height + y) * 64 + 4 * x];
          const uint32_t column = 16 * s + x;
          if (column < c.width) {
            const uint8_t* want = &picture[(size_t(y) * c.width + column) * 4];
            ASSERT_EQ(std::memcmp(px, want, 3), 0) << "strip " << s << " row " << y << " column " << x;
          } else {
            ASSERT_EQ(px[0] | px[1] | px[2], 0) << "a column past the width is black";
          }
          ASSERT_EQ(px[3], 0x80);
        }
      }
    }
    // Reading back drops the padding columns but keeps the strips' 0x80 alpha, so the round trip
    // restores only the three colour bytes.
    std::vector<uint8_t> back(picture.size());
    readMovieStrips(strips.data(), c.width, c.height, back.data());
    for (size_t i = 0; i < back.size(); ++i) {
      ASSERT_EQ(back[i], i % 4 == 3 ? 0x80 : picture[i]) << "byte " << i;
    }
  }
}

// A tiny reader of the packet's GIF tags: the A+D writes set up the
// transfer, the IMAGE pieces run it.
struct UploadedPacket {
  GsTransferSetup setup;
  std::vector<uint64_t> pieces;  // quadword count of each IMAGE piece
  std::vector<bool> endOfPacket;
  // Stays false when an unexpected tag ends the walk early, so callers assert it before they look
  // at pixels.
  bool decoded = false;
};

// Walks the packet tag by tag and plays it into vram through the real transfer engine. Wrong
// registers or tag kinds are reported as failures of the calling test.
UploadedPacket applyPacket(const std::vector<uint64_t>& words, uint8_t* vram) {
  UploadedPacket out;
  GsPixelFunctionTables functions{};
  fillPixelFunctionTables(functions);
  GsTransferEngine engine;
  engine.reset();
  size_t at = 0;
  // A tag is two 64-bit words. A single word left over ends the loop with at short of the size,
  // which makes decoded false.
  while (at + 2 <= words.size()) {
    const uint64_t tag = words[at];
    const uint64_t nloop = tag & 0x7FFF;
    const uint32_t flg = uint32_t(tag >> 58) & 3;
    const uint32_t nreg = uint32_t(tag >> 60);
    at += 2;
    if (flg == 0) {
      EXPECT_EQ(nreg, 1u);
      EXPECT_EQ(words[at - 1] & 0xF, 0xEu) << "A+D";
      for (uint64_t i = 0; i < nloop; ++i, at += 2) {
        // In an A+D quadword the data comes first and the register number second.
        const uint64_t data = words[at];
        switch (words[at + 1]) {
          case 0x50:
            // Only the destination half of the register is read; the low half describes a source
            // in GS memory, which a host-to-local transfer does not use.
            out.setup.DBP = uint32_t(data >> 32) & 0x3FFF;
            out.setup.DBW = uint8_t(data >> 48) & 0x3F;
            out.setup.DPSM = uint8_t(data >> 56) & 0x3F;
            break;
          case 0x51:
            out.setup.DSAX = uint16_t(data >> 32) & 0x7FF;
            out.setup.DSAY = uint16_t(data >> 48) & 0x7FF;
            break;
          case 0x52:
            out.setup.RRW = uint16_t(data) & 0xFFF;
            out.setup.RRH = uint16_t(data >> 32) & 0xFFF;
            break;
          case 0x53:
            out.setup.XDIR = uint32_t(data) & 3;
            // Writing the direction register starts the transfer with the setup gathered so far,
            // so the packet must write the other three registers before it.
            engine.begin(vram, functions, out.setup);
            break;
          default:
            ADD_FAILURE() << "register " << words[at + 1];
        }
      }
    } else if (flg == 2) {
      out.pieces.push_back(nloop);
      out.endOfPacket.push_back((tag >> 15) & 1);
      // The engine keeps its position between calls, so the pieces continue one picture instead of
      // each starting at its top.
      engine.write(vram, functions, reinterpret_cast<const uint8_t*>(&words[at]), uint32_t(nloop * 16));
      at += 2 * nloop;
    } else {
      ADD_FAILURE() << "unexpected tag kind " << flg;
      return out;
    }
  }
  // Every pixel the transfer asked for was written.
  out.decoded = at == words.size() && engine.status().done == uint32_t(out.setup.RRW) * out.setup.RRH;
  return out;
}

TEST(MovieUploadPacket, A512By448PictureInFourImagePieces) {
  const uint32_t w = 512, h = 448;
  const std::vector<uint8_t> rows = randomPicture(w, h, 7);
  std::vector<uint64_t> packet;
  // The 0x40 lies just above the six-bit PSM field; unmasked, it would set bit 62 of the register
  // word checked below.
  buildMovieUploadPacket(rows.data(), w, h, MovieDisplayBuffer{0x1A40, 8, 0x40 | 0x00}, packet);
  EXPECT_EQ(packet[0], (uint64_t{1} << 60) | 4) << "NLOOP 4, PACKED, NREG 1, no end of packet";
  EXPECT_EQ(packet[2], (uint64_t{0x1A40} << 32) | (uint64_t{8} << 48)) << "the PSM masked to 6 bits";
  EXPECT_EQ(packet[6], (uint64_t{448} << 32) | 512);
  EXPECT_EQ(packet[8], 0u) << "TRXDIR host to local";

  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  ensureSwizzleTables();
  const UploadedPacket up = applyPacket(packet, vram.data());
  ASSERT_TRUE(up.decoded);
  // 512 * 448 pixels of 4 bytes are 917504 bytes, or 57344 quadwords. That is more than the 15-bit
  // NLOOP of one tag can count (32767), so the picture has to be split: three pieces of 16384 and
  // a rest of 8192.
  EXPECT_EQ(up.pieces, (std::vector<uint64_t>{0x4000, 0x4000, 0x4000, 0x2000})) << "57344 quadwords";
  EXPECT_EQ(up.endOfPacket, (std::vector<bool>{false, false, false, true}));
  // The odd steps sample pixels at varying places inside the GS's 8x8 blocks, so a swizzling error
  // shows without comparing all 229376 pixels. The comparison includes alpha, which the packet
  // must pass on unchanged.
  for (uint32_t y = 0; y < h; y += 37) {
    for (uint32_t x = 0; x < w; x += 13) {
      uint32_t want;
      std::memcpy(&want, &rows[(size_t(y) * w + x) * 4], 4);
      ASSERT_EQ(readPixel32(vram.data(), 0x1A40, 8, int32_t(x), int32_t(y)), want) << x << "," << y;
    }
  }
}

constexpr uint32_t kDisplaySelect = 0x5C65D0;
constexpr uint32_t kDisplayBuffers = 0x838680;
constexpr uint32_t kPicture = 0x400000;

// Players without a movie source, since only the upload is used. Packets that reach the GIF sink
// are copied as 64-bit words, so that a test can examine them after the call.
struct Upload : HandlerHarness {
  Upload() {
    MoviePlayersOptions o;
    o.layout = MovieGuestLayout{0x7D000, 0x4BEEC8, kDisplaySelect, kDisplayBuffers, 0x3480};
    players = std::make_unique<MoviePlayers>(o);
    runtime.memory().gifSink = [this](const uint8_t* bytes, uint32_t length) {
      packets.emplace_back(length / 8);
      std::memcpy(packets.back().data(), bytes, length);
    };
    // Two descriptions 16 bytes apart, each of three halfwords: base, buffer width and PSM. They
    // differ in base and PSM, so the packet tells which one was used.
    putHalves(kDisplayBuffers, {0x0000, 10, 0x00});
    putHalves(kDisplayBuffers + 16, {0x08C0, 10, 0x02});
  }
  // Stores each halfword low byte first, the byte order of guest memory.
  void putHalves(uint32_t at, std::initializer_list<uint16_t> values) {
    for (uint16_t v : values) {
      rdram()[at] = uint8_t(v);
      rdram()[at + 1] = uint8_t(v >> 8);
      at += 2;
    }
  }
  std::unique_ptr<MoviePlayers> players;
  std::vector<std::vector<uint64_t>> packets;
};

TEST(MovieUpload, HandlerSendsThePictureThroughPath3) {
  Upload u;
  const uint32_t w = 64, h = 32;
  const std::vector<uint8_t> picture = randomPicture(w, h, 3);
  writeMovieStrips(picture.data(), w, h, u.rdram() + kPicture);
  u.players->upload(u.rdram(), &u.runtime, kPicture, w, h);
  ASSERT_EQ(u.packets.size(), 1u);
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  ensureSwizzleTables();
  ASSERT_TRUE(applyPacket(u.packets[0], vram.data()).decoded);
  // Base 0 and width 10 are those of the first description. Pixel (5, 7) is at byte (7 * 64 + 5) *
  // 4 = 1812 of the row-ordered picture, so a match shows that the strips were put back into rows
  // before sending.
  EXPECT_EQ(readPixel32(vram.data(), 0, 10, 5, 7) & 0xFFFFFF, uint32_t(picture[(7 * w + 5) * 4]) |
                                                                  uint32_t(picture[(7 * w + 5) * 4 + 1]) << 8 |
                                                                  uint32_t(picture[(7 * w + 5) * 4 + 2]) << 16);
  EXPECT_EQ(readPixel32(vram.data(), 0, 10, 5, 7) >> 24, 0x80u);

  // Bit 0 of the select word picks the second description.
  u.rdram()[kDisplaySelect] = 1;
  // The added segment bit must not count as part of the address, or the range check would refuse
  // this picture.
  u.players->upload(u.rdram(), &u.runtime, kPicture | 0x20000000, w, h);
  ASSERT_EQ(u.packets.size(), 2u);
  EXPECT_EQ(u.packets[1][2], (uint64_t{0x08C0} << 32) | (uint64_t{10} << 48) | (uint64_t{2} << 56));

  struct Refused {
    const char* what;
    uint32_t address, width, height;
  };
  // 1040 is a multiple of 16, so that case tests the upper limit alone. In the last case 64 * 32 *
  // 4 = 0x2000 bytes from 0x1FFF000 end at 0x2001000, past the 32 MB of RDRAM.
  const Refused refused[] = {
      {"width 8", kPicture, 8, 16},
      {"width 1040", kPicture, 1040, 16},
      {"width not a multiple of 16", kPicture, 40, 16},
      {"height 0", kPicture, 64, 0},
      {"height 1025", kPicture, 64, 1025},
      {"address 0", 0, 64, 16},
      {"a source past the end of RDRAM", 0x1FFF000, 64, 32},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    u.players->upload(u.rdram(), &u.runtime, r.address, r.width, r.height);
    // The two accepted uploads stay the only packets; a refused one sends nothing, not even the
    // register setup.
    EXPECT_EQ(u.packets.size(), 2u);
  }
}

}  // namespace
