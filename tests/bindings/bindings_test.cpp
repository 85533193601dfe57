// Bound guest functions as generated code runs them: the wrapper's return
// through ra for JAL and J, the handler convention for results, the handler
// that changes nothing, shared wrappers, the report stubs, merged bodies,
// the compact form of a very long function, and the refusal of an
// executable the code was not generated from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ee_program.h"
#include "eegen/elf_reader.h"
#include "game_profile.h"
#include "guest_runner.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"
#include "unimplemented_report.h"

namespace bind_test {

// What the handler bound to probe_handler saw.
struct ProbeRecord {
  // Tests check this count first, since the zeros below could otherwise pass for recorded values.
  int calls = 0;
  uint32_t pc = 0;
  uint32_t ra = 0;
  uint32_t s0 = 0;
};
// A handler is a plain function without a state argument, so its record has to be global. SetUp
// clears it before each test of the fixture.
ProbeRecord probe;

// Takes its snapshot before it writes a result, so the record shows the state the wrapper handed
// over. The result 0x77 goes to v0, register 2, with the upper 64 bits zero. It leaves pc alone,
// because the wrapper has already set it to the return address.
void recordCall(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  ++probe.calls;
  probe.pc = ctx->pc;
  probe.ra = static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[31]));
  probe.s0 = static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[16]));
  ctx->gpr[2] = _mm_set_epi64x(0, 0x77);
}

}  // namespace bind_test

namespace {

constexpr int kV0 = 2, kV1 = 3, kA0 = 4, kS0 = 16, kS1 = 17, kSp = 29, kRa = 31;

uint64_t reg(const R5900Context& c, int n) { return static_cast<uint64_t>(_mm_cvtsi128_si64(c.gpr[n])); }
// The intrinsic reads only the low 64 bits, so the upper half is first moved down.
uint64_t regHigh(const R5900Context& c, int n) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(c.gpr[n], c.gpr[n])));
}
// Clears the upper 64 bits of the register, so a test that needs them set must write the register
// directly.
void setReg(R5900Context& c, int n, uint64_t v) { c.gpr[n] = _mm_set_epi64x(0, static_cast<int64_t>(v)); }

// A file that cannot be opened gives empty text, and the searches in it then fail.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BoundCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works with a program
    // that did not load.
    ASSERT_TRUE(kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF));
    // The runtime runs the program; this second reading of the file serves to find addresses by
    // symbol name.
    elf = std::make_unique<eegen::ElfImage>(eegen::ElfImage::load(KILN_GUEST_ELF));
    // A fresh context has ra = 0, the address at which runFrom stops by default.
    ctx = R5900Context{};
    setReg(ctx, kSp, 0x1FFFF00);
    bind_test::probe = {};
  }

  uint32_t symbol(const std::string& name) const {
    for (const eegen::ElfSymbol& s : elf->symbols()) {
      if (s.name == name) return s.value;
    }
    ADD_FAILURE() << "no symbol " << name;
    return 0;
  }

  // Runs from pc until the pc reaches stopPc (0: the entered function has
  // returned to ra = 0).
  kiln_test::GuestRunResult runFrom(uint32_t pc, uint32_t stopPc = 0) {
    ScriptedScheduler never = ScriptedScheduler::alwaysFalse();
    kiln_test::GuestRunner runner(runtime, never);
    ctx.pc = pc;
    return runner.run(ctx, 100000, stopPc);
  }

  // One entry through the table, as the dispatcher makes it for a call that
  // has set ra.
  void callThroughTable(uint32_t target, uint32_t returnAddress) {
    setReg(ctx, kRa, returnAddress);
    ctx.pc = target;
    ASSERT_TRUE(runtime.hasFunction(target));
    runtime.lookupFunction(target)(runtime.memory().rdram(), &ctx, &runtime);
  }

  PS2Runtime runtime;
  std::unique_ptr<eegen::ElfImage> elf;
  R5900Context ctx;
};

TEST_F(BoundCalls, JalReachesTheHandlerWithPcAtTheReturnAddressAndGoesOnAfterTheSlot) {
  const uint32_t caller = symbol("jal_to_probe");
  const kiln_test::GuestRunResult r = runFrom(caller);
  ASSERT_TRUE(r.returned) << r.describe();
  ASSERT_EQ(bind_test::probe.calls, 1);
  // jal at caller + 8, its slot at + 12: the call returns to + 16.
  EXPECT_EQ(bind_test::probe.pc, caller + 16);
  // Both values agree because the wrapper copies ra to pc before it calls the handler.
  EXPECT_EQ(bind_test::probe.ra, caller + 16);
  // The slot loads 7 into s0; a call made before the slot would have recorded something else.
  EXPECT_EQ(bind_test::probe.s0, 7u) << "the delay slot ran before the call";
  EXPECT_EQ(reg(ctx, kS1), 0x55u) << "the caller went on after the delay slot";
  EXPECT_EQ(reg(ctx, kV0), 0x77u);
  EXPECT_EQ(reg(ctx, kSp), 0x1FFFF00u);
}

TEST_F(BoundCalls, JumpReachesTheHandlerWithTheJumpersReturnAddress) {
  // The path is the JAL in the outer function, then tail_call_probe, then its J to the bound
  // function. A J does not write ra, so the handler must return past tail_call_probe to outer +
  // 16.
  const uint32_t outer = symbol("jal_to_tail_caller");
  const kiln_test::GuestRunResult r = runFrom(outer);
  ASSERT_TRUE(r.returned) << r.describe();
  ASSERT_EQ(bind_test::probe.calls, 1);
  // The J in tail_call_probe keeps the ra of the JAL at outer + 8.
  EXPECT_EQ(bind_test::probe.pc, outer + 16);
  EXPECT_EQ(bind_test::probe.ra, outer + 16);
  EXPECT_EQ(bind_test::probe.s0, 9u);
  EXPECT_EQ(reg(ctx, kS1), 0x66u) << "the handler returned to the caller of the function that made the J";
}

TEST_F(BoundCalls, AResultIsAWhole128BitRegisterWithTheUpperHalfZero) {
  // All bits are set beforehand, so a handler that wrote only the low 64 bits would leave ones in
  // the upper half.
  ctx.gpr[kV0] = _mm_set_epi64x(-1, -1);
  callThroughTable(symbol("answer_one"), 0x00123450);
  EXPECT_EQ(ctx.pc, 0x00123450u);
  EXPECT_EQ(reg(ctx, kV0), 1u);
  EXPECT_EQ(regHigh(ctx, kV0), 0u);
}

TEST_F(BoundCalls, IgnoreCallChangesNothingButThePc) {
  // Every byte of the context a pattern of its own, ra a plausible address.
  auto* bytes = reinterpret_cast<unsigned char*>(&ctx);
  // The factor 37 is odd, so the pattern repeats only after 256 bytes and neighbouring bytes
  // differ: 11, 48, 85 and so on. A register moved or cleared would show.
  for (size_t i = 0; i < sizeof ctx; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  // Only the low 32 bits may reach pc, which gives 0x00234568; the rest of the register is filler
  // that has to survive.
  ctx.gpr[kRa] = _mm_set_epi64x(0x0123456789ABCDEFll, 0x7766554400234568ll);
  const uint32_t target = symbol("ignored_call");
  ctx.pc = target;
  R5900Context before;
  // A byte copy takes padding along too, which an assignment need not do and the comparison below
  // needs.
  std::memcpy(&before, &ctx, sizeof ctx);
  // callThroughTable would overwrite ra, so the call is made directly.
  runtime.lookupFunction(target)(runtime.memory().rdram(), &ctx, &runtime);
  EXPECT_EQ(ctx.pc, 0x00234568u);
  // The one permitted change is undone here, so the comparison can cover the whole context.
  ctx.pc = before.pc;
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0) << "a register changed";
}

TEST_F(BoundCalls, FunctionsBoundToOneHandlerShareOneHostFunction) {
  // Sharing shows as equal function pointers in the table. answer_one has another handler and must
  // therefore differ.
  const RecompiledFunction a = runtime.lookupFunction(symbol("answer_zero_a"));
  EXPECT_EQ(runtime.lookupFunction(symbol("answer_zero_b")), a);
  EXPECT_EQ(runtime.lookupFunction(symbol("answer_zero_c")), a);
  EXPECT_NE(runtime.lookupFunction(symbol("answer_one")), a);
  const std::string manifest = readText(KILN_GUEST_MANIFEST);
  EXPECT_NE(manifest.find("wrappers 6 "), std::string::npos) << "eight bindings, six handlers";
  // A nonzero value in both halves shows that the shared wrapper really writes the zero.
  ctx.gpr[kV0] = _mm_set_epi64x(5, 5);
  callThroughTable(symbol("answer_zero_b"), 0x00100000);
  EXPECT_EQ(reg(ctx, kV0), 0u);
  EXPECT_EQ(regHigh(ctx, kV0), 0u);
}

TEST_F(BoundCalls, ACallOfAReportStubReachesTheReportWithItsName) {
  ::testing::internal::CaptureStderr();
  std::string what;
  try {
    // The report throws out of the run. If it did not, the text would stay empty and the first
    // check below would fail.
    runFrom(symbol("call_rpc_get_fpacket"));
  } catch (const std::runtime_error& e) {
    what = e.what();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(what, "Unimplemented PS2 stub called: sceRpcGetFPacket");
  // The exact count holds because no other test here calls this name.
  EXPECT_EQ(unimplementedStubReport().callCount("sceRpcGetFPacket"), 1);
  EXPECT_NE(err.find("name=sceRpcGetFPacket PC=0x"), std::string::npos) << err;
  EXPECT_NE(err.find("$a0=0x1234"), std::string::npos) << "the delay slot's argument reached the report: " << err;
}

TEST_F(BoundCalls, AReportEntryOfTheListReportsItsName) {
  std::string what;
  try {
    // Entered directly at the bound address, with a known ra, so that pc can be checked after the
    // exception has left the wrapper.
    callThroughTable(symbol("reported_by_name"), 0x00100000);
  } catch (const std::runtime_error& e) {
    what = e.what();
  }
  EXPECT_EQ(what, "Unimplemented PS2 stub called: sceSifCmdIntrHdlr");
  EXPECT_EQ(ctx.pc, 0x00100000u) << "the wrapper set pc before the report";
  EXPECT_EQ(unimplementedStubReport().callCount("sceSifCmdIntrHdlr"), 1);
}

TEST_F(BoundCalls, IdenticalRoutinesBecomeOneHostFunction) {
  const uint32_t twins[] = {symbol("twin_a"), symbol("twin_b"), symbol("twin_c")};
  const RecompiledFunction host = runtime.lookupFunction(twins[0]);
  EXPECT_EQ(runtime.lookupFunction(twins[1]), host);
  EXPECT_EQ(runtime.lookupFunction(twins[2]), host);
  EXPECT_NE(runtime.lookupFunction(symbol("twins_common")), host);
  const ee_gen::GeneratedProgram& gp = ee_gen::generatedProgram();
  int described = 0;
  // The comparison adds 1 for each description whose host function is the shared one.
  for (uint32_t i = 0; i < gp.functionCount; ++i) described += gp.functions[i].host == host;
  EXPECT_EQ(described, 3) << "each twin keeps its own description, with the shared body";
  const std::string manifest = readText(KILN_GUEST_MANIFEST);
  char merged[64];
  // The first twin keeps the body and the two others name its address, hence the two matches
  // expected below.
  std::snprintf(merged, sizeof merged, "merged-into 0x%08X", twins[0]);
  size_t count = 0;
  // Each search starts one character after the last hit, until none is left.
  for (size_t at = manifest.find(merged); at != std::string::npos; at = manifest.find(merged, at + 1)) ++count;
  EXPECT_EQ(count, 2u);
  // Each still runs as itself: v0 = 1 and on to the common address.
  const uint32_t common = symbol("twins_common");
  for (uint32_t t : twins) {
    // Cleared for each twin, so that the 1 below comes from this run and not from the one before.
    setReg(ctx, kV0, 0);
    const kiln_test::GuestRunResult r = runFrom(t, common);
    ASSERT_TRUE(r.returned) << r.describe();
    EXPECT_EQ(reg(ctx, kV0), 1u);
  }
}

TEST_F(BoundCalls, AThirtyThousandInstructionFunctionRunsInTheCompactForm) {
  const std::string manifest = readText(KILN_GUEST_MANIFEST);
  const uint32_t f = symbol("long_function");
  char line[64];
  // The second address is the end, just past the last instruction: 30,004 words of 4 bytes are
  // 120,016 bytes.
  std::snprintf(line, sizeof line, "function 0x%08X 0x%08X ", f, f + 30004 * 4);
  const size_t at = manifest.find(line);
  ASSERT_NE(at, std::string::npos) << "no function of 30,004 instructions at the symbol";
  // The search is cut to the function's own line, so that the mark on another function cannot
  // satisfy it.
  EXPECT_NE(manifest.substr(at, manifest.find('\n', at) - at).find(" huge"), std::string::npos);

  // Computes on the host what the guest should produce, with 32-bit wraparound. The first three
  // rounds give t0 = 7, 14, 21, then t1 = 7, 9, 28 and v0 = 7, 16, 44.
  uint32_t t0 = 0, t1 = 0, v0 = 0;
  for (int k = 0; k < 6000; ++k) {
    t0 += 7;
    t1 ^= t0;
    v0 += t1;
  }
  // After the last round the guest's result includes t1 once more.
  v0 += t1;
  // The function stores through a0, and the word is read back from this address below.
  setReg(ctx, kA0, 0x00300000);
  const kiln_test::GuestRunResult r = runFrom(f);
  ASSERT_TRUE(r.returned) << r.describe();
  // A 32-bit result stands sign-extended in the 64-bit register, so a sum with bit 31 set has ones
  // above it.
  EXPECT_EQ(reg(ctx, kV0), static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v0))));
  EXPECT_EQ(reg(ctx, 5), 6000u);
  uint32_t stored = 0;
  std::memcpy(&stored, runtime.memory().rdram() + 0x300000, 4);
  EXPECT_EQ(stored, t1);
}

// ---- the executable the code was generated from --------------------------------------

namespace fs = std::filesystem;

// Tests that use this directory remove it when they finish, so each call creates it again if
// needed.
fs::path scratchDir() {
  const fs::path d = fs::temp_directory_path() / ("bindings_identity_" + std::to_string(getpid()));
  fs::create_directories(d);
  return d;
}

TEST(GeneratedIdentity, TheTableCarriesTheExecutablesIdentity) {
  const ee_gen::GeneratedProgram& gp = ee_gen::generatedProgram();
  const GeneratedIdentity& id = processGeneratedIdentity();
  ASSERT_TRUE(id.attached());
  EXPECT_STREQ(id.fileName(), gp.elfFileName);
  EXPECT_EQ(id.entry(), gp.elfEntry);
  EXPECT_EQ(id.crc32(), gp.elfCrc32);
  // The identity carries the file name alone, without the directory of the build.
  EXPECT_EQ(std::string(id.fileName()), fs::path(KILN_GUEST_ELF).filename().string());
}

// The binding list's profile lines travel with the generated code: the
// process carries them from static initialisation on, a runtime takes its
// return range from them, and a second profile is refused.
TEST_F(BoundCalls, TheProcessCarriesTheBindingListsProfile) {
  const GameProfile& carried = gameProfile();
  ASSERT_TRUE(carried.attached());
  EXPECT_STREQ(carried.sourceName(), "bindings.txt");
  ASSERT_TRUE(carried.returnRange());
  EXPECT_EQ(carried.returnRange()->low, 0x100000u);
  EXPECT_EQ(carried.returnRange()->high, 0x1FFFFFFu);
  EXPECT_EQ(carried.hook("probe-site"), 0x100040u);
  EXPECT_EQ(carried.dataValue("probe-record"), 0x200000u);
  // A name the profile does not have gives no value rather than zero.
  EXPECT_FALSE(carried.dataValue("spin-hint-busy"));
  std::vector<uint32_t> zeros = {symbol("answer_zero_a"), symbol("answer_zero_b"), symbol("answer_zero_c")};
  // The addresses are expected in ascending order, which need not be the order of the symbols'
  // names.
  std::sort(zeros.begin(), zeros.end());
  EXPECT_EQ(carried.addressesOf("ps2_stubs::returnZero"), zeros);
  bool reportSeen = false;
  for (const GameProfileBinding& b : carried.bindings()) {
    if (b.address != symbol("reported_by_name")) continue;
    // Without this flag the loop would pass even if no binding had the address.
    reportSeen = true;
    EXPECT_STREQ(b.handler, "");
    EXPECT_STREQ(b.reportName, "sceSifCmdIntrHdlr");
  }
  EXPECT_TRUE(reportSeen);

  // Nothing in the fixture sets these bounds, so they can only come from the profile.
  EXPECT_EQ(runtime.plausibleReturnLow(), 0x100000u);
  EXPECT_EQ(runtime.plausibleReturnHigh(), 0x1FFFFFFu);

  // Static storage keeps the tables alive beyond this test, whatever the registration holds on to.
  static constexpr GameProfileTables other{.sourceName = "other.txt"};
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ee_runtime::registerGameProfile(other));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("refusing the profile of other.txt"), std::string::npos);
  // The refusal has to leave the first profile in place.
  EXPECT_STREQ(gameProfile().sourceName(), "bindings.txt");
}

// A runtime with memory, as the loader needs it.
struct LoadedRuntime {
  // EXPECT is used because ASSERT returns from the function, which does not compile in a
  // constructor.
  LoadedRuntime() { EXPECT_TRUE(runtime.memory().initialize(kRdramSize)); }
  PS2Runtime runtime;
};

TEST(GeneratedIdentity, AnotherExecutableIsRefused) {
  // With the variable set, the loader would only warn, and the refusal could not be observed.
  ASSERT_EQ(std::getenv("BMQAC_ANYELF"), nullptr);
  LoadedRuntime loaded;
  PS2Runtime& runtime = loaded.runtime;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(runtime.loadELF(KILN_OTHER_ELF));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Refusing bindings_library_program.elf (entry 0x"), std::string::npos) << err;
  EXPECT_NE(err.find("generated from bindings_calls_test_guest.elf"), std::string::npos) << err;
  EXPECT_NE(err.find("BMQAC_ANYELF"), std::string::npos) << err;
  uint32_t word = 0;
  // The refusal must come before anything is copied to guest memory, so this word has to be still
  // zero.
  std::memcpy(&word, runtime.memory().rdram() + 0x100000, 4);
  EXPECT_EQ(word, 0u) << "the refused executable was loaded all the same";
}

TEST(GeneratedIdentity, AChangedCopyUnderTheSameNameIsRefused) {
  // The copy keeps its file name, so only the contents can give it away.
  const fs::path copy = scratchDir() / fs::path(KILN_GUEST_ELF).filename();
  fs::copy_file(KILN_GUEST_ELF, copy, fs::copy_options::overwrite_existing);
  {
    // One byte of the section-name table: nothing the loader reads changes.
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites the last byte in place: opening for both reading and writing does not truncate,
    // so the size stays the same. The stream closes at the end of the block, before the loader
    // reads the copy.
    f.seekp(-1, std::ios::end);
    f.put('\x5A');
  }
  LoadedRuntime loaded;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(loaded.runtime.loadELF(copy.string()));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Refusing"), std::string::npos);
  fs::remove_all(copy.parent_path());
}

TEST(GeneratedIdentity, TheSameExecutableElsewhereAndInAnotherCaseLoads) {
  const std::string name = fs::path(KILN_GUEST_ELF).filename().string();
  std::string upper = name;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const fs::path copy = scratchDir() / upper;
  fs::copy_file(KILN_GUEST_ELF, copy, fs::copy_options::overwrite_existing);
  LoadedRuntime loaded;
  // Neither the directory nor the letter case of the name counts, while the contents are unchanged
  // and still match.
  EXPECT_TRUE(loaded.runtime.loadELF(copy.string()));
  fs::remove_all(copy.parent_path());
}

TEST(GeneratedIdentity, TheDeveloperSwitchLetsAnotherExecutableRun) {
  // The environment belongs to the whole process, so the variable is removed at the end; otherwise
  // later tests would see a warning in place of a refusal.
  ASSERT_EQ(setenv("BMQAC_ANYELF", "1", 1), 0);
  LoadedRuntime loaded;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(loaded.runtime.loadELF(KILN_OTHER_ELF));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: running bindings_library_program.elf"), std::string::npos) << err;
  unsetenv("BMQAC_ANYELF");
}

TEST(GeneratedIdentity, WithoutAnIdentityEveryExecutableLoads) {
  // A default identity is attached to no executable, so there is nothing to compare with.
  const GeneratedIdentity none;
  LoadedRuntime loaded;
  // This must come before loadELF, which makes the check.
  loaded.runtime.useGeneratedIdentity(none);
  EXPECT_TRUE(loaded.runtime.loadELF(KILN_OTHER_ELF));
}

}  // namespace
