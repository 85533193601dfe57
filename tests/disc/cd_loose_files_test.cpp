/*
 * Checks how a disc path turns into a loose host file. Each case builds a small tree in a scratch
 * folder, names a CD root there with no disc image, and resolves paths against a CdState of its
 * own. The state collects what resolving leaves behind: the registered files, the next free pseudo
 * sector, the last error and the leaf index. The root has to be set before the first resolve,
 * because the lookups search below it.
 */
#include "cd_loose_files.h"

#include <gtest/gtest.h>

#include "disc_fixture.h"

namespace fs = std::filesystem;
using namespace disc_test;

namespace {

void makeFile(const fs::path& path, size_t size) { writeHostFile(path, std::vector<uint8_t>(size, 0x41)); }

}  // namespace

TEST(CdLooseFiles, FilesGetPseudoSectorRangesOnePastTheOther) {
  ScratchDir root;
  makeFile(root / "data/file.bin", 5000);
  makeFile(root / "data/empty.bin", 0);
  makeFile(root / "Data/Other.Bin", 2048);
  setDiscPaths("", root.path());
  CdState state;

  CdRegisteredFile a, b, c, again;
  ASSERT_TRUE(cdResolveLooseFile(state, "cdrom0:\\DATA\\FILE.BIN;1", a));
  EXPECT_EQ(state.lastError, 0);
  EXPECT_EQ(a.key, "data/file.bin");
  EXPECT_EQ(a.hostPath, root / "data/file.bin");
  EXPECT_EQ(a.bytes, 5000u);
  EXPECT_EQ(a.baseLbn, kFirstPseudoLbn);
  // 5000 bytes need three sectors of 2048, as two hold only 4096.
  EXPECT_EQ(a.sectors, 3u);
  ASSERT_TRUE(cdResolveLooseFile(state, "DATA/EMPTY.BIN", b));
  EXPECT_EQ(b.baseLbn, kFirstPseudoLbn + 4);  // one free sector behind the first file
  EXPECT_EQ(b.bytes, 0u);
  // An empty file still takes one sector, so its range has an address of its own; with the free
  // sector behind it the next file starts at 4 + 1 + 1 = 6.
  EXPECT_EQ(b.sectors, 1u);
  ASSERT_TRUE(cdResolveLooseFile(state, "data/other.bin", c));
  EXPECT_EQ(c.baseLbn, kFirstPseudoLbn + 6);
  EXPECT_EQ(c.sectors, 1u);
  EXPECT_EQ(state.nextPseudoLbn, kFirstPseudoLbn + 8);

  // Another spelling of the same key gives the same entry, without a new range.
  ASSERT_TRUE(cdResolveLooseFile(state, "cdrom:/data/file.bin", again));
  EXPECT_EQ(again.baseLbn, a.baseLbn);
  EXPECT_EQ(state.registeredFiles.size(), 3u);
  // Offset 2 is the last of the first file's three sectors; offset 3 is the free one, which
  // belongs to no file.
  EXPECT_EQ(state.fileContaining(kFirstPseudoLbn + 2), &state.registeredFiles.at("data/file.bin"));
  EXPECT_EQ(state.fileContaining(kFirstPseudoLbn + 3), nullptr);
  EXPECT_EQ(state.fileContaining(kFirstPseudoLbn - 1), nullptr);

  CdRegisteredFile none;
  EXPECT_FALSE(cdResolveLooseFile(state, "DATA/MISSING.BIN", none));
  EXPECT_EQ(state.lastError, -1);
  EXPECT_FALSE(cdResolveLooseFile(state, "cdrom0:;1", none));
  // Neither failure used up a range, so the next file would still start at offset 8.
  EXPECT_EQ(state.nextPseudoLbn, kFirstPseudoLbn + 8);
}

TEST(CdLooseFiles, IndexesFindFilesByNameAnywhereAndByFoldedNumbers) {
  ScratchDir root;
  makeFile(root / "sub1/item.dat", 10);
  makeFile(root / "sub2/item.dat", 20);
  makeFile(root / "maps/file1.bin", 30);
  makeFile(root / "MAPS/KEEP/A007.DAT", 40);
  setDiscPaths("", root.path());
  CdState state;

  CdRegisteredFile f;
  // No sub3 exists, so the leaf name decides. Either copy is accepted, since the order of a
  // directory walk is not fixed.
  ASSERT_TRUE(cdResolveLooseFile(state, "sub3/item.dat", f));
  EXPECT_TRUE(f.hostPath == root / "sub1/item.dat" || f.hostPath == root / "sub2/item.dat");
  EXPECT_TRUE(state.leafIndexBuilt);
  EXPECT_EQ(state.leafIndexRoot, root.path());
  EXPECT_EQ(state.leafIndex.size(), 3u);  // the two item.dat share one name

  // Only the number-folded relative path finds this one.
  ASSERT_TRUE(cdResolveLooseFile(state, "MAPS/FILE01.BIN", f));
  EXPECT_EQ(f.hostPath, root / "maps/file1.bin");
  // Digits fold only in the file name: maps2 stays unlike maps, and the leaf index holds
  // file1.bin, not file01.bin.
  EXPECT_FALSE(cdResolveLooseFile(state, "MAPS2/FILE01.BIN", f));
  ASSERT_TRUE(cdResolveLooseFile(state, "maps/keep/a7.dat", f));
  EXPECT_EQ(f.hostPath, root / "MAPS/KEEP/A007.DAT");
}

TEST(CdLooseFiles, PathsLeavingTheCdRootAreRefused) {
  ScratchDir top;
  const fs::path root = top / "root";
  makeFile(root / "inside.bin", 10);
  makeFile(top / "outside.bin", 10);
  setDiscPaths("", root);
  CdState state;

  // The leading space keeps the slash through normalising, so the path reaches the check still
  // absolute.
  const std::string absolute = " " + (top / "outside.bin").string();
  for (const std::string& path : {std::string("..\\outside.bin"), std::string("cdrom0:\\X\\..\\..\\outside.bin"),
                                  std::string("cdrom0:/.."), absolute}) {
    testing::internal::CaptureStderr();
    CdRegisteredFile f;
    EXPECT_FALSE(cdResolveLooseFile(state, path, f)) << path;
    EXPECT_EQ(state.lastError, -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("leaves the CD root"), std::string::npos) << path;
  }
  EXPECT_TRUE(state.registeredFiles.empty());
  CdRegisteredFile f;
  EXPECT_TRUE(cdResolveLooseFile(state, "cdrom0:\\INSIDE.BIN;1", f));
}

TEST(CdLooseFiles, HostFileSystemTroubleIsNotFoundRatherThanFatal) {
  ScratchDir root;
  makeFile(root / "sub/item.dat", 10);
  makeFile(root / "   ", 10);  // a name that normalises to nothing
  // The link points at itself, so following it gives a host error instead of a file.
  fs::create_symlink(root / "loop", root / "loop");
  setDiscPaths("", root.path());
  CdState state;

  testing::internal::CaptureStderr();
  CdRegisteredFile f;
  ASSERT_TRUE(cdResolveLooseFile(state, "other/item.dat", f));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.hostPath, root / "sub/item.dat");
  EXPECT_NE(err.find("not indexed"), std::string::npos) << err;
  EXPECT_NE(err.find("loop"), std::string::npos) << err;
  EXPECT_FALSE(cdResolveLooseFile(state, "LOOP", f));
  EXPECT_FALSE(cdResolveLooseFile(state, "loop/x", f));
  EXPECT_EQ(state.lastError, -1);
}

TEST(CdLooseFiles, MissingRootFindsNothingAndHostRootFallsBack) {
  ScratchDir top;
  setDiscPaths("", top / "absent");
  CdState state;
  CdRegisteredFile f;
  EXPECT_FALSE(cdResolveLooseFile(state, "A.BIN", f));
  // An absent root still counts as indexed, with no entries.
  EXPECT_TRUE(state.leafIndexBuilt);
  EXPECT_TRUE(state.leafIndex.empty());
  EXPECT_EQ(cdHostRoot(), top / "absent");
}
