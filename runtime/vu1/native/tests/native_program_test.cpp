// The generated native programs of the test microprograms against the
// interpreter, for every program, entry and seeded input:
//   - programs that end: the check mode compares each native run with the
//     interpreter's run of the same start and finds no difference;
//   - runs that stop early (an enabled D bit before the end, and the bail_
//     programs): the run handed over to the interpreter ends in exactly the
//     state, cycle count, data memory and packets of a run with native
//     programs off.
// The same tests run once more with the SSE4.1 path forced
// (KILN_VU1_NATIVE_SSE=1).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "native_vu1_rig.h"
#include "vu1_native_check.h"

namespace {

using namespace native_vu1_test;

constexpr uint32_t kSeeds = 8;

// bail_ programs stop early by design; limit_ programs run too long for an
// interpreted twin and have tests of their own.
bool hasPrefix(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }

std::vector<std::string> programsWhere(bool bail) {
  std::vector<std::string> names;
  for (const std::string& name : tableProgramNames()) {
    if (hasPrefix(name, "limit_")) continue;
    if (hasPrefix(name, "bail_") == bail) names.push_back(name);
  }
  return names;
}

std::string describe(NativeVu1Rig& native, NativeVu1Rig& interp) {
  std::string text = vu1DescribeDifferences(native.state(), interp.state(), native.data(), interp.data(),
                                            kMemoryBytes, native.kicked(), interp.kicked());
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&native.state());
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&interp.state());
  size_t first = 0;
  while (first < sizeof(Vu1State) && a[first] == b[first]) ++first;
  char line[320];
  std::snprintf(line, sizeof line, " first differing byte %zu; status %x/%x P %08x/%08x R %08x/%08x cycle %llu/%llu", first, native.state().status,
                interp.state().status, vuBits(native.state().P), vuBits(interp.state().P), native.state().R,
                interp.state().R, static_cast<unsigned long long>(native.unit().cycle),
                static_cast<unsigned long long>(interp.unit().cycle));
  return text + line;
}

// Everything a run leaves behind, byte for byte.
void expectSameOutcome(NativeVu1Rig& native, NativeVu1Rig& interp) {
  EXPECT_EQ(std::memcmp(&native.state(), &interp.state(), sizeof(Vu1State)), 0) << describe(native, interp);
  EXPECT_EQ(native.unit().cycle, interp.unit().cycle);
  EXPECT_EQ(native.unit().halted, interp.unit().halted);
  EXPECT_EQ(std::memcmp(native.data(), interp.data(), kMemoryBytes), 0);
  EXPECT_EQ(native.packets, interp.packets);
}

// A run cut off by its budget is a snapshot taken mid-run, in which a native
// program's results, written at once, may stand where the interpreter still
// holds writes back (a loop that rewrites a register faster than its latency
// never lets the interpreter's writes land until it stops). Only runs that
// stop are compared; from entry 0 every test program stops.
bool endedInTheInterpreter(NativeVu1Rig& interp) { return interp.stats().counters.runsCutOff.load() == 0; }

// One run with native programs and one without, from the same seed.
void runBoth(const std::string& name, uint32_t entry, uint32_t seed, bool dEnable, bool tEnable,
             NativeVu1Rig& native, NativeVu1Rig& interp) {
  for (NativeVu1Rig* rig : {&native, &interp}) {
    ASSERT_TRUE(rig->loadProgram(name));
    rig->seed(seed);
    rig->state().dEnable = dEnable ? 1 : 0;
    rig->state().tEnable = tEnable ? 1 : 0;
  }
  {
    ScopedNativeSwitches on(true, false);
    native.start(entry);
  }
  {
    ScopedNativeSwitches off(false, false);
    interp.start(entry);
  }
}

class EndingProgram : public ::testing::TestWithParam<std::string> {};

// Every run the check mode compares agrees; from entry 0 every run ends, and
// a run from another entry may only stop early (a subroutine entered with a
// seeded return register jumps where the program has no entry).
TEST_P(EndingProgram, EveryEntryAndSeedAgreesWithTheInterpreter) {
  const NativeVu1ProgramInfo* info = programInfo(GetParam());
  ASSERT_NE(info, nullptr);
  ASSERT_GT(info->entryCount, 0u);
  ASSERT_EQ(info->entries[0], 0u);
  ScopedNativeSwitches check(true, true);
  uint64_t compared = 0;
  for (uint32_t e = 0; e < info->entryCount; ++e) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
      SCOPED_TRACE(::testing::Message() << GetParam() << " entry " << info->entries[e] << " seed " << seed);
      NativeVu1Rig rig;
      ASSERT_TRUE(rig.loadProgram(GetParam()));
      rig.seed(seed);
      rig.start(info->entries[e]);
      const NativeRunCounts counts = rig.stats().nativeCounts();
      EXPECT_EQ(counts.compared + counts.bailed, 1u);
      if (e == 0) EXPECT_EQ(counts.compared, 1u);
      EXPECT_EQ(counts.mismatched, 0u);
      EXPECT_FALSE(rig.unit().halted);
      compared += counts.compared;
    }
  }
  EXPECT_GE(compared, kSeeds);
}

// With D bits enabled the programs stop at the D bit before their end; the
// seeded subroutine entries stop where their return jumps.
TEST_P(EndingProgram, StoppingEarlyHandsTheRunOverExactly) {
  const NativeVu1ProgramInfo* info = programInfo(GetParam());
  ASSERT_NE(info, nullptr);
  uint64_t bailed = 0;
  for (bool dEnable : {false, true}) {
    for (uint32_t e = 0; e < info->entryCount; ++e) {
      for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(::testing::Message() << GetParam() << " entry " << info->entries[e] << " seed " << seed
                                          << " D bits " << (dEnable ? "on" : "off"));
        NativeVu1Rig native, interp;
        runBoth(GetParam(), info->entries[e], seed, dEnable, false, native, interp);
        const NativeRunCounts counts = native.stats().nativeCounts();
        EXPECT_EQ(counts.ended + counts.bailed, 1u);
        if (counts.bailed && endedInTheInterpreter(interp)) {
          ++bailed;
          expectSameOutcome(native, interp);
        }
      }
    }
  }
  EXPECT_GE(bailed, kSeeds);
}

INSTANTIATE_TEST_SUITE_P(Programs, EndingProgram, ::testing::ValuesIn(programsWhere(false)),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

class BailProgram : public ::testing::TestWithParam<std::string> {};

// With T bits enabled (bail_structures stops at them). Every program stops
// early from entry 0; an entry that skips the structure may end natively,
// in the state the interpreter reaches (only the cycle count, which native
// runs do not advance, differs).
TEST_P(BailProgram, StopsEarlyAndEndsAsAnInterpretedRunDoes) {
  const NativeVu1ProgramInfo* info = programInfo(GetParam());
  ASSERT_NE(info, nullptr);
  uint64_t bailed = 0;
  for (uint32_t e = 0; e < info->entryCount; ++e) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
      SCOPED_TRACE(::testing::Message() << GetParam() << " entry " << info->entries[e] << " seed " << seed);
      NativeVu1Rig native, interp;
      runBoth(GetParam(), info->entries[e], seed, false, true, native, interp);
      const NativeRunCounts counts = native.stats().nativeCounts();
      EXPECT_EQ(counts.ended + counts.bailed, 1u);
      if (e == 0) {
        EXPECT_EQ(counts.bailed, 1u);
        EXPECT_TRUE(endedInTheInterpreter(interp));
      }
      if (!endedInTheInterpreter(interp)) continue;
      bailed += counts.bailed;
      if (counts.bailed) {
        expectSameOutcome(native, interp);
      } else {
        native.state().cycle = interp.state().cycle;
        native.unit().cycle = interp.unit().cycle;
        expectSameOutcome(native, interp);
      }
    }
  }
  EXPECT_GE(bailed, kSeeds);
}

INSTANTIATE_TEST_SUITE_P(Programs, BailProgram, ::testing::ValuesIn(programsWhere(true)),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BailProgram);

}  // namespace
