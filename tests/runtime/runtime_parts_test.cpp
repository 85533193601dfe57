// The runtime object's bindings, the kernel's words in low RDRAM, what the
// run loop stages and shoots, and the switches and hooks fixed at start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "context_words.h"
#include "ee_kernel.h"
#include "float_trap_report.h"
#include "game_boot_hooks.h"
#include "game_profile.h"
#include "gs_frame_stager.h"
#include "gs_privileged_registers.h"
#include "native_vu1_lookup.h"
#include "program_entry.h"
#include "ps2_runtime.h"
#include "screenshot_schedule.h"
#include "startup_switches.h"

namespace {

// Copies the bytes instead of casting the pointer, so the offset need not be aligned; the caller
// keeps offset + 4 inside the block.
uint32_t word(const uint8_t* rdram, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, rdram + offset, 4);
  return v;
}

void storeWord(uint8_t* rdram, uint32_t offset, uint32_t value) { std::memcpy(rdram + offset, &value, 4); }

// An instruction pair takes 8 bytes, the lower word first and the upper word 4 bytes after it, so
// pair 2 fills bytes 16 to 23.
void storeMicro(uint8_t* micro, uint32_t pair, uint32_t lower, uint32_t upper) {
  std::memcpy(micro + pair * 8, &lower, 4);
  std::memcpy(micro + pair * 8 + 4, &upper, 4);
}

}  // namespace

TEST(RuntimeObject, CoreBindingsNeedMemoryAndRebindOnlyWhenItChanges) {
  PS2Runtime runtime;
  // Before the memory is initialized there are no blocks to bind, and the sync says so by
  // returning false.
  EXPECT_FALSE(runtime.syncCoreSubsystems());
  ASSERT_TRUE(runtime.memory().initialize(0x2000000));
  ASSERT_TRUE(runtime.syncCoreSubsystems());
  EXPECT_EQ(runtime.boundRdram(), runtime.memory().rdram());
  EXPECT_EQ(runtime.boundVram(), runtime.memory().vram());
  EXPECT_EQ(runtime.memory().gifQueue, &runtime.gifPathQueue);
  EXPECT_TRUE(runtime.gsCore.hasLocalMemory());

  // Unchanged blocks: nothing is reset.
  runtime.vu1Unit.state.vi[3] = 77;
  // The 77 is a marker: a reset of the unit would put the register back to 0, as the sync after
  // the second initialize does.
  ASSERT_TRUE(runtime.syncCoreSubsystems());
  EXPECT_EQ(runtime.vu1Unit.state.vi[3], 77);
  // New blocks: bound again, the vector units reset.
  ASSERT_TRUE(runtime.memory().initialize(0x2000000));
  ASSERT_TRUE(runtime.syncCoreSubsystems());
  EXPECT_EQ(runtime.boundRdram(), runtime.memory().rdram());
  EXPECT_EQ(runtime.vu1Unit.state.vi[3], 0);
}

// No guest thread exists here, so the VU1 callback has to take FBRST from mainContext and leave
// its stop flags in that context's vpuStat.
TEST(RuntimeObject, Vu1RunTakesFbrstAndGivesStopFlagsToTheBootContextWithoutAThread) {
  PS2Runtime runtime;
  ASSERT_TRUE(runtime.memory().initialize(0x2000000));
  ASSERT_TRUE(runtime.syncCoreSubsystems());
  // NOP pairs: the first with the D bit, the second with the E bit.
  uint8_t* micro = runtime.memory().vu1Code();
  // In the upper word the D bit is bit 28 (0x10000000) and the E bit is bit 30 (0x40000000).
  storeMicro(micro, 0, 0x8000033Cu, 0x100002FFu);
  storeMicro(micro, 1, 0x8000033Cu, 0x400002FFu);
  // The pair after an E bit still executes before the program ends, so a plain pair has to follow
  // it.
  storeMicro(micro, 2, 0x8000033Cu, 0x000002FFu);

  runtime.mainContext.vpuStat = 0x1u;  // a bit that is not VU1's stop flags
  runtime.mainContext.fbrst = 1u << 10;  // D-bit stops enabled
  // The run stops at pair 0 on the D bit and sets bit 9 of vpuStat, giving 0x201; bit 0, which is
  // not VU1's, has to survive.
  runtime.memory().vu1RunCallback(0, 0, 0);
  EXPECT_EQ(runtime.vu1Unit.state.dEnable, 1);
  EXPECT_EQ(runtime.mainContext.vpuStat, 0x1u | (1u << 9));

  runtime.mainContext.fbrst = 0;
  // With FBRST at 0 the D bit no longer stops the run, which goes on to the E bit. The stop flag
  // of the run before is cleared again: 0x201 goes back to 0x1.
  runtime.memory().vu1RunCallback(0, 0, 0);
  EXPECT_EQ(runtime.vu1Unit.state.dEnable, 0);
  EXPECT_EQ(runtime.mainContext.vpuStat, 0x1u);
}

TEST(RuntimeObject, KernelWordsAreWrittenAndClearedAgainOnTheNextRun) {
  PS2Runtime runtime;
  ASSERT_TRUE(runtime.memory().initialize(0x2000000));
  uint8_t* rdram = runtime.memory().rdram();
  // The table is indexed by signed syscall number, 4 bytes each, from 0x11F80: -0x1A lands 0x68
  // bytes below the base, at 0x11F18, and 0x3C lands 0xF0 above it, at 0x12070.
  runtime.setSyscallOverride(rdram, -0x1A, 0x123450);
  runtime.setSyscallOverride(rdram, 0x3C, 0x200000);
  // By the same formula this entry would fall at 0x11F80 + 0x7C000 = 0x8DF80.
  runtime.setSyscallOverride(rdram, 0x1F000, 0x300000);  // past the kernel's words
  runtime.seedKernelWords();
  EXPECT_EQ(word(rdram, 0x2F0), 0x8001u);
  EXPECT_EQ(word(rdram, 0x2F8), 0x1F80u);
  EXPECT_EQ(word(rdram, 0x11F80 - 0x68), 0x123450u);
  EXPECT_EQ(word(rdram, 0x11F80 + 4 * 0x3C), 0x200000u);

  // A word the kernel wrote is cleared before the words are written again;
  // an override that is gone leaves nothing behind.
  storeWord(rdram, 0x2F0, 0xDEAD);
  runtime.setSyscallOverride(rdram, 0x3C, 0);
  runtime.seedKernelWords();
  EXPECT_EQ(word(rdram, 0x2F0), 0x8001u);
  EXPECT_EQ(word(rdram, 0x11F80 - 0x68), 0x123450u);

  runtime.mainContext.pc = 0x100008;
  // The boot stack starts 16 bytes below the end of the 32 MB block, 0x2000000 - 0x10 = 0x1FFFFF0.
  // The register snapshot takes its pc and sp from the prepared context, so pc has to be set
  // before this call.
  runtime.prepareBootContext();
  EXPECT_EQ(gprLow32(runtime.mainContext, ee_reg::kSp), 0x1FFFFF0u);
  EXPECT_EQ(gprLow32(runtime.mainContext, ee_reg::kA0), 0u);
  EXPECT_EQ(runtime.guestRegisterSnapshot.pc, 0x100008u);
  EXPECT_EQ(runtime.guestRegisterSnapshot.sp, 0x1FFFFF0u);
}

// The second argument of stage is the vertical-blank count. A call with the count of the last
// refresh returns None but still fills in the size of the staged picture, so a caller can rely on
// w and h every time.
TEST(RunLoop, TheStagedPictureIsTakenOncePerVerticalBlank) {
  PS2Runtime runtime;
  ASSERT_TRUE(runtime.memory().initialize(0x2000000));
  ASSERT_TRUE(runtime.syncCoreSubsystems());
  GsFrameStager stager;
  uint32_t w = 0, h = 0;
  // The circuits show nothing: black at 640 x 448.
  EXPECT_EQ(stager.stage(runtime.gsCore, 0, w, h), GsFrameStager::Upload::Black);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 448u);
  EXPECT_EQ(stager.stage(runtime.gsCore, 0, w, h), GsFrameStager::Upload::None);
  EXPECT_EQ(stager.refreshes(), 1u);

  // Circuit 1 at 512 x 448 over a frame buffer with one red pixel per row end.
  auto& gs = runtime.memory().gsPrivileged;
  using W = GsPrivilegedRegisters;
  // Bit 0 of PMODE switches read circuit 1 on; circuit 2 stays off.
  gs.words[W::PMODE] = 0x1;
  gs.words[W::DISPFB1] = 8ull << 9;  // FBW 8 (512 pixels), PSMCT32, FBP 0
  // The three fields hold their value less one: a MAGH of 4 divides by 5, 2559 stands for 2560
  // clocks and 447 for 448 lines.
  gs.words[W::DISPLAY1] = (4ull << 23) | (2559ull << 32) | (447ull << 44);  // MAGH 4: 2560 / 5 = 512
  // The registers have changed, but the count is still 0, so the new picture has to wait for the
  // next blank.
  EXPECT_EQ(stager.stage(runtime.gsCore, 0, w, h), GsFrameStager::Upload::None) << "no blank, no refresh";
  EXPECT_EQ(stager.stage(runtime.gsCore, 1, w, h), GsFrameStager::Upload::Picture);
  EXPECT_EQ(w, 512u);
  EXPECT_EQ(h, 448u);
  // The buffer is not cut to the picture: it holds 640 x 512 = 327680 pixels, while the picture
  // needs 512 x 448 = 229376.
  EXPECT_EQ(stager.buffer().size(), size_t(640) * 512);
  EXPECT_EQ(stager.stage(runtime.gsCore, 1, w, h), GsFrameStager::Upload::None);
  EXPECT_EQ(w, 512u);
  EXPECT_EQ(stager.refreshes(), 2u);
  // The black picture at blank 0 and the real one at blank 1 make two refreshes and two uploads;
  // the three calls that returned None count as neither.
  EXPECT_EQ(stager.uploads(), 2u);
}

// The schedule remembers its last shot, so the order of the due calls matters: each answer below
// depends on the calls before it. The file name carries the second asked about, padded to three
// digits.
TEST(RunLoop, ScreenshotTimes) {
  ScreenshotSchedule off(0), negative(-3);
  EXPECT_FALSE(off.enabled());
  EXPECT_FALSE(negative.enabled());
  ScreenshotSchedule every5(5);
  ASSERT_TRUE(every5.enabled());
  EXPECT_EQ(every5.due(0).value_or(""), "shot-t000.png");
  EXPECT_FALSE(every5.due(4));
  EXPECT_EQ(every5.due(5).value_or(""), "shot-t005.png");
  // Second 10 passed without a call, so the shot is taken late, at 11. The next one counts from
  // there, 11 + 5 = 16, which is why 15 gives nothing.
  EXPECT_EQ(every5.due(11).value_or(""), "shot-t011.png");
  EXPECT_FALSE(every5.due(15));
  EXPECT_EQ(every5.due(16).value_or(""), "shot-t016.png");
  // The whole value has to match, and an unset variable (null) does not ask for the frame clock.
  EXPECT_TRUE(frameClockRequested("frame"));
  EXPECT_FALSE(frameClockRequested("frames"));
  EXPECT_FALSE(frameClockRequested(nullptr));
}

TEST(StartupSwitches, PresenceAndWholeValues) {
  // Static, so that the lambda can use it without a capture and stays convertible to a plain
  // function pointer.
  static std::map<std::string, std::string> env;
  auto lookup = [](const char* name) -> const char* {
    auto it = env.find(name);
    // The pointer goes into the map's own string and holds only until env is assigned again.
    return it == env.end() ? nullptr : it->second.c_str();
  };
  env = {};
  StartupSwitches s = readStartupSwitches(lookup);
  EXPECT_FALSE(s.fpTrapEnabled);
  EXPECT_FALSE(s.frameStatsEnabled);
  EXPECT_EQ(s.vblankClockMode, 1);

  // Presence alone turns these switches on, so "0" and an empty value count as on too.
  // callCountsEnabled comes out true although no variable in this map is named after it. The clock
  // is the exception: its value is read.
  env = {{"BMQAC_FPTRAP", "0"}, {"BMQAC_FRAMESTATS", ""}, {"BMQAC_VBLANKCLOCK", "cycles"}, {"BMQAC_MOVIELOG", "0"}};
  s = readStartupSwitches(lookup);
  EXPECT_TRUE(s.fpTrapEnabled);
  EXPECT_TRUE(s.frameStatsEnabled);
  EXPECT_TRUE(s.callCountsEnabled);
  EXPECT_TRUE(s.movieLogEnabled);
  EXPECT_EQ(s.vblankClockMode, 0);
  // Only the exact text "cycles" selects mode 0; another case, a longer word or an empty value
  // leaves the default, 1.
  for (const char* value : {"Cycles", "cycles2", ""}) {
    env = {{"BMQAC_VBLANKCLOCK", value}};
    EXPECT_EQ(readStartupSwitches(lookup).vblankClockMode, 1) << value;
  }
}

// The start-up installs the native VU1 lookup before main, as no VU1C_NATIVE
// in this test's environment asks otherwise.
TEST(StartupSwitches, TheNativeVu1LookupIsInstalledBeforeMain) {
  ASSERT_EQ(std::getenv("VU1C_NATIVE"), nullptr);
  EXPECT_EQ(nativeLookup(), &installedNativeLookup);
}

TEST(ProgramEntry, BootHooksAndTheirSwitches) {
  EXPECT_TRUE(bootHookEnabled(nullptr));
  EXPECT_TRUE(bootHookEnabled(""));
  EXPECT_TRUE(bootHookEnabled("1"));
  EXPECT_FALSE(bootHookEnabled("0"));
  // A hook is on unless its value turns it off, and "0x" does so just as "0" does.
  EXPECT_FALSE(bootHookEnabled("0x"));

  std::vector<uint8_t> rdram(0x2000000, 0);
  const IdleSkipWords idle{0x5C8A90, 0x5C9788, 0x5D9A48};
  // The predicate holds while both counters are equal and the flag is 0. The steps below go
  // through 0/0, then 5/0 (false), 5/5 (true again) and 5/5 with the flag set (false).
  EXPECT_TRUE(idleSkipPredicate(rdram.data(), idle));
  storeWord(rdram.data(), idle.counterA, 5);
  EXPECT_FALSE(idleSkipPredicate(rdram.data(), idle));
  storeWord(rdram.data(), idle.counterB, 5);
  EXPECT_TRUE(idleSkipPredicate(rdram.data(), idle));
  storeWord(rdram.data(), idle.flag, 1);
  EXPECT_FALSE(idleSkipPredicate(rdram.data(), idle));

  EXPECT_FALSE(spinHintPredicate(rdram.data(), 0x5C8FC8));
  storeWord(rdram.data(), 0x5C8FC8, 0x80000000u);
  EXPECT_TRUE(spinHintPredicate(rdram.data(), 0x5C8FC8));
  setSpinHintBusyWord(0x5C8FC8);
  // The poll predicate takes no address: it reads the word last given to setSpinHintBusyWord,
  // which is shared state and outlives this test. Moving it on by 4 bytes finds a zero word, so
  // the answer turns false.
  EXPECT_TRUE(spinHintPollPredicate(rdram.data()));
  setSpinHintBusyWord(0x5C8FCC);
  EXPECT_FALSE(spinHintPollPredicate(rdram.data()));
}

// The hooks come only from the carried profile, each only with all of its
// data inside RDRAM.
TEST(ProgramEntry, BootHookSitesFollowTheProfile) {
  const GameProfileValue hooks[] = {{"idle-skip", 0x107C14}, {"spin-hint", 0x10E630}};
  const GameProfileValue data[] = {{"idle-skip-flag", 0x5C8A90},
                                   {"idle-skip-counter-a", 0x5C9788},
                                   {"idle-skip-counter-b", 0x5D9A48},
                                   {"spin-hint-busy", 0x5C8FC8}};
  // Both bad addresses sit at the edge of the 32 MB: a word at 0x1FFFFFE starts inside but ends at
  // 0x2000002, and one at 0x2000000 starts just past the end.
  const GameProfileValue outside[] = {{"idle-skip-flag", 0x1FFFFFE},
                                      {"idle-skip-counter-a", 0x5C9788},
                                      {"idle-skip-counter-b", 0x5D9A48},
                                      {"spin-hint-busy", 0x2000000}};
  // The tables keep pointers into the arrays passed in, not copies, so those arrays must outlive
  // the returned value.
  auto tables = [](std::span<const GameProfileValue> h, std::span<const GameProfileValue> d) {
    return GameProfileTables{.sourceName = "case.txt",
                             .hooks = h.data(),
                             .hookCount = uint32_t(h.size()),
                             .data = d.data(),
                             .dataCount = uint32_t(d.size())};
  };
  {
    SCOPED_TRACE("no profile: no hooks");
    const GameProfile none;
    const BootHookSites sites = bootHookSites(none);
    EXPECT_FALSE(sites.idleSkip);
    EXPECT_FALSE(sites.spinHint);
  }
  {
    SCOPED_TRACE("both hooks with their data");
    const GameProfileTables t = tables(hooks, data);
    // The GameProfile is a temporary that is gone after this statement, so the sites must not
    // depend on it any longer.
    const BootHookSites sites = bootHookSites(GameProfile(t));
    // Fatal on failure, because the lines below dereference both sites.
    ASSERT_TRUE(sites.idleSkip && sites.spinHint);
    EXPECT_EQ(sites.idleSkip->pc, 0x107C14u);
    EXPECT_EQ(sites.idleSkip->words.flag, 0x5C8A90u);
    EXPECT_EQ(sites.idleSkip->words.counterA, 0x5C9788u);
    EXPECT_EQ(sites.idleSkip->words.counterB, 0x5D9A48u);
    EXPECT_EQ(sites.spinHint->pc, 0x10E630u);
    EXPECT_EQ(sites.spinHint->busyWord, 0x5C8FC8u);
  }
  {
    SCOPED_TRACE("data without hooks");
    const GameProfileTables t = tables({}, data);
    const BootHookSites sites = bootHookSites(GameProfile(t));
    EXPECT_FALSE(sites.idleSkip);
    EXPECT_FALSE(sites.spinHint);
  }
  {
    SCOPED_TRACE("hooks without their data, or with words RDRAM cannot hold");
    using Values = std::span<const GameProfileValue>;
    // An empty table and one with words out of range must end alike: no site, and a message for
    // each hook.
    for (Values d : {Values{}, Values(outside)}) {
      const GameProfileTables t = tables(hooks, d);
      ::testing::internal::CaptureStderr();
      const BootHookSites sites = bootHookSites(GameProfile(t));
      // The capture spans just the one call, so the messages found belong to this row of data.
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_FALSE(sites.idleSkip);
      EXPECT_FALSE(sites.spinHint);
      EXPECT_NE(err.find("[boot-hooks] the carried profile (case.txt) names the idle-skip hook"), std::string::npos)
          << err;
      EXPECT_NE(err.find("'spin-hint-busy'; the hook is off"), std::string::npos) << err;
    }
  }
}

TEST(ProgramEntry, NativeIopDefaultAndDiscImageArgument) {
  unsetenv("KILN_NO_IOP");
  applyNativeIopDefault();
  // The default fills in only an unset variable: it becomes "1" here, while the "0" set below is
  // left as it is.
  EXPECT_STREQ(std::getenv("KILN_NO_IOP"), "1");
  setenv("KILN_NO_IOP", "0", 1);
  applyNativeIopDefault();
  EXPECT_STREQ(std::getenv("KILN_NO_IOP"), "0");

  char program[] = "bmqac", elf[] = "game.elf", disc[] = "disc.iso", empty[] = "";
  // Set before the cases with an argument, so that "disc.iso" shows the argument winning over the
  // variable.
  setenv("BMQAC_ISO", "other.iso", 1);
  char* withDisc[] = {program, elf, disc, nullptr};
  EXPECT_EQ(discImageArgument(3, withDisc).value_or(""), "disc.iso");
  char* emptyDisc[] = {program, elf, empty, nullptr};
  EXPECT_FALSE(discImageArgument(3, emptyDisc)) << "an empty argument wins over BMQAC_ISO";
  char* noDisc[] = {program, elf, nullptr};
  // With argc at 2 there is no disc argument, and only then is the variable used; an empty
  // variable, as below, means no disc.
  EXPECT_EQ(discImageArgument(2, noDisc).value_or(""), "other.iso");
  setenv("BMQAC_ISO", "", 1);
  EXPECT_FALSE(discImageArgument(2, noDisc));
}

TEST(FloatTraps, TwoReportsPerPcAndTheKindFromMxcsr) {
  FloatTrapReport report;
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  kiln::platform::FloatTrapEvent event;
  // 0x1F80 is the MXCSR default with all exceptions masked and no flag set; bit 0 is the
  // invalid-operation flag.
  event.mxcsr = 0x1F80u | 0x1u;
  // Every trap is counted but only the first two at a pc are printed: three calls give 3 traps and
  // 2 reports. The next pc has its own allowance, which makes the third report.
  for (int i = 0; i < 3; ++i) report.report(event, 0x100040, sink);
  EXPECT_EQ(report.reportsPrinted(), 2);
  EXPECT_EQ(report.trapsAt(0x100040), 3);
  report.report(event, 0, sink);
  EXPECT_EQ(report.reportsPrinted(), 3);
  // A stream that was just written has to be repositioned before it may be read.
  std::rewind(sink);
  char line[256];
  ASSERT_NE(std::fgets(line, sizeof line, sink), nullptr);
  EXPECT_NE(std::string(line).find("invalid (NaN) at guest pc 00100040 in "), std::string::npos) << line;
  std::fclose(sink);

  // Bit 2 is the divide-by-zero flag. With bits 0 and 2 both set (0x1F85) invalid wins, and with
  // no flag set the kind is the general "float trap".
  EXPECT_STREQ(FloatTrapReport::kindOf(0x1F84u), "divide by zero");
  EXPECT_STREQ(FloatTrapReport::kindOf(0x1F85u), "invalid (NaN)");
  EXPECT_STREQ(FloatTrapReport::kindOf(0x1F80u), "float trap");
}
