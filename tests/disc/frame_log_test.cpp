/*
 * Opens a FrameLog by environment variable or by path, feeds it events, and reads the resulting
 * CSV back line by line. Rows stay buffered until a flush or close, so each case that checks rows
 * does one of these first. The disc case opens the process-wide instance, because discRead reports
 * to that one, and has to close it again for the cases that follow.
 */
#include "frame_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "disc_fixture.h"
#include "disc_image_reader.h"

using namespace disc_test;

namespace {

std::vector<std::string> lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

TEST(FrameLog, StaysClosedWithoutAPathOrWithAnUnwritableOne) {
  unsetenv("BMQAC_FRAMELOG");
  FrameLog log;
  EXPECT_FALSE(log.openFromEnvironment());
  EXPECT_FALSE(log.enabled());
  log.event("pace", 1, 0, 0.0);  // dropped
  EXPECT_FALSE(frameLogEnabled());

  ScratchDir dir;
  // A failed open must say nothing; the "[perf] frame log:" line belongs to a successful open.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(log.open((dir / "no-such-folder/frame.csv").string()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(log.enabled());
}

TEST(FrameLog, WritesTheHeaderAndEventsInTheOrderTheyCame) {
  ScratchDir dir;
  const std::string path = (dir / "frame.csv").string();
  setenv("BMQAC_FRAMELOG", path.c_str(), 1);
  FrameLog log;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(log.openFromEnvironment());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[perf] frame log: " + path + "\n");
  EXPECT_TRUE(log.enabled());
  log.event("present", 7, 1, 16.6666);
  // The largest 32-bit value shows that b is printed unsigned: 4294967295, not -1.
  log.event("input", 0x10, 0xFFFFFFFFu, 0.0);
  log.flush();

  const auto written = lines(path);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0], "t_ms,kind,a,b,dur_ms");
  const std::regex row(R"(^(\d+\.\d{3}),(\w+),(\d+),(\d+),(\d+\.\d{3})$)");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_match(written[1], a, row)) << written[1];
  ASSERT_TRUE(std::regex_match(written[2], b, row)) << written[2];
  EXPECT_EQ(a[2], "present");
  EXPECT_EQ(a[3], "7");
  EXPECT_EQ(a[5], "16.667");
  EXPECT_EQ(b[2], "input");
  EXPECT_EQ(b[4], "4294967295");
  // Equal times are allowed, since both events can fall within the same printed millisecond.
  EXPECT_LE(std::stod(a[1]), std::stod(b[1]));
}

TEST(FrameLog, FlushesAtMostOncePerSecond) {
  ScratchDir dir;
  const auto path = dir / "frame.csv";
  FrameLog log;
  ASSERT_TRUE(log.open(path.string()));
  log.event("frame", 1, 0, 0.0);
  log.flushIfDue(1000.0);  // not more than a second after the start
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // 1000.5 ms is past the one-second limit, so the header and the first event reach the file
  // together.
  log.flushIfDue(1000.5);
  EXPECT_EQ(lines(path).size(), 2u);
  log.event("frame", 2, 0, 0.0);
  // Only 899.5 ms after the flush at 1000.5, so the second event waits; at 2001.0 the gap is
  // 1000.5 and it is written.
  log.flushIfDue(1900.0);
  EXPECT_EQ(lines(path).size(), 2u);
  log.flushIfDue(2001.0);
  EXPECT_EQ(lines(path).size(), 3u);
}

TEST(FrameLog, DiscReadsAreLoggedWithTheirByteCountWhateverTheResult) {
  ScratchDir dir;
  const auto path = dir / "frame.csv";
  ASSERT_TRUE(FrameLog::instance().open(path.string()));
  setDiscPaths(kImage, dir.path());
  std::vector<uint8_t> buffer(4096);
  ASSERT_TRUE(discRead(0x8000, buffer.data(), buffer.size()));
  setDiscPaths("", dir.path());
  // The failed read still leaves a row, and that row carries the 10 bytes asked for, not the
  // number delivered.
  EXPECT_FALSE(discRead(0, buffer.data(), 10));
  // The process's log: closed again, as the other cases expect it.
  FrameLog::instance().close();
  EXPECT_FALSE(frameLogEnabled());

  const auto written = lines(path);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_TRUE(std::regex_match(written[1], std::regex(R"(^\d+\.\d{3},disc,4096,0,\d+\.\d{3}$)"))) << written[1];
  EXPECT_TRUE(std::regex_match(written[2], std::regex(R"(^\d+\.\d{3},disc,10,0,\d+\.\d{3}$)"))) << written[2];
}
