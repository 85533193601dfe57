// The fio handlers on a runtime: results in v0, bad addresses and whence
// values, bounded transfers, and the VAG capture handed to the voice player.
#include <vector>

#include "files_fixture.h"
#include "fio_calls.h"
#include "vag_capture.h"

using namespace ps2_stubs;

namespace {

constexpr uint32_t kPath = 0x1000;
constexpr uint32_t kBuffer = 0x100000;

class FioTest : public FilesTest {
 protected:
  int64_t openPath(std::string_view path, uint32_t flags) {
    putString(kPath, path);
    return call(fioOpen, kPath, flags);
  }
};

// A VAG file: the 48-byte header and `blocks` 16-byte ADPCM blocks.
std::string vagFile(int blocks) {
  std::string bytes(48 + 16 * blocks, '\0');
  bytes.replace(0, 4, "VAGp");
  for (size_t i = 48; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  return bytes;
}

TEST_F(FioTest, RomverThroughTheHandlers) {
  EXPECT_EQ(openPath("rom0:ROMVER", 1), 3);
  EXPECT_EQ(call(fioRead, 3, kBuffer, 16), 14);
  EXPECT_EQ(bytesAt(kBuffer, 14), "0200AC20040614");
  EXPECT_EQ(call(fioLseek, 3, -4, 2), 10);
  EXPECT_EQ(call(fioRead, 3, kBuffer, 16), 4);
  EXPECT_EQ(call(fioWrite, 3, kBuffer, 4), -1);
  EXPECT_EQ(call(fioClose, 3), 0);
  EXPECT_EQ(call(fioClose, 3), -1);
  EXPECT_EQ(openPath("rom0:ROMVER", 2), -1);
  EXPECT_EQ(openPath("host0:../escape", 0x202), -1);
  EXPECT_FALSE(fs::exists(tmp.path() / "escape"));
}

TEST_F(FioTest, HostFileWriteSeekRead) {
  EXPECT_EQ(openPath("host0:save/out.bin", 0x602), -1);  // no folder is created
  fs::create_directories(host / "save");
  const int64_t fd = openPath("host0:save/out.bin", 0x603);
  ASSERT_EQ(fd, 3);  // the failed open took no number
  putBytes(kBuffer, "hello, card");
  EXPECT_EQ(call(fioWrite, fd, kBuffer, 11), 11);
  EXPECT_EQ(call(fioWrite, fd, kBuffer, 0), 0);
  EXPECT_EQ(call(fioLseek, fd, 7, 0), 7);
  EXPECT_EQ(call(fioRead, fd, kBuffer + 0x100, 100), 4);
  EXPECT_EQ(bytesAt(kBuffer + 0x100, 4), "card");
  EXPECT_EQ(call(fioClose, fd), 0);
  EXPECT_EQ(readHostFile(host / "save" / "out.bin"), "hello, card");
}

TEST_F(FioTest, BadArgumentsAreReportedAndRefused) {
  writeHostFile(host / "f.bin", std::string(64, 'f'));
  const int64_t fd = openPath("host0:f.bin", 1);
  ASSERT_EQ(fd, 3);

  testing::internal::CaptureStderr();
  EXPECT_EQ(call(fioOpen, 0x10000000, 1), -1);     // a device address is no path
  EXPECT_EQ(call(fioRead, fd, 0x12000000, 4), -1);  // nor a buffer
  EXPECT_EQ(call(fioLseek, fd, 0, 3), -1);
  EXPECT_EQ(call(fioLseek, fd, 0, -1), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("fioOpen error: Invalid path address\n"), std::string::npos);
  EXPECT_NE(err.find("fioRead error: Invalid buffer address for fd 3\n"), std::string::npos);
  EXPECT_NE(err.find("fioLseek error: Invalid whence value 3 for fd 3\n"), std::string::npos);
  EXPECT_NE(err.find("fioLseek error: Invalid whence value -1 for fd 3\n"), std::string::npos);
  EXPECT_EQ(call(fioLseek, fd, 0, 1), 0);  // the bad whence never reached the file

  EXPECT_EQ(call(fioRead, 99, kBuffer, 0), 0);  // a zero count is not checked further
  EXPECT_EQ(call(fioRead, 99, kBuffer, 4), -1);
  EXPECT_EQ(call(fioWrite, 99, kBuffer, 4), -1);
  EXPECT_EQ(call(fioWrite, fd, 0x10000000, 4), -1);
  EXPECT_EQ(call(fioLseek, 99, 0, 0), -1);
  EXPECT_EQ(call(fioClose, 99), -1);

  // A path without its end inside the bound is refused, not read on.
  std::memset(rdram + kPath, 'a', kMaxFioPathBytes + 8);
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(fioOpen, kPath, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("fioOpen error: Path at 0x1000 has no end"),
            std::string::npos);

  // Without a runtime every call fails.
  ctx.gpr[4] = _mm_set_epi64x(0, 3);
  fioClose(rdram, &ctx, nullptr);
  EXPECT_EQ(v0(), -1);
}

TEST_F(FioTest, TransfersStopAtTheEndOfTheBuffersRegion) {
  writeHostFile(host / "big.bin", std::string(256, 'b'));
  const int64_t fd = openPath("host0:big.bin", 1);
  EXPECT_EQ(call(fioRead, fd, 0x81FFFFF0u, 256), 16);  // KSEG0 view of the last 16 bytes of RDRAM
  EXPECT_EQ(bytesAt(0x1FFFFF0, 16), std::string(16, 'b'));
  EXPECT_EQ(rdram[0], 0);  // nothing wrapped around to offset 0

  const int64_t out = openPath("host0:out.bin", 0x602);
  EXPECT_EQ(call(fioWrite, out, 0x70003FF8u, 100), 8);  // the last 8 scratchpad bytes
  call(fioClose, out);
  EXPECT_EQ(readHostFile(host / "out.bin").size(), 8u);
}

TEST_F(FioTest, PositionsBeyond32BitsAreRefused) {
  // A sparse file a little over 2 GiB.
  writeHostFile(host / "huge.bin", "");
  std::error_code ec;
  fs::resize_file(host / "huge.bin", 0x80000010ull, ec);
  if (ec) GTEST_SKIP() << "no room for a sparse file: " << ec.message();
  const int64_t fd = openPath("host0:huge.bin", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(fioLseek, fd, 0, 2), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("fioLseek warning: New position exceeds 32-bit for fd 3\n"),
            std::string::npos);
  EXPECT_EQ(call(fioLseek, fd, 0x7FFFFFFF, 0), 0x7FFFFFFF);
}

class VagCaptureTest : public FioTest {
 protected:
  struct Voice {
    std::string bytes;
    uint32_t address;
  };
  void SetUp() override {
    FioTest::SetUp();
    VagCaptureTable::processDefault().setVoiceHandOff([this](const uint8_t* bytes, size_t size, uint32_t address) {
      voices.push_back({std::string(reinterpret_cast<const char*>(bytes), size), address});
    });
  }
  void TearDown() override { VagCaptureTable::processDefault().setVoiceHandOff(nullptr); }
  std::vector<Voice> voices;
};

TEST_F(VagCaptureTest, AFileReadInTwoPartsGivesOneVoice) {
  const std::string vag = vagFile(6);
  writeHostFile(host / "voice.vag", vag);
  const int64_t fd = openPath("host0:voice.vag", 1);
  EXPECT_EQ(call(fioRead, fd, kBuffer, 48), 48);
  EXPECT_EQ(call(fioRead, fd, kBuffer + 0x1000, 1000), int64_t(vag.size() - 48));
  EXPECT_TRUE(voices.empty());  // nothing until the close
  EXPECT_EQ(call(fioClose, fd), 0);
  ASSERT_EQ(voices.size(), 1u);
  EXPECT_EQ(voices[0].address, kBuffer);
  EXPECT_EQ(voices[0].bytes, vag);
  EXPECT_FALSE(VagCaptureTable::processDefault().hasCapture(int32_t(fd)));
}

TEST_F(VagCaptureTest, CapturesStartAtTheMagicAndShortOnesAreDropped) {
  // Reads before the header are not part of the voice; "pGAV" counts too.
  std::string lead = "LEADING!" + vagFile(2);
  lead.replace(8, 4, "pGAV");
  writeHostFile(host / "lead.bin", lead);
  const int64_t fd = openPath("host0:lead.bin", 1);
  call(fioRead, fd, kBuffer, 8);
  EXPECT_FALSE(VagCaptureTable::processDefault().hasCapture(int32_t(fd)));
  call(fioRead, fd, kBuffer + 0x40, 4);
  call(fioRead, fd, kBuffer + 0x80, 1000);
  call(fioClose, fd);
  ASSERT_EQ(voices.size(), 1u);
  EXPECT_EQ(voices[0].address, kBuffer + 0x40);
  EXPECT_EQ(voices[0].bytes, lead.substr(8));

  writeHostFile(host / "short.vag", vagFile(0).substr(0, 47));
  const int64_t shortFd = openPath("host0:short.vag", 1);
  EXPECT_EQ(call(fioRead, shortFd, kBuffer, 100), 47);
  EXPECT_TRUE(VagCaptureTable::processDefault().hasCapture(int32_t(shortFd)));
  call(fioClose, shortFd);
  EXPECT_EQ(voices.size(), 1u);
  EXPECT_FALSE(VagCaptureTable::processDefault().hasCapture(int32_t(shortFd)));

  // A close that fails leaves the table alone.
  EXPECT_EQ(call(fioClose, 42), -1);
}

TEST(VagCaptureTable, GrowthIsBoundedPerRead) {
  VagCaptureTable table;
  std::vector<uint8_t> header(48, 0);
  std::memcpy(header.data(), "VAGp", 4);
  table.onRead(7, 0x1000, header.data(), header.size());
  std::vector<uint8_t> big(VagCaptureTable::kMaxCaptureBytes - 47, 1);
  table.onRead(7, 0x2000, big.data(), big.size());  // would pass the bound: adds nothing
  EXPECT_EQ(table.captureSize(7), 48u);
  big.pop_back();
  table.onRead(7, 0x2000, big.data(), big.size());  // exactly fills it
  EXPECT_EQ(table.captureSize(7), VagCaptureTable::kMaxCaptureBytes);
  table.onClose(7);  // no hand-off installed: dropped
  EXPECT_FALSE(table.hasCapture(7));
}

}  // namespace
