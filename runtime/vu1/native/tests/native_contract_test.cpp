// What every native program promises and how the run entries use it: no
// entry touches nothing, an end restores vf0, vi0 and the caller's MXCSR,
// the branch limit, both instruction-set paths agree bit for bit, the
// entries' conditions for entering native code and the no-entry report.

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>

#include "native_vu1_lookup.h"
#include "native_vu1_rig.h"
#include "vu1_native_run.h"

namespace {

using namespace native_vu1_test;

// A caller's MXCSR the programs must give back: round up, all exceptions
// masked, flush to zero.
constexpr unsigned kCallerMxcsr = 0x1F80u | 0x4000u | 0x8000u;

class MxcsrScope {
 public:
  explicit MxcsrScope(unsigned value) : saved_(_mm_getcsr()) { _mm_setcsr(value); }
  ~MxcsrScope() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

NativeVu1Program programOf(NativeVu1Rig& rig) { return findNativeVu1Program(rig.code().data(), kMemoryBytes); }

TEST(NativeContract, AnAddressThatIsNoEntryTouchesNothing) {
  NativeVu1Rig rig;
  ASSERT_TRUE(rig.loadProgram("upper_arith"));
  rig.seed(3);
  const NativeVu1Program program = programOf(rig);
  ASSERT_NE(program, nullptr);
  Vu1State state = rig.state();
  const Vu1State before = state;
  const std::vector<uint8_t> dataBefore(rig.data(), rig.data() + kMemoryBytes);
  NativeVu1Handover& handover = nativeVu1ThreadState().handover;
  std::memset(&handover, 0x5A, sizeof handover);
  const NativeVu1Handover handoverBefore = handover;
  unsigned mxcsr = 0;
  int32_t result = -1;
  {
    MxcsrScope caller(kCallerMxcsr);
    result = program(&state, rig.data(), 0x0008, nullptr);
    mxcsr = _mm_getcsr();
  }
  EXPECT_EQ(result, kNativeVu1NoEntry);
  EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
  EXPECT_EQ(std::memcmp(rig.data(), dataBefore.data(), kMemoryBytes), 0);
  EXPECT_EQ(std::memcmp(&handover, &handoverBefore, sizeof handover), 0);
  EXPECT_EQ(mxcsr, kCallerMxcsr);
}

TEST(NativeContract, AnEndedRunLeavesVf0Vi0AndTheCallersMxcsr) {
  NativeVu1Rig rig;
  ASSERT_TRUE(rig.loadProgram("lower_int"));
  rig.seed(4);
  const NativeVu1Program program = programOf(rig);
  ASSERT_NE(program, nullptr);
  Vu1State state = rig.state();
  const float junk[4] = {5, 6, 7, 8};
  std::memcpy(state.vf[0], junk, 16);
  state.vi[0] = 1234;
  state.TPC = 0;
  KickTarget target{rig.data(), kMemoryBytes, nullptr, nullptr};
  const KickSink sink{&target, &vu1NativeKick};
  unsigned mxcsr = 0;
  int32_t result = -1;
  {
    MxcsrScope caller(kCallerMxcsr);
    result = program(&state, rig.data(), 0, &sink);
    mxcsr = _mm_getcsr();
  }
  EXPECT_EQ(result, kNativeVu1Ended);
  EXPECT_EQ(mxcsr, kCallerMxcsr);
  const float vf0[4] = {0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(state.vf[0], vf0, 16), 0);
  EXPECT_EQ(state.vi[0], 0);
}

// 1000 + 1000 x 19999 = 20,000,000 branches end natively; one more in the
// prologue makes the last outer branch the 20,000,001st: the program stops
// with TPC at it, and the interpreter takes the branch and its delay slot in
// the same start.
TEST(NativeContract, TheBranchLimitStopsBeforeTheBranchThatWouldPassIt) {
  constexpr uint32_t kLastBranch = 0x58;
  for (const int32_t prologue : {1000, 1001}) {
    SCOPED_TRACE(prologue);
    NativeVu1Rig rig;
    ASSERT_TRUE(rig.loadProgram("limit_branches"));
    const NativeVu1Program program = programOf(rig);
    ASSERT_NE(program, nullptr);
    Vu1State state = rig.state();
    state.vi[1] = 1000;
    state.vi[2] = 19998;
    state.vi[4] = prologue;
    state.vi[5] = 7;
    const Vu1State start = state;
    state.TPC = 0;
    const int32_t result = program(&state, rig.data(), 0, nullptr);
    if (prologue == 1000) {
      EXPECT_EQ(result, kNativeVu1Ended);
      EXPECT_EQ(state.vi[1], 0);
      EXPECT_EQ(state.vi[5], 7 + 1000);
      EXPECT_EQ(state.TPC, 0x78u);
      continue;
    }
    EXPECT_EQ(result, kNativeVu1Bailed);
    EXPECT_EQ(state.TPC, kLastBranch);
    EXPECT_EQ(state.vi[1], 0);
    EXPECT_EQ(state.vi[5], 7 + 999);

    rig.state() = start;
    ScopedNativeSwitches on(true, false);
    rig.start(0);
    EXPECT_EQ(rig.stats().nativeCounts().bailed, 1u);
    EXPECT_EQ(rig.stats().counters.runsEnded.load(), 1u);
    EXPECT_EQ(rig.state().vi[1], 0);
    EXPECT_EQ(rig.state().vi[5], 7 + 1000);
    EXPECT_EQ(rig.state().TPC, 0x78u);
    EXPECT_FALSE(rig.unit().halted);
  }
}

TEST(NativeContract, BothInstructionSetPathsGiveTheSameBits) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA here";
  const NativeVu1Table& table = registeredNativeVu1Table();
  ASSERT_GT(table.count, 0u);
  for (uint32_t p = 0; p < table.count; ++p) {
    const NativeVu1ProgramInfo& info = table.info[p];
    if (std::string(info.name).rfind("limit_", 0) == 0) continue;
    for (uint32_t e = 0; e < info.entryCount; ++e) {
      for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(::testing::Message() << info.name << " entry " << info.entries[e] << " seed " << seed);
        NativeVu1Rig rig;
        ASSERT_TRUE(rig.loadProgram(info.name));
        rig.seed(seed);
        Vu1State states[2] = {rig.state(), rig.state()};
        std::vector<uint8_t> data[2] = {{rig.data(), rig.data() + kMemoryBytes}, {rig.data(), rig.data() + kMemoryBytes}};
        std::vector<uint8_t> packets[2];
        int32_t results[2];
        const NativeVu1Program paths[2] = {info.avx2Path, info.ssePath};
        for (int i = 0; i < 2; ++i) {
          KickTarget target{data[i].data(), kMemoryBytes, nullptr, &packets[i]};
          const KickSink sink{&target, &vu1NativeKick};
          results[i] = paths[i](&states[i], data[i].data(), info.entries[e], &sink);
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_NE(results[0], kNativeVu1NoEntry);
        EXPECT_EQ(std::memcmp(&states[0], &states[1], sizeof(Vu1State)), 0);
        EXPECT_EQ(data[0], data[1]);
        EXPECT_EQ(packets[0], packets[1]);
      }
    }
  }
}

TEST(NativeContract, ANativeRunThatEndsCountsAsEndedWhateverTheBudget) {
  NativeVu1Rig rig;
  ASSERT_TRUE(rig.loadProgram("transform"));
  rig.seed(5);
  ScopedNativeSwitches on(true, false);
  rig.start(0, 1);
  EXPECT_EQ(rig.stats().nativeCounts().ended, 1u);
  EXPECT_EQ(rig.stats().counters.runsEnded.load(), 1u);
  EXPECT_EQ(rig.stats().counters.runsCutOff.load(), 0u);
  EXPECT_FALSE(rig.packets.empty());
}

TEST(NativeContract, AStartAddressIsMaskedToMicroMemory) {
  NativeVu1Rig rig, reference;
  ASSERT_TRUE(rig.loadProgram("multi_entry"));
  ASSERT_TRUE(reference.loadProgram("multi_entry"));
  const NativeVu1ProgramInfo* info = programInfo("multi_entry");
  ASSERT_NE(info, nullptr);
  ASSERT_GT(info->entryCount, 1u);
  rig.seed(2);
  reference.seed(2);
  ScopedNativeSwitches on(true, false);
  rig.start(0x4000 + info->entries[1]);
  reference.start(info->entries[1]);
  EXPECT_EQ(rig.stats().nativeCounts().ended, 1u);
  EXPECT_EQ(std::memcmp(&rig.state(), &reference.state(), sizeof(Vu1State)), 0);
  EXPECT_EQ(std::memcmp(rig.data(), reference.data(), kMemoryBytes), 0);
}

// A run cut off in a delay slot resumes in the interpreter, which executes
// the delay slot once; so does one cut off with a pipeline record pending.
TEST(NativeContract, ContinuingInADelaySlotOrWithRecordsInFlightInterprets) {
  // lower_int's loop: a budget that ends in the delay slot of its first branch.
  for (uint64_t budget = 1; budget < 200; ++budget) {
    NativeVu1Rig rig, reference;
    for (NativeVu1Rig* r : {&rig, &reference}) {
      ASSERT_TRUE(r->loadProgram("lower_int"));
      r->seed(1);
    }
    {
      ScopedNativeSwitches off(false, false);
      rig.start(0, budget);
      reference.start(0, budget);
    }
    const bool inDelaySlot = rig.state().branchPending != 0;
    const bool recordsPending = !vu1PipelinesClean(rig.unit());
    if (!inDelaySlot && !recordsPending) continue;
    SCOPED_TRACE(::testing::Message() << "budget " << budget << (inDelaySlot ? " in a delay slot" : " records pending"));
    const NativeRunCounts before = rig.stats().nativeCounts();
    {
      ScopedNativeSwitches on(true, false);
      rig.resume();
    }
    {
      ScopedNativeSwitches off(false, false);
      reference.resume();
    }
    const NativeRunCounts after = rig.stats().nativeCounts();
    EXPECT_EQ(after.ended + after.bailed + after.unknown, before.ended + before.bailed + before.unknown);
    EXPECT_EQ(std::memcmp(&rig.state(), &reference.state(), sizeof(Vu1State)), 0);
    EXPECT_EQ(std::memcmp(rig.data(), reference.data(), kMemoryBytes), 0);
  }
}

// MSCNT after a program's end, its pipelines drained, runs the next program
// of the image natively.
TEST(NativeContract, ContinuingWithCleanPipelinesRunsNatively) {
  NativeVu1Rig rig, reference;
  for (NativeVu1Rig* r : {&rig, &reference}) {
    ASSERT_TRUE(r->loadProgram("multi_entry"));
    r->seed(6);
  }
  {
    ScopedNativeSwitches off(false, false);
    rig.start(0);
    reference.start(0);
  }
  ASSERT_TRUE(vu1PipelinesClean(rig.unit()));
  const NativeVu1ProgramInfo* info = programInfo("multi_entry");
  ASSERT_NE(info, nullptr);
  ASSERT_GT(info->entryCount, 1u);
  ASSERT_EQ(rig.state().TPC, info->entries[1]);
  {
    ScopedNativeSwitches on(true, false);
    rig.resume();
  }
  {
    ScopedNativeSwitches off(false, false);
    reference.resume();
  }
  EXPECT_EQ(rig.stats().nativeCounts().ended, 1u);
  rig.state().cycle = reference.state().cycle;
  EXPECT_EQ(std::memcmp(&rig.state(), &reference.state(), sizeof(Vu1State)), 0);
  EXPECT_EQ(std::memcmp(rig.data(), reference.data(), kMemoryBytes), 0);
}

// Once per (address, program) and entry path, the interpreter running the
// whole program each time.
TEST(NativeContract, NoEntryIsReportedOncePerAddressAndEntryPath) {
  NativeVu1Rig rig;
  ASSERT_TRUE(rig.loadProgram("random_imm"));
  ScopedNativeSwitches on(true, false);
  const uint32_t address = 0x3F00;  // zeros: no entry, and no other test starts here
  ::testing::internal::CaptureStderr();
  // Short budgets: the interpreter stays in the zeros after the address.
  rig.start(address, 8);
  rig.start(address, 8);
  rig.state().TPC = address;
  rig.resume(8);
  rig.state().TPC = address;
  rig.resume(8);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line = "[vu1c] native program has no entry at 0x3F00: interpreter runs it\n";
  size_t count = 0;
  for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << err;
  EXPECT_EQ(rig.stats().nativeCounts().ended + rig.stats().nativeCounts().bailed, 0u);
}

}  // namespace
