/*
 * Runs the disc importer on small fixture images and compares the folder it leaves, its result
 * code and its log with what is expected. Most tests import into a scratch program folder: the
 * game files and a copy of the image go into "game", with the icon and the log beside it. Others
 * damage or block such a folder and import again, to see that a partial result is not taken for a
 * finished one. The last tests call the lower steps directly: tree copying with a size limit,
 * directory parsing and the check of disc names.
 */
#include "disc_importer.h"

#include <gtest/gtest.h>

#include <set>

#include "disc_image_reader.h"
#include "ico_file.h"
#include "import_log.h"
#include "replace_file.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;
using namespace shell_test;

namespace {

using Import = ImportRun;

// The same files in unpacked form, used as the reference for the bytes that the import writes.
const fs::path kGoodTree = kFixtures / "trees" / "good";

// Every path below a folder, relative to it.
std::set<std::string> listing(const fs::path& folder) {
  // A set makes the comparison independent of the order in which the file system returns its
  // entries.
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // generic_string uses forward slashes on every platform, so the expected names can be written
    // in one way. Folders are listed as entries of their own.
    out.insert(fs::relative(entry.path(), folder).generic_string());
  }
  return out;
}

}  // namespace

TEST(DiscImporter, BuildsTheGameFolderFromASupportedDisc) {
  Import imp(fixture("good"));
  // An assertion, because the comparisons below mean nothing if the import did not finish.
  ASSERT_EQ(imp.result, kImportDone);
  // Archives (whatever their case) and files over 64 MiB stay on the disc.
  EXPECT_EQ(listing(imp.game()), (std::set<std::string>{"SYSTEM.CNF", "TDUS_904.12", "EMPTY.DAT", "MOVIE",
                                                         "MOVIE/OPEN.PSS", "MOVIE/SUB", "MOVIE/SUB/DEEP.TXT",
                                                         "disc.iso"}));
  for (const char* file : {"SYSTEM.CNF", "TDUS_904.12", "EMPTY.DAT", "MOVIE/OPEN.PSS", "MOVIE/SUB/DEEP.TXT"}) {
    EXPECT_EQ(readHostFile(imp.game() / file), readHostFile(kGoodTree / file)) << file;
  }
  EXPECT_EQ(readHostFile(imp.game() / "disc.iso"), readHostFile(fixture("good")));
  EXPECT_EQ(imp.log(), (std::vector<std::string>{"copying the disc image to " + (imp.game() / "disc.iso").string(),
                                                 "game folder ready: " + imp.game().string()}));
  std::vector<IcoEntry> entries;
  // The icon is parsed and not just looked for, so a file with a damaged directory would fail
  // here.
  ASSERT_TRUE(readIcoDirectory(readHostFile(imp.program / kIconFileName), entries));
  EXPECT_EQ(entries.size(), 6u);
  EXPECT_TRUE(gameFolderBuilt(imp.program));
  // Lists the top level only. Comparing the exact set also shows that no temporary file was left
  // beside the game folder.
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(imp.program)) top.insert(entry.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"game", "import.log", "bmqac.ico"}));
}

// The source here is the very file that the copy would replace, so copying it could destroy the
// only image. The test removes one game file and the icon to prove that everything else is made
// again.
TEST(DiscImporter, ImportingTheFoldersOwnImageSkipsTheCopyAndRebuildsTheRest) {
  Import first(fixture("good"));
  ASSERT_EQ(first.result, kImportDone);
  fs::remove(first.game() / "MOVIE" / "OPEN.PSS");
  fs::remove(first.program / kIconFileName);
  // Taken before the second import; an unchanged time shows that the image was not rewritten.
  const auto before = fs::last_write_time(first.game() / "disc.iso");
  {
    ScopedImportLog scoped(first.program / kImportLogName);
    EXPECT_EQ(importDiscImage(first.game() / "disc.iso", first.program), kImportDone);
  }
  // One line only: the line about copying is absent, and the lines of the first import are gone
  // from the log.
  EXPECT_EQ(first.log(), (std::vector<std::string>{"game folder ready: " + first.game().string()}));
  EXPECT_TRUE(fs::exists(first.game() / "MOVIE" / "OPEN.PSS"));
  EXPECT_TRUE(fs::exists(first.program / kIconFileName));
  EXPECT_EQ(fs::last_write_time(first.game() / "disc.iso"), before);
}

TEST(DiscImporter, RefusedDiscsAndFailedCopies) {
  ScratchDir other;
  // Large enough to contain sector 16 (bytes 32768 to 34815), where an ISO 9660 image keeps its
  // volume descriptor. The file is therefore refused for its content and not for being too short.
  writeText(other / "notes.iso", std::string(40000, 'x'));
  // `logStart` is compared with the beginning of the first log line only, since the rest may
  // contain paths and numbers. `built` tells whether the folder counts as finished afterwards.
  struct Case {
    fs::path image;
    int result;
    std::string logStart;
    bool built;
  } cases[] = {
      {other / "notes.iso", kImportNotSupportedDisc, "not a disc image: " + (other / "notes.iso").string(), false},
      {other / "missing.iso", kImportNotSupportedDisc, "not a disc image: ", false},
      {fixture("foreign"), kImportNotSupportedDisc, "not Brookmead: Quiet Acres SE (TDUS-904.12): ", false},
      {fixture("noboot"), kImportNotSupportedDisc, "the disc has no boot file TDUS_904.12: ", false},
      {fixture("truncated"), kImportNotSupportedDisc, "the disc image is cut short (", false},
      {fixture("readfail"), kImportWriteFailed, "could not copy BIG.BIN", false},
      {fixture("hugedir"), kImportWriteFailed, "could not copy MOVIE", false},
      {fixture("loop-root"), kImportWriteFailed, "directory loop at BACK", false},
      {fixture("loop-parent"), kImportWriteFailed, "directory loop at BACK", false},
      {fixture("noicon"), kImportNoIcon, "copying the disc image to ", true},
      {fixture("hugecount"), kImportNoIcon, "copying the disc image to ", true},
  };
  for (const Case& c : cases) {
    Import imp(c.image);
    EXPECT_EQ(imp.result, c.result) << c.image;
    const std::vector<std::string> log = imp.log();
    ASSERT_FALSE(log.empty()) << c.image;
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(log.front().rfind(c.logStart, 0), 0u) << log.front();
    // A missing icon is reported with its own code but does not make the game folder incomplete.
    EXPECT_EQ(gameFolderBuilt(imp.program), c.built) << c.image;
    if (c.result == kImportNoIcon) {
      EXPECT_EQ(log.back(), "no icon made");
      EXPECT_FALSE(fs::exists(imp.program / kIconFileName));
    }
    // These discs are refused before anything is written, so not even an empty game folder may
    // appear. A failed copy has no such promise.
    if (c.result == kImportNotSupportedDisc) {
      EXPECT_FALSE(fs::exists(imp.game())) << c.image;
    }
  }
}

TEST(DiscImporter, NamesThatWouldLeaveTheGameFolderAreRefused) {
  for (const char* name : {"hostile-dotdot", "hostile-slash", "hostile-backslash", "hostile-drive",
                           "hostile-absolute", "hostile-dirdotdot"}) {
    Import imp(fixture(name));
    EXPECT_EQ(imp.result, kImportWriteFailed) << name;
    ASSERT_FALSE(imp.log().empty());
    // The refusal must be the first line, so it comes before any message about copying the image.
    EXPECT_EQ(imp.log().front().rfind("refused the disc name ", 0), 0u) << imp.log().front();
    // Nothing landed beside the game folder or above the program's folder.
    EXPECT_EQ(listing(imp.dir.path()).count("program/ESCAPED.TXT"), 0u) << name;
    // The listing starts at the scratch folder, which holds the program folder, so a name that
    // climbs out through ".." would show up here.
    for (const std::string& path : listing(imp.dir.path())) {
      EXPECT_TRUE(path == "program" || path == "program/import.log" || path.rfind("program/game", 0) == 0)
          << name << ": " << path;
    }
    for (const std::string& path : listing(imp.game())) EXPECT_EQ(path.find("escape"), std::string::npos) << path;
  }
}

TEST(DiscImporter, WritesThatFailReportCode3) {
  {
    ScratchDir dir;
    // A folder that is not empty takes the place of the boot file. It cannot be overwritten as a
    // file, so the write fails without relying on access rights.
    fs::create_directories(dir / "game" / "TDUS_904.12" / "taken");
    ScopedImportLog scoped(dir / kImportLogName);
    EXPECT_EQ(importDiscImage(fixture("good"), dir.path()), kImportWriteFailed);
    EXPECT_EQ(logLines(dir / kImportLogName).back(), "could not copy TDUS_904.12");
  }
  {
    ScratchDir dir;
    // The same obstacle at the image's final name; the game files are copied without trouble and
    // the failure comes from the image.
    fs::create_directories(dir / "game" / "disc.iso" / "taken");
    ScopedImportLog scoped(dir / kImportLogName);
    EXPECT_EQ(importDiscImage(fixture("good"), dir.path()), kImportWriteFailed);
    EXPECT_EQ(logLines(dir / kImportLogName).back(), "could not copy the disc image");
    // The failed copy must remove its own temporary file.
    EXPECT_FALSE(fs::exists(dir / "game" / "disc.iso.part"));
  }
}

TEST(DiscImporter, AnInterruptedImageCopyIsNeverTakenForABuiltFolder) {
  Import imp(fixture("good"));
  // Confirms the starting state, so the negative answers below come from the changes made here.
  ASSERT_TRUE(gameFolderBuilt(imp.program));
  const std::vector<uint8_t> image = readHostFile(fixture("good"));
  const fs::path copy = imp.game() / "disc.iso";
  // Cut short in place (as an interrupted copy over the old file would leave it).
  writeHostFile(copy, std::vector<uint8_t>(image.begin(), image.end() - 2048));
  // The copy is one sector of 2048 bytes short and has the right name, so the name alone must not
  // be enough.
  EXPECT_FALSE(gameFolderBuilt(imp.program));
  // Only the temporary name of an unfinished copy.
  fs::rename(copy, temporaryPathFor(copy));
  EXPECT_FALSE(gameFolderBuilt(imp.program));
  // A copy whose source ends before the size it was taken to have is not
  // renamed into place, and leaves nothing behind.
  EXPECT_FALSE(replaceFileWithCopy(copy, fixture("truncated"), image.size()));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(temporaryPathFor(copy)));
  // The next import finishes the folder.
  ScopedImportLog scoped(imp.program / kImportLogName);
  // Importing again over the unfinished folder must work without any cleaning up first.
  EXPECT_EQ(importDiscImage(fixture("good"), imp.program), kImportDone);
  EXPECT_TRUE(gameFolderBuilt(imp.program));
  EXPECT_EQ(readHostFile(copy), image);
}

TEST(DiscImporter, TheSizeLimitIsInclusive) {
  ImporterDisc disc;
  ASSERT_TRUE(openDiscImage(disc, fixture("good")));
  DiscEntry boot;
  // The name is looked up in lower case, while the entry found keeps the spelling on the disc.
  ASSERT_TRUE(findRootEntry(disc, "tdus_904.12", boot));
  EXPECT_EQ(boot.name, "TDUS_904.12");
  const std::vector<DiscEntry> entries{boot};
  ScratchDir at, below;
  EXPECT_EQ(copyDiscTree(disc, entries, at.path(), boot.size), TreeCopyResult::kCopied);
  EXPECT_TRUE(fs::exists(at / "TDUS_904.12"));
  // One byte below the file's size the file is left out, yet the result is still kCopied: skipping
  // a large file is not a failure.
  EXPECT_EQ(copyDiscTree(disc, entries, below.path(), boot.size - 1), TreeCopyResult::kCopied);
  EXPECT_FALSE(fs::exists(below / "TDUS_904.12"));
}

TEST(DiscImporter, DirectoryListing) {
  ImporterDisc disc;
  ASSERT_TRUE(openDiscImage(disc, fixture("good")));
  std::set<std::string> names;
  for (const DiscEntry& e : readIsoDirectory(disc, disc.rootSector(), disc.rootSize())) {
    // The slash marks folders, so a folder read as a file would change the set.
    names.insert(e.name + (e.isDirectory ? "/" : ""));
  }
  // The archives and BIG.BIN are listed here although an import leaves them out; the reader
  // returns everything and the copying step chooses.
  EXPECT_EQ(names, (std::set<std::string>{"BIG.BIN", "DATA0000.AFS", "EMPTY.DAT", "MOVIE/", "SYSTEM.CNF",
                                          "TDUS_904.12", "VOICE.AFS", "data.afs"}));
  // A directory extent claimed beyond the image lists nothing.
  EXPECT_TRUE(readIsoDirectory(disc, 0x7FFFFFFF, 2048).empty());
}

TEST(DirectoryExtent, RecordsAcrossSectorsAndDamagedLengths) {
  std::vector<uint8_t> extent(3 * 2048, 0);
  auto record = [&](size_t at, const std::string& name, uint8_t length = 0) {
    // A record has 33 fixed bytes and the name, rounded up to an even length: "A.BIN;1" gives 33 +
    // 7 = 40, and a one-character name gives 34.
    const uint8_t full = static_cast<uint8_t>(33 + name.size() + ((33 + name.size()) & 1));
    // A length passed in replaces only the stored byte, which makes a damaged record; the returned
    // position still uses the real size.
    extent[at] = length ? length : full;
    extent[at + 25] = 0;
    // The name's length is at byte 32 and the name follows from byte 33, as in an ISO 9660
    // directory record.
    extent[at + 32] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), extent.begin() + at + 33);
    return at + full;
  };
  size_t p = record(0, std::string(1, '\0'));
  p = record(p, "A.BIN;1");
  record(2048, "B.BIN;1");  // zeros after A: the walk goes on at the next sector
  record(4096, "C", 20);    // too short to hold its fields: skipped
  record(2048 * 3 - 40, "D.BIN;1");
  std::vector<std::string> names;
  for (const IsoDirRecord& r : parseDirectoryExtent(extent.data(), extent.size())) names.push_back(r.name);
  // The version suffix ";1" is removed, and the one-byte name 0, by which a directory lists
  // itself, is passed through. D.BIN is missing because zero bytes lie between C and it, and the
  // walk leaves a sector at the first zero length.
  EXPECT_EQ(names, (std::vector<std::string>{std::string(1, '\0'), "A.BIN", "B.BIN"}));
  // The last record would run past the bytes given.
  EXPECT_EQ(parseDirectoryExtent(extent.data(), extent.size() - 10).size(), 3u);
}

TEST(DiscNames, OnlyPlainNamesAreSafe) {
  // Dots are refused only when they are the whole name "." or "..", and "1:" passes because a
  // drive prefix needs a letter.
  for (const char* name : {"A", "TDUS_904.12", "...", ".hidden", "A..B", "1:"}) EXPECT_TRUE(isSafeDiscName(name)) << name;
  for (const char* name : {"", ".", "..", "A/B", "/ETC", "B\\S", "C:D", "x:"}) EXPECT_FALSE(isSafeDiscName(name)) << name;
  // The explicit length keeps the zero byte inside the string. Built from the plain literal it
  // would end after "A", which is an accepted name.
  EXPECT_FALSE(isSafeDiscName(std::string("A\0B", 3)));
}
