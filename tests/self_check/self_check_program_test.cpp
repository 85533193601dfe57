// Programs made like bmqac around the check guest, run as a player would
// start them with a self-check variable set: what they print and their exit
// code. good: the guest's own C library bound to the runtime's handlers;
// faulty: handlers that differ on purpose; broken: generated with PADDSH
// translated as PADDH.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "shell_test_support.h"

using namespace shell_test;

namespace {

// Starts a program with the guest as its only argument and returns its exit code and output. The
// scratch folder stands in for the user's data folder and goes away with `dir`, so runs do not
// share saved data.
ProcessResult runCheck(const char* program, const std::map<std::string, std::optional<std::string>>& modes,
                       const char* guest = SELF_CHECK_GUEST) {
  ScratchDir dir;
  std::map<std::string, std::optional<std::string>> env = {
      {"KILN_MUTE", "1"}, {"KILN_HIDDEN", "1"}, {"XDG_DATA_HOME", (dir.path() / "share").string()},
      {"BMQAC_STUBCHECK", std::nullopt}, {"BMQAC_MMICHECK", std::nullopt}, {"BMQAC_VU1REPLAY", std::nullopt}};
  // Assigning through the index replaces the nullopt default of a variable that the caller names;
  // an insert would keep the default. The check variables not named stay nullopt.
  for (const auto& [name, value] : modes) env[name] = value;
  return runProcess(program, {guest}, env);
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moving on by one character after each hit also counts overlapping matches.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One run of a program and what its error output must look like. `present` and `absent` texts may
// be anywhere and in any order; `counts` is for texts whose number of appearances matters.
struct Expectation {
  const char* name;
  const char* program;
  std::map<std::string, std::optional<std::string>> modes;
  int exitCode;
  std::vector<std::string> present;
  std::vector<std::string> absent;
  std::map<std::string, size_t> counts;  // texts that appear exactly so often
};

TEST(SelfCheckProgram, ChecksPrintTheirLinesAndExitCodes) {
  // The exit code is 0 when nothing differs and 2 for a difference or a replay file that cannot be
  // opened. Unchecked instructions do not fail a run: of 75 instructions, 74 are ok and one is
  // unchecked, and the code is still 0. In the last row the library check is chosen although its
  // variable holds "0", so it is the presence of the variable that counts there.
  const std::vector<Expectation> cases = {
      {"generated MMI code agrees with the definitions",
       SELF_CHECK_GOOD,
       {{"BMQAC_MMICHECK", "1"}},
       0,
       {"[mmicheck] 75 MMI instructions: recompiler output vs the EE manual's definition\n",
        "[mmicheck] paddsh   ok\n", "[mmicheck] plzcw    ok\n", "[mmicheck] psllh    ok\n",
        "[mmicheck] done: 0 wrong, 74 ok, 1 not checked: pmaddw\n"},
       {"WRONG"}},
      {"without a list the code's own MMI instructions are checked",
       SELF_CHECK_AUTO,
       {{"BMQAC_MMICHECK", "1"}},
       0,
       {"[mmicheck] 25 MMI instructions", "[mmicheck] pabsw    ok\n", "[mmicheck] pmulth   ok\n",
        "[mmicheck] done: 0 wrong, 12 ok, 13 not checked: mfhi1 mflo1 pmfhl.slw "},
       {"WRONG"}},
      {"a broken translation is WRONG with its first operands",
       SELF_CHECK_BROKEN,
       {{"BMQAC_MMICHECK", "1"}},
       2,
       {"[mmicheck] paddsh   WRONG (", "/2000)  rs=", " rd: got ", "[mmicheck] paddw    ok\n",
        "[mmicheck] done: 1 wrong, 73 ok, 1 not checked: pmaddw\n"},
       {" hi/lo: got "}},
      {"the guest's own C library agrees with the handlers",
       SELF_CHECK_GOOD,
       {{"BMQAC_STUBCHECK", "1"}},
       0,
       {"[stubcheck] 7 library functions: game code vs runtime handler, 3000 random inputs each\n",
        "[stubcheck] memmove                0x", " bound    exact: 0/3000 trials differ\n", "[stubcheck] div64 ",
        "[stubcheck] gsBufferPages          0x", "[stubcheck] done: 0 of 7 differ from the game's code\n"},
       {"DIFFERS"}},
      {"faulty handlers differ; a strcmp giving only signs is the same",
       SELF_CHECK_FAULTY,
       {{"BMQAC_STUBCHECK", "1"}},
       2,
       {"[stubcheck] 3 library functions", "[stubcheck]   strlen  v0: a0=", "[stubcheck]   memcpy memory: a0=",
        "[stubcheck]     game    01c1", "[stubcheck]     handler 01c1",
        " same (strcmp-style values differ in size only): 0/3000 trials differ\n",
        "[stubcheck] done: 2 of 3 differ from the game's code\n"},
       {"[mmicheck]"},
       // Details of the first three differing trials of a case; the dumps
       // only with the first.
       {{"[stubcheck]   strlen ", 3}, {"[stubcheck]   memcpy ", 3}, {"[stubcheck]     game    ", 1},
        {"[stubcheck]     handler ", 1}}},
      {"a stripped executable's library functions run to the next function start",
       SELF_CHECK_STRIPPED,
       {{"BMQAC_STUBCHECK", "1"}},
       0,
       {"[stubcheck] memmove                0x", "[stubcheck] strcmp                 0x",
        "[stubcheck] done: 0 of 2 differ from the game's code\n"},
       {"DIFFERS"}},
      {"a VU1 replay of a file that is not there",
       SELF_CHECK_PLAIN,
       {{"BMQAC_VU1REPLAY", "no-such-capture.bin"}},
       2,
       {"[vu1replay] cannot open no-such-capture.bin\n"},
       {"[stubcheck]", "[mmicheck]"}},
      {"with both variables set only the library check runs",
       SELF_CHECK_PLAIN,
       {{"BMQAC_STUBCHECK", "0"}, {"BMQAC_MMICHECK", "1"}},
       0,
       {"[stubcheck] done: 0 of 0 differ"},
       {"[mmicheck]"}},
  };
  for (const Expectation& c : cases) {
    SCOPED_TRACE(c.name);
    const char* guest = c.program == SELF_CHECK_PLAIN      ? SELF_CHECK_DEMO
                        : c.program == SELF_CHECK_STRIPPED ? SELF_CHECK_STRIPPED_GUEST
                        : c.program == SELF_CHECK_AUTO     ? SELF_CHECK_AUTO_GUEST
                                                           : SELF_CHECK_GUEST;
    // Each case starts a new process, so no state carries over from one check to the next.
    const ProcessResult r = runCheck(c.program, c.modes, guest);
    // The checks print to the error stream, so that text is both what the tests search and what a
    // failure shows.
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    for (const std::string& text : c.present) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    for (const std::string& text : c.absent) EXPECT_EQ(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    // An exact count catches repeated details, which a plain search for the text would let pass.
    for (const auto& [text, n] : c.counts) EXPECT_EQ(countOf(r.err, text), n) << text << "\n" << r.err;
  }
}

// Having nothing to check is a pass: all the counts are zero and the exit code is 0, not an error
// for a missing table.
TEST(SelfCheckProgram, AProgramWithoutCasesChecksNothingAndPasses) {
  const ProcessResult r = runCheck(SELF_CHECK_PLAIN, {{"BMQAC_MMICHECK", ""}}, SELF_CHECK_DEMO);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("[mmicheck] 0 MMI instructions"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[mmicheck] done: 0 wrong, 0 ok, 0 not checked:\n"), std::string::npos) << r.err;
}

}  // namespace
