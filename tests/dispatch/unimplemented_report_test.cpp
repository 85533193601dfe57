// The report of library functions without a native replacement.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "guest_shape.h"
#include "ps2_runtime.h"
#include "unimplemented_report.h"

namespace {

using namespace guest_shape;

class UnimplementedReport : public ::testing::Test {
 protected:
  // The values differ from each other, apart from pc and ra, so a register printed in the wrong
  // place shows up in the expected text; 0 and 0x7FFFFFFF check that hex is printed without
  // padding.
  UnimplementedReport() {
    ctx.pc = 0x10E630;
    setGpr32(&ctx, ra, 0x10E630);
    setGpr32(&ctx, v0, 0x1F);
    setGpr32(&ctx, a0, 0xABCDEF01);
    setGpr32(&ctx, a1, 0);
    setGpr32(&ctx, a2, 0x10);
    setGpr32(&ctx, a3, 0x7FFFFFFF);
  }

  // Calls the report once; answers its stderr and whether it threw with the
  // expected text.
  std::string call(const char* name, bool& threw, const std::string& expectedText = "") {
    // Reset here because callers reuse one flag; a throw from an earlier call must not count for
    // this one.
    threw = false;
    ::testing::internal::CaptureStderr();
    try {
      report.report(name, nullptr, ctx, runtime);
    } catch (const std::runtime_error& e) {
      threw = true;
      EXPECT_EQ(std::string(e.what()), "Unimplemented PS2 stub called: " + expectedText);
    }
    // Reached with or without the exception, so the capture started above is ended on both paths.
    return ::testing::internal::GetCapturedStderr();
  }

  UnimplementedStubReport report;
  PS2Runtime runtime;
  R5900Context ctx;
};

TEST_F(UnimplementedReport, FirstEightCallsWarnAndThrowThenV0IsMinusOne) {
  bool threw = false;
  for (int i = 1; i <= 8; ++i) {
    const std::string err = call("sceFsSemInit", threw, "sceFsSemInit");
    EXPECT_TRUE(threw) << i;
    EXPECT_EQ(err,
              "Warning: Unimplemented PS2 stub called. name=sceFsSemInit PC=0x10e630, RA=0x10e630, "
              "Stub# guess (from $v0)=0x1f\n"
              "  Args: $a0=0xabcdef01, $a1=0x0, $a2=0x10, $a3=0x7fffffff\n")
        << i;
    // A call that throws leaves v0 alone, so the next round still prints 0x1f as the stub number.
    EXPECT_EQ(gpr32(&ctx, v0), 0x1Fu);
  }
  // Both halves start out nonzero, so the checks below prove that the ninth call writes the whole
  // 128-bit register: -1 in the low half, 0 in the high half.
  ctx.gpr[v0] = _mm_set_epi64x(0x1111, 0x2222);
  EXPECT_EQ(call("sceFsSemInit", threw), "Warning: Further calls to PS2 stub 'sceFsSemInit' are suppressed after 8 warnings\n");
  EXPECT_FALSE(threw);
  EXPECT_EQ(_mm_extract_epi64(ctx.gpr[v0], 0), -1);
  EXPECT_EQ(_mm_extract_epi64(ctx.gpr[v0], 1), 0);
  // Cleared so that the -1 below must come from the tenth call and cannot be left over from the
  // ninth.
  ctx.gpr[v0] = _mm_setzero_si128();
  EXPECT_EQ(call("sceFsSemInit", threw), "");
  EXPECT_FALSE(threw);
  EXPECT_EQ(_mm_extract_epi64(ctx.gpr[v0], 0), -1);
  // Suppressed calls still count: 8 that threw plus 2 that returned.
  EXPECT_EQ(report.callCount("sceFsSemInit"), 10);
}

TEST_F(UnimplementedReport, CountsArePerNameAndANullNameIsUnknown) {
  bool threw = false;
  // The ninth call is past the limit and returns normally, so the flag ends up false although the
  // first eight calls set it.
  for (int i = 0; i < 9; ++i) call("sceRpcGetFPacket", threw, "sceRpcGetFPacket");
  EXPECT_FALSE(threw);
  const std::string other = call("sceRpcGetFPacket2", threw, "sceRpcGetFPacket2");
  EXPECT_TRUE(threw);
  EXPECT_NE(other.find("name=sceRpcGetFPacket2 "), std::string::npos);
  const std::string unknown = call(nullptr, threw, "unknown");
  EXPECT_TRUE(threw);
  EXPECT_NE(unknown.find("name=unknown "), std::string::npos);
  EXPECT_EQ(report.callCount("unknown"), 1);
}

using StubHandler = void (*)(uint8_t*, R5900Context*, PS2Runtime*);

struct HandlerCase {
  const char* name;
  StubHandler handler;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HandlerCase; without it a failing case would be printed as raw bytes.
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

class ReportingHandlers : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(ReportingHandlers, ReportTheirOwnNameToTheProcessReport) {
  PS2Runtime runtime;
  R5900Context ctx;
  // The report is shared by the whole process, so only the increase is checked, not the absolute
  // count. The handler must still be within its eight throwing calls for the exception below to
  // come.
  const int before = unimplementedStubReport().callCount(GetParam().name);
  ::testing::internal::CaptureStderr();
  try {
    GetParam().handler(nullptr, &ctx, &runtime);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), std::string("Unimplemented PS2 stub called: ") + GetParam().name);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The space after the name keeps sceRpcGetFPacket from matching a line about sceRpcGetFPacket2.
  EXPECT_NE(err.find(std::string("name=") + GetParam().name + " "), std::string::npos) << err;
  EXPECT_EQ(unimplementedStubReport().callCount(GetParam().name), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Handlers, ReportingHandlers,
                         ::testing::Values(HandlerCase{"sceSifCmdIntrHdlr", &ps2_stubs::sceSifCmdIntrHdlr},
                                           HandlerCase{"sceFsSemInit", &ps2_stubs::sceFsSemInit},
                                           HandlerCase{"sceRpcGetFPacket", &ps2_stubs::sceRpcGetFPacket},
                                           HandlerCase{"sceRpcGetFPacket2", &ps2_stubs::sceRpcGetFPacket2}),
                         [](const ::testing::TestParamInfo<HandlerCase>& info) { return info.param.name; });

}  // namespace
