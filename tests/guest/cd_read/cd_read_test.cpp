// The CD-read guest as generated code: it finds a file on the disc with
// sceCdSearchFile, reads it with sceCdRead and prints its checksum, which
// must be the checksum of the host file the disc image was made from. The
// same guest runs once over the disc image and once over the loose files of
// the CD root with their pseudo sector numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest_runner.h"
#include "ps2_runtime.h"
#include "runtime_paths.h"
#include "scripted_scheduler.h"

namespace fs = std::filesystem;

namespace {

const fs::path kImage = CD_READ_IMAGE;
const fs::path kTree = CD_READ_TREE;
const fs::path kBlob = kTree / "DATA" / "SUB" / "BLOB.BIN";

std::vector<uint8_t> hostBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

// What the guest prints when every call does its job, from the host's view
// of the file.
std::string expectedOutput() {
  const std::vector<uint8_t> bytes = hostBytes(kBlob);
  const size_t sectors = (bytes.size() + 2047) / 2048;
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08x", fnv1a(bytes));
  return "found BLOB.BIN size " + std::to_string(bytes.size()) + "\n" + "read " + std::to_string(sectors) +
         " sectors in " + std::to_string((sectors + 2) / 3) + " calls, error 0\n" + "fnv1a " + hash + "\n" +
         "other spelling: 1 same file\n" + "swapped arguments: 1 first sector\n" + "missing file: 0\n" + "past the end: 0 error -1 nonzero bytes 0\n";
}

kiln_test::GuestRunResult runGuest(const fs::path& image, ScriptedScheduler scheduler) {
  RuntimePaths paths;
  paths.elfDirectory = kTree;
  paths.cdRoot = kTree;
  paths.cdImage = image;
  setRuntimePaths(paths);
  PS2Runtime runtime;
  if (!kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF)) {
    ADD_FAILURE() << "cannot load " << KILN_GUEST_ELF;
    return {};
  }
  kiln_test::GuestRunner runner(runtime, scheduler);
  return runner.run(runtime.mainContext);
}

TEST(CdReadGuest, PrintsTheHostChecksumOfTheFileReadFromTheDiscImage) {
  const std::vector<uint8_t> bytes = hostBytes(kBlob);
  ASSERT_EQ(bytes.size(), 70001u) << "the fixture tree was not built";
  const kiln_test::GuestRunResult r = runGuest(kImage, ScriptedScheduler::alwaysFalse());
  ASSERT_TRUE(r.exited) << r.describe();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, expectedOutput());
}

TEST(CdReadGuest, PrintsTheSameChecksumFromLooseFilesWithoutAnImage) {
  const kiln_test::GuestRunResult r = runGuest(fs::path(), ScriptedScheduler::alwaysFalse());
  ASSERT_TRUE(r.exited) << r.describe();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, expectedOutput());
}

// Handlers run inside generated frames; a thread switch between any two
// blocks must not repeat or lose a read.
TEST(CdReadGuest, PreemptionAtRandomPointsChangesNothing) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const kiln_test::GuestRunResult r = runGuest(kImage, ScriptedScheduler::seededRandom(seed, 0.3));
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_GT(r.yieldsBeforeEntry, 0u);
    EXPECT_EQ(r.output, expectedOutput());
  }
}

}  // namespace
