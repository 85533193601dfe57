// The disc units from several threads at once: the audio and movie threads
// read the image while the game thread searches and reads, and the debugger
// copies the CD state.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "adxf_file_system.h"
#include "cd_library_calls.h"
#include "disc_fixture.h"
#include "disc_image_reader.h"

using namespace disc_test;

TEST(DiscThreads, ConcurrentReadsGetTheirOwnBytes) {
  ScratchDir root;
  setDiscPaths(kImage, root.path());
  const std::vector<uint8_t> image = readHostFile(kImage);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> buffer(3000);
      for (int i = 0; i < 200; ++i) {
        // Spreads the threads over the image. The modulus leaves room for the 3000 bytes, so each
        // read fits and a failed one counts as a mismatch.
        const uint64_t offset = (uint64_t(t) * 7919 + uint64_t(i) * 104729) % (image.size() - buffer.size());
        if (!discRead(offset, buffer.data(), buffer.size()) ||
            std::memcmp(buffer.data(), &image[offset], buffer.size()) != 0) {
          ++mismatches;
        }
        uint32_t lsn, size;
        // Lookups go through the same reader as the reads, so its cache is used under contention
        // too.
        if (!discFindFile(i % 2 ? "DATA/FILE.BIN" : "BIG/STREAM.BIN", lsn, size)) ++mismatches;
      }
    });
  }
  // The game thread meanwhile answers partition reads, which read under the
  // ADXF mutex and then the reader's.
  HandlerHarness h;
  h.putString(0x3000, "ARC/SOUND.AFS");
  h.setArgs({0, 0x3000});
  h.call(ps2_stubs::adxfLoadPartition);
  ASSERT_EQ(h.v0(), 0);
  // Runs while the four threads may still be reading; their count of mismatches is final only
  // after the join.
  for (int i = 0; i < 50; ++i) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readPartitionFile(0, "VOICE_A.ADX", bytes));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(DiscThreads, CdSnapshotIsTakenWhileTheGameThreadSearches) {
  // Without an image the searches turn to the loose files in the tree, and each new one is
  // registered in the CD state that the snapshots copy.
  setDiscPaths("", kTree);
  std::atomic<bool> done{false};
  std::atomic<size_t> maxFiles{0};
  std::thread debugger([&] {
    while (!done) {
      const CdSnapshot s = cdSnapshot();
      // A snapshot lists the files by rising start sector with no two alike, even when taken in
      // the middle of the searches.
      for (size_t i = 1; i < s.files.size(); ++i) {
        ASSERT_LT(s.files[i - 1].baseLbn, s.files[i].baseLbn);
      }
      maxFiles = std::max(maxFiles.load(), s.files.size());
    }
  });
  HandlerHarness h;
  for (int i = 0; i < 120; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "cdrom0:\\DATA\\MANY\\LONG_FILE_NAME_NUMBER_%03d.DAT;1", i);
    h.putString(0x3000, path);
    h.setArgs({0x2000, 0x3000});
    h.call(ps2_stubs::sceCdSearchFileOverride);
    ASSERT_EQ(h.v0(), 1);
    uint32_t lbn;
    // The record begins with the sector number, here a pseudo one of a loose file; one sector is
    // then read from it to 0x100000.
    std::memcpy(&lbn, h.rdram() + 0x2000, 4);
    h.setArgs({lbn, 1, 0x100000});
    h.call(ps2_stubs::sceCdRead);
    ASSERT_EQ(h.v0(), 1);
  }
  done = true;
  debugger.join();
  // 120 different names give 120 entries.
  EXPECT_EQ(cdSnapshot().files.size(), 120u);
}
