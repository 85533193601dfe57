// The game's profile against the libraries bmqac links (every object of them
// is linked into this binary, and the profile's handlers are referenced
// weakly): a binding to a handler nothing defines would keep a game build
// from linking, and a report line kept for a handler that is now defined
// would keep that handler from ever being called.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "guest_string_functions.h"
#include "profile_definition_check.h"

// The rows of definition_check_profile.txt, written by the same eegen command
// and linked the same way (CMakeLists.txt renames the generated unit's names).
extern const char kFixtureHandlersSource[];
extern const ProfileHandlerEntry kFixtureHandlers[];
extern const size_t kFixtureHandlerCount;

namespace {

TEST(ProfileDefinitions, EveryHandlerOfTheGamesProfileIsDefinedAndNoReportLineIsStale) {
  const std::span<const ProfileHandlerEntry> rows(kProfileHandlers, kProfileHandlerCount);
  ASSERT_GT(rows.size(), 200u);
  // The check sees definitions at all: a handler every build has is found.
  bool memcpySeen = false;
  for (const ProfileHandlerEntry& r : rows) {
    if (std::string(r.handler) != "ps2_stubs::memcpy") continue;
    memcpySeen = true;
    EXPECT_EQ(r.definition, &ps2_stubs::memcpy);
  }
  EXPECT_TRUE(memcpySeen);

  std::string text;
  for (const std::string& p : profileDefinitionProblems(kProfileHandlersSource, rows)) text += p + "\n";
  EXPECT_TRUE(text.empty()) << "The game's profile (runtime/core/game_profile.txt) needs these lines changed:\n"
                            << text;
}

// The whole path on a profile of the check's own: eegen's weak references,
// the linker's null for a handler nothing defines, and the check's verdict.
// The stop-gap report line passes; the same line turned back into a binding
// to the undefined handler fails, and so does a report line kept for a
// handler that is defined.
TEST(ProfileDefinitions, FailsWhenAReportLineIsTurnedBackIntoAnUndefinedHandler) {
  const std::span<const ProfileHandlerEntry> rows(kFixtureHandlers, kFixtureHandlerCount);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].definition, &ps2_stubs::memcpy);
  EXPECT_EQ(rows[1].definition, nullptr) << "check_fixture::notBuiltYet is defined nowhere";
  EXPECT_EQ(rows[2].definition, nullptr);
  EXPECT_EQ(rows[3].definition, &ps2_stubs::memcpy);

  const std::vector<std::string> problems = profileDefinitionProblems(kFixtureHandlersSource, rows);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0],
            "definition_check_profile.txt:7: 0x100020 is bound to check_fixture::notBuiltYet, which nothing bmqac "
            "links defines, so a game build cannot link. Define check_fixture::notBuiltYet, or until its family is "
            "built write the line as \"0x100020 report notBuiltYet  # check_fixture::notBuiltYet\".");
  EXPECT_EQ(problems[1],
            "definition_check_profile.txt:8: 0x100030 reports memcpy in place of ps2_stubs::memcpy, which is now "
            "defined. Bind it again: write the line as \"0x100030 ps2_stubs::memcpy\".");
}

void definedHandler(uint8_t*, R5900Context*, PS2Runtime*) {}

TEST(ProfileDefinitions, SaysWhichLineToChangeAndHow) {
  struct Case {
    const char* what;
    ProfileHandlerEntry row;
    std::string problem;  // "" when the line is fine
  };
  const Case cases[] = {
      {"a binding with a definition", {0x43B790, 10, "ee_dma_library::sendDmaChain", "", "", &definedHandler}, ""},
      {"a binding without one",
       {0x4422D0, 11, "ps2_stubs::sceMpegGetPictureOverride", "", "", nullptr},
       "p.txt:11: 0x4422D0 is bound to ps2_stubs::sceMpegGetPictureOverride, which nothing bmqac links defines, so "
       "a game build cannot link. Define ps2_stubs::sceMpegGetPictureOverride, or until its family is built write "
       "the line as \"0x4422D0 report sceMpegGetPictureOverride  # ps2_stubs::sceMpegGetPictureOverride\"."},
      {"a report line kept for a handler still undefined",
       {0x4471E8, 12, "", "SifCallRpc", "ps2_syscalls::SifCallRpc", nullptr},
       ""},
      {"a report line kept for a handler that is now defined",
       {0x4471E8, 13, "", "SifCallRpc", "ps2_syscalls::SifCallRpc", &definedHandler},
       "p.txt:13: 0x4471E8 reports SifCallRpc in place of ps2_syscalls::SifCallRpc, which is now defined. Bind it "
       "again: write the line as \"0x4471E8 ps2_syscalls::SifCallRpc\"."},
      {"a report line kept for nothing", {0x4467D0, 14, "", "sceSifCmdIntrHdlr", "", nullptr}, ""},
      {"a handler outside any namespace",
       {0x100000, 15, "loneHandler", "", "", nullptr},
       "p.txt:15: 0x100000 is bound to loneHandler, which nothing bmqac links defines, so a game build cannot "
       "link. Define loneHandler, or until its family is built write the line as \"0x100000 report loneHandler  "
       "# loneHandler\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> problems = profileDefinitionProblems("p.txt", {&c.row, 1});
    if (c.problem.empty()) {
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_EQ(problems.front(), c.problem);
    }
  }
}

}  // namespace
