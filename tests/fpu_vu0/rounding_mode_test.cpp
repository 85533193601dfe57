// The game thread computes to nearest until the first loop poll and toward
// zero from then on, unless BMQAC_EECHOP turns that off. Each case runs the
// probe program in a process of its own (the switch is read once per
// process, and the mode belongs to the thread that ran the poll).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string runChild(const char* eechop) {
  std::string command = "env -u BMQAC_EECHOP ";
  if (eechop) command += std::string("BMQAC_EECHOP=") + eechop + " ";
  command += KILN_ROUNDING_CHILD;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  std::array<char, 256> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int status = pclose(p);
  if (status != 0) return out + " (exit status " + std::to_string(status) + ")";
  // The loader writes its own lines to the standard output first.
  const size_t at = out.find("before=");
  return at == std::string::npos ? out : out.substr(at);
}

// 1 + (2^-24 + 2^-47) is 0x3F800001 to nearest and 0x3F800000 toward zero.
TEST(GameThreadRounding, FirstLoopPollSwitchesToTowardZero) {
  EXPECT_EQ(runChild(nullptr), "before=3f800001 after=3f800000 rounding=6000\n");
  EXPECT_EQ(runChild("1"), "before=3f800001 after=3f800000 rounding=6000\n");
}

TEST(GameThreadRounding, StaysToNearestWhenTheSwitchIsOff) {
  EXPECT_EQ(runChild("0"), "before=3f800001 after=3f800001 rounding=0000\n");
  EXPECT_EQ(runChild("0x1"), "before=3f800001 after=3f800001 rounding=0000\n");
}

}  // namespace
