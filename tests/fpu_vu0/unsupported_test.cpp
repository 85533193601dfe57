// Forms without a translation are never silent: the generator lists each in
// the manifest, generated code reports it and records a reserved-
// instruction exception at the instruction without touching the FPU or VU0
// state, and the reference interpreter refuses it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "coprocessor_harness.h"

namespace fpu_vu0_test {
namespace {

constexpr uint32_t kReservedInstruction = 10;

TEST(Unsupported, EachFormIsListedReportedAndRefused) {
  CopHarness h;
  std::ifstream manifestFile(KILN_GUEST_MANIFEST);
  std::stringstream manifest;
  manifest << manifestFile.rdbuf();
  const std::vector<GuestFunction> functions = h.functions("unsup_");
  ASSERT_EQ(functions.size(), 21u);
  for (const GuestFunction& f : functions) {
    SCOPED_TRACE(f.name);
    char line[40];
    std::snprintf(line, sizeof line, "untranslated 0x%08X ", f.address);
    EXPECT_NE(manifest.str().find(line), std::string::npos) << "not in the manifest";

    CopState in;
    in.gpr[4][0] = 0x12345678;
    in.vf[1][0] = 0x3F800000;
    const CopState g = h.runGenerated(f.address, in);
    EXPECT_EQ(differences(g, in), "") << "an untranslated instruction changed the state";
    const R5900Context& ctx = h.lastContext();
    EXPECT_EQ((ctx.cop0Cause >> 2) & 0x1F, kReservedInstruction);
    EXPECT_EQ(ctx.cop0Epc, f.address);

    eeref::ReferenceMachine& m = h.reference();
    m.state().pc = f.address;
    m.state().gpr[31][0] = h.stopAddress();
    EXPECT_EQ(m.run(100), eeref::StopReason::kUnsupported);
    EXPECT_NE(m.stopText().find("no reference rule"), std::string::npos) << m.stopText();
  }
}

}  // namespace
}  // namespace fpu_vu0_test
