// Finding a native program: the match rule over a table, the counts and the
// saving of unmatched images, the per-version cache and the switches that
// turn native runs off.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "native_vu1_lookup.h"
#include "native_vu1_rig.h"
#include "scratch_dir.h"
#include "vu1_capture.h"
#include "vu1_image_saver.h"

namespace {

using namespace native_vu1_test;

// Checks how a native program is found for a code image, and when that search is skipped or
// answered from a cache. The match tests use small hand-built tables whose entries point at the
// stubs here; the stubs are told apart by address and are not called. Later tests touch
// process-wide state (change counters, the installed lookup, the switches, an environment
// variable), so they compare counter differences, reset their own counter, or undo a setting when
// its scope ends.
int32_t programA(Vu1State*, uint8_t*, uint32_t, const KickSink*) { return 1; }
int32_t programB(Vu1State*, uint8_t*, uint32_t, const KickSink*) { return 1; }
int32_t programC(Vu1State*, uint8_t*, uint32_t, const KickSink*) { return 1; }

// Fills the first pairs * 8 bytes from the seed and leaves the rest zero. Setting the low bit
// keeps each filled byte nonzero, so no pair in that part looks empty. At most 2048 pairs fit into
// the 16384 bytes.
std::vector<uint8_t> randomImage(uint32_t seed, uint32_t pairs) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> image(kMemoryBytes, 0);
  for (uint32_t i = 0; i < pairs * 8; ++i) image[i] = static_cast<uint8_t>(rng() | 1);
  return image;
}

TEST(NativeMatch, TheFirstEntryWhoseRangesAllMatchWins) {
  // 2000 pairs fill 16000 bytes, so both ranges and the changed byte at 5000 lie in the random
  // part.
  const std::vector<uint8_t> base = randomImage(1, 2000);
  // A: [0, 64) and [11200, 11264); B: [0, 64) alone; C: no ranges.
  const NativeVu1Range rangesA[] = {{0, 64}, {11200, 11264}};
  const NativeVu1Range rangesB[] = {{0, 64}};
  // An entry's bytes are its ranges' contents laid end to end without the gap: A has 128 bytes,
  // and its second range begins at offset 64.
  std::vector<uint8_t> bytesA(base.begin(), base.begin() + 64);
  bytesA.insert(bytesA.end(), base.begin() + 11200, base.begin() + 11264);
  const std::vector<uint8_t> bytesB(base.begin(), base.begin() + 64);
  const NativeVu1Entry entries[] = {
      {0xA, 2, rangesA, bytesA.data(), &programA},
      {0xB, 1, rangesB, bytesB.data(), &programB},
      {0xC, 0, nullptr, nullptr, &programC},
  };
  // Both tables share one array, and the count alone hides C. C matches any image, so with it
  // present the case that expects no match could not be tested.
  const NativeVu1Table withC{entries, 3, nullptr};
  const NativeVu1Table withoutC{entries, 2, nullptr};

  struct Case {
    const char* what;
    int changedByte;  // -1: none
    uint32_t length;
    const NativeVu1Table* table;
    NativeVu1Program expected;
  };
  // The short length 11210 cuts through A's second range [11200, 11264). The image buffer still
  // holds the right bytes there, so A must be refused by the length alone, while B ends at 64 and
  // fits.
  const Case cases[] = {
      {"the image both A and B were made from: A comes first", -1, kMemoryBytes, &withoutC, &programA},
      {"a byte outside every range changes nothing", 5000, kMemoryBytes, &withoutC, &programA},
      {"a byte of A's second range leaves B", 11210, kMemoryBytes, &withoutC, &programB},
      {"a byte of the first range matches neither", 10, kMemoryBytes, &withoutC, nullptr},
      {"an entry without ranges matches at once", 10, kMemoryBytes, &withC, &programC},
      {"A's second range lies beyond a short code area", -1, 11210, &withoutC, &programB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = base;
    // Flipping a bit changes the byte whatever the random value was; storing a constant might not.
    if (c.changedByte >= 0) image[c.changedByte] ^= 0x40;
    const NativeVu1Entry* found = findNativeVu1Entry(*c.table, image.data(), c.length);
    EXPECT_EQ(found ? found->program : nullptr, c.expected);
  }
}

TEST(NativeMatch, TheTableIsOrderedByTheEndOfTheFirstRange) {
  const NativeVu1Table& table = registeredNativeVu1Table();
  ASSERT_GT(table.count, 1u);
  for (uint32_t i = 1; i < table.count; ++i) {
    // The first match wins, so an entry with a longer first range has to be tried before a shorter
    // one that could match the same image. Equal ends may stand in either order.
    EXPECT_GE(table.entries[i - 1].ranges[0].end, table.entries[i].ranges[0].end) << table.info[i].name;
  }
  for (uint32_t i = 0; i < table.count; ++i) {
    const std::vector<uint8_t> image = readImage(table.info[i].name);
    // The hash covers the whole 16384-byte image, whereas a match compares just the entry's
    // ranges.
    EXPECT_EQ(table.entries[i].imageHash, vu1ImageHash(image.data(), kMemoryBytes)) << table.info[i].name;
    EXPECT_EQ(table.entries[i].ranges[0].start, 0u);
  }
}

class SavedImages : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VU1C_IMAGES", folderPath.c_str(), 1); }
  void TearDown() override { unsetenv("VU1C_IMAGES"); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folderPath)) names.push_back(e.path().filename());
    return names;
  }
  kiln_test::ScratchDir scratch;
  // Must stay declared after scratch, since members are initialised in declaration order and this
  // reads its path.
  const std::string folderPath = scratch.path().string();
};

// The match counts code changes; only an unknown image with more than 64
// code pairs is saved, once.
TEST_F(SavedImages, AnUnknownImageIsSavedOnceAndAKnownOneIsNot) {
  const std::vector<uint8_t> known = readImage("transform");
  // An image is saved only once, so gtest's random seed is mixed in to let shuffled runs use
  // different images. 65 pairs is one above the limit for saving; the 64 of the next image is
  // exactly at it.
  const std::vector<uint8_t> unknown = randomImage(0xBEEF + ::testing::UnitTest::GetInstance()->random_seed(), 65);
  const std::vector<uint8_t> nearlyEmpty = randomImage(0xF00D, 64);
  const NativeVu1CodeChanges before = nativeVu1CodeChanges();
  EXPECT_NE(matchNativeVu1Program(known.data(), kMemoryBytes), nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(matchNativeVu1Program(unknown.data(), kMemoryBytes), nullptr);
  EXPECT_EQ(matchNativeVu1Program(unknown.data(), kMemoryBytes), nullptr);
  EXPECT_EQ(matchNativeVu1Program(nearlyEmpty.data(), kMemoryBytes), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const NativeVu1CodeChanges after = nativeVu1CodeChanges();
  EXPECT_EQ(after.native - before.native, 1u);
  // Calls are counted, not distinct images: two for the unknown image and one for the nearly empty
  // one, which counts although it is not saved.
  EXPECT_EQ(after.interpreter - before.interpreter, 3u);

  const std::string name = vu1ImageFileName(vu1ImageHash(unknown.data(), kMemoryBytes));
  ASSERT_EQ(files(), std::vector<std::string>{name});
  std::ifstream in(folderPath + "/" + name, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, unknown);
  // Comparing the whole text also shows that the second call and the nearly empty image printed
  // nothing.
  EXPECT_EQ(err, "[vu1c] new VU1 code saved: " + folderPath + "/" + name +
                     " (vu1gen makes its native program when the build is given the folder: -DBMQAC_VU1_IMAGES=...)\n");
}

TEST_F(SavedImages, AFileThatExistsIsNeverRewrittenAndAMissingFolderFailsQuietly) {
  const std::vector<uint8_t> image = randomImage(77, 100);
  const std::string name = vu1ImageFileName(vu1ImageHash(image.data(), kMemoryBytes));
  {
    // The enclosing block closes the stream, so the text is in the file before the saver looks.
    std::ofstream existing(folderPath + "/" + name, std::ios::binary);
    existing << "an older save";
  }
  Vu1ImageSaver saver;  // a later process
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(saver.save(image.data(), kMemoryBytes, folderPath));
  EXPECT_FALSE(saver.save(image.data(), kMemoryBytes, folderPath));
  Vu1ImageSaver another;
  EXPECT_FALSE(another.save(image.data(), kMemoryBytes, folderPath + "/missing"));
  std::filesystem::create_directory(folderPath + "/missing");
  // The folder exists by now, so the refusal can only come from the saver remembering its earlier
  // failure.
  EXPECT_FALSE(another.save(image.data(), kMemoryBytes, folderPath + "/missing"));  // not tried again
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::ifstream in(folderPath + "/" + name);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "an older save");
  EXPECT_TRUE(std::filesystem::is_empty(folderPath + "/missing"));
}

TEST(NativeImageHash, IsTheStandardFnv1a64) {
  const uint8_t a = 'a';
  // With length zero no byte is read, and the result is the FNV-1a starting value.
  EXPECT_EQ(vu1ImageHash(nullptr, 0), 0xcbf29ce484222325ull);
  EXPECT_EQ(vu1ImageHash(&a, 1), 0xaf63dc4c8601ec8cull);
  // The name is padded to 16 hex digits, so the leading zero stays.
  EXPECT_EQ(vu1ImageFileName(0x0123456789abcdefull), "0123456789abcdef.bin");
}

std::atomic<int> countedLookups{0};
// Gives the same answer for any code, so the counter is what shows whether the cache replied.
NativeVu1Program countingLookup(const uint8_t*, uint32_t) {
  ++countedLookups;
  return &programA;
}

class InstalledLookup {
 public:
  // The old lookup is read in the initialiser list, before the body replaces it.
  explicit InstalledLookup(NativeVu1Lookup lookup) : saved_(nativeLookup()) { setNativeLookup(lookup); }
  ~InstalledLookup() { setNativeLookup(saved_); }

 private:
  NativeVu1Lookup saved_;
};

TEST(NativeLookupCache, LooksUpOncePerCodeVersionOfTheLinksMemory) {
  NativeVu1Rig rig;
  // Runs before the counting lookup goes in, so that one-time setup cannot replace it in the
  // middle of the test.
  vu1CaptureInitOnce();
  InstalledLookup counting(&countingLookup);
  countedLookups = 0;
  const uint8_t* code = rig.code().data();
  EXPECT_EQ(vu1LookupNative(code, kMemoryBytes, &rig.link()), &programA);
  EXPECT_EQ(vu1LookupNative(code, kMemoryBytes, &rig.link()), &programA);
  EXPECT_EQ(countedLookups.load(), 1);
  rig.version().fetch_add(1);  // a VIF MPG or guest store
  vu1LookupNative(code, kMemoryBytes, &rig.link());
  EXPECT_EQ(countedLookups.load(), 2);
  // The version has not moved since the last call, so the third lookup is due to the invalidation
  // alone.
  invalidateNativeLookupCache();  // a unit reset
  vu1LookupNative(code, kMemoryBytes, &rig.link());
  EXPECT_EQ(countedLookups.load(), 3);
  // Code that is not the link's micro memory, or no link: never cached.
  const std::vector<uint8_t> other(kMemoryBytes);
  vu1LookupNative(other.data(), kMemoryBytes, &rig.link());
  vu1LookupNative(other.data(), kMemoryBytes, &rig.link());
  vu1LookupNative(code, kMemoryBytes, nullptr);
  // The three earlier lookups plus one for each of the three calls above; a repeated call with the
  // same foreign buffer is looked up again.
  EXPECT_EQ(countedLookups.load(), 6);
}

// KILN_VU1_NATIVE=0: the lookup stays installed but is never asked; every
// run is interpreted and counted as unknown.
TEST(NativeLookupCache, TurningNativeRunsOffKeepsTheLookupUnasked) {
  NativeVu1Rig rig;
  ASSERT_TRUE(rig.loadProgram("transform"));
  rig.seed(1);
  vu1CaptureInitOnce();
  ASSERT_NE(nativeLookup(), nullptr);
  InstalledLookup counting(&countingLookup);
  countedLookups = 0;
  ScopedNativeSwitches off(false, false);
  rig.start(0);
  rig.start(0);
  EXPECT_EQ(countedLookups.load(), 0);
  const NativeRunCounts counts = rig.stats().nativeCounts();
  EXPECT_EQ(counts.unknown, 2u);
  EXPECT_EQ(counts.ended, 0u);
  // Both runs still reach their end, in the interpreter.
  EXPECT_EQ(rig.stats().counters.runsEnded.load(), 2u);
}

TEST(NativeSwitches, AreReadAsTheirVariablesSay) {
  struct Env {
    const char* name;
    const char* value;
  };
  struct Case {
    std::vector<Env> env;
    bool install, consult, check, sse, stats, zeroKick;
  };
  // The first two switches default to on and go off with "0", while "yes" leaves them on. Check
  // mode and the statistics default to off and need "1": "0" and "2" respectively leave them off.
  const Case cases[] = {
      {{}, true, true, false, false, false, false},
      {{{"VU1C_NATIVE", "0"}, {"KILN_VU1_NATIVE", "0"}}, false, false, false, false, false, false},
      {{{"VU1C_NATIVE", "1"}, {"KILN_VU1_NATIVE", "yes"}}, true, true, false, false, false, false},
      {{{"KILN_VU1_NATIVE_CHECK", "1"}, {"KILN_VU1_NATIVE_SSE", "1"}, {"VU1C_STATS", "1"}}, true, true, true, true,
       true, false},
      {{{"KILN_VU1_NATIVE_CHECK", "0"}, {"VU1C_STATS", "2"}, {"BMQAC_ZEROKICK", ""}}, true, true, false, false, false,
       true},
  };
  for (const Case& c : cases) {
    // A static needs no capture, so the lambda below can convert to a plain function pointer. It
    // is assigned separately because a static's initialiser would run for the first case only.
    static const std::vector<Env>* current;
    current = &c.env;
    Vu1NativeSwitches s;
    Vu1NativeSwitches::readInto(s, [](const char* name) -> const char* {
      for (const Env& e : *current) {
        if (std::string(name) == e.name) return e.value;
      }
      // Null stands for an unset variable, as with getenv.
      return nullptr;
    });
    EXPECT_EQ(s.installLookup.load(), c.install);
    EXPECT_EQ(s.consultLookup.load(), c.consult);
    EXPECT_EQ(s.checkMode.load(), c.check);
    EXPECT_EQ(s.forceSse.load(), c.sse);
    EXPECT_EQ(s.printCodeChanges.load(), c.stats);
    EXPECT_EQ(s.zeroKick.load(), c.zeroKick);
  }
}

}  // namespace
