// Disc images made to make the importer work without end: records sharing
// one extent, overlapping extents, folders nested too deep, a root with an
// absurd extent, a save icon too slow to draw, and an icon archive whose
// record claims 4 GiB. Each ends with a clear line and a bounded amount of
// work, measured in bytes written, pixels visited or bytes allocated.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include "allocation_meter.h"
#include "disc_icon.h"
#include "disc_importer.h"
#include "import_log.h"
#include "save_icon.h"
#include "save_icon_builder.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;
using namespace shell_test;

namespace {

// An import of one of the fixture images.
struct Import : ImportRun {
  explicit Import(const std::string& name) : ImportRun(fixture(name)) {}
};

// The bytes the tree copy put on the disk: every file below the game folder
// but the image copy, a file with several names counted once.
uint64_t treeBytesOnDisk(const fs::path& game) {
  std::set<std::pair<dev_t, ino_t>> seen;
  uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    struct stat st {};
    if (!entry.is_regular_file() || entry.path() == game / kDiscCopyName) continue;
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    if (seen.insert({st.st_dev, st.st_ino}).second) bytes += static_cast<uint64_t>(st.st_size);
  }
  return bytes;
}

}  // namespace

TEST(ImporterHostileInput, RecordsOnOneExtentAreLinkedNotCopiedAgain) {
  Import imp("shared");
  ASSERT_EQ(imp.result, kImportDone) << ::testing::PrintToString(imp.log());
  const std::vector<uint8_t> shared = readHostFile(imp.game() / "SHARED.BIN");
  ASSERT_EQ(shared.size(), 1u << 20);
  for (const char* name : {"S000", "S150", "S299"}) {
    EXPECT_EQ(readHostFile(imp.game() / "SHARE" / name), shared) << name;
  }
  EXPECT_LE(treeBytesOnDisk(imp.game()), fs::file_size(imp.image));
  EXPECT_EQ(imp.log().back(), "game folder ready: " + imp.game().string());

  // Imported again over the folder: the links are made anew, nothing grows.
  {
    ScopedImportLog scoped(imp.program / kImportLogName);
    EXPECT_EQ(importDiscImage(imp.image, imp.program), kImportDone);
  }
  EXPECT_EQ(readHostFile(imp.game() / "SHARE" / "S299"), shared);
  EXPECT_LE(treeBytesOnDisk(imp.game()), fs::file_size(imp.image));
}

TEST(ImporterHostileInput, ExtentsNoLinkCanShareAreRefusedBeforeAnythingIsWritten) {
  Import imp("overlap");
  EXPECT_EQ(imp.result, kImportNotSupportedDisc);
  const std::vector<std::string> log = imp.log();
  ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0].rfind("refused the disc's files: copying them would write ", 0), 0u) << log[0];
  EXPECT_NE(log[0].find(" bytes, more than the image's " + std::to_string(fs::file_size(imp.image)) + " bytes"),
            std::string::npos)
      << log[0];
  EXPECT_EQ(treeBytesOnDisk(imp.game()), 0u);
  EXPECT_FALSE(gameFolderBuilt(imp.program));
}

TEST(ImporterHostileInput, MessagesNameWhatIsWrong) {
  struct Case {
    const char* image;
    int result;
    std::vector<std::string> logStarts;  // the whole log, line by line
  } cases[] = {
      // 64 nested folders: the limit is named, not taken for a loop.
      {"deep", kImportWriteFailed, {"directory nested deeper than 64 levels at D"}},
      {"loop-root", kImportWriteFailed, {"directory loop at BACK"}},
      // The root's own line comes before the disc is judged foreign.
      {"absurdroot",
       kImportNotSupportedDisc,
       {"the root directory's extent is absurd: sector ", "not Brookmead: Quiet Acres SE (TDUS-904.12): "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    Import imp(c.image);
    EXPECT_EQ(imp.result, c.result);
    const std::vector<std::string> log = imp.log();
    ASSERT_EQ(log.size(), c.logStarts.size()) << ::testing::PrintToString(log);
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].rfind(c.logStarts[i], 0), 0u) << log[i];
  }
  ImporterDisc disc;
  ASSERT_TRUE(openDiscImage(disc, fixture("absurdroot")));
  Import absurd("absurdroot");
  EXPECT_EQ(absurd.log()[0], "the root directory's extent is absurd: sector " + std::to_string(disc.rootSector()) +
                                 ", 2147481600 bytes, image " + std::to_string(disc.imageBytes()) + " bytes");
}

TEST(ImporterHostileInput, AnIconOverThePixelBudgetIsRefusedBeforeAnyPixelIsVisited) {
  SaveIconMesh mesh;
  SaveIconTexture texture;
  ASSERT_TRUE(parseSaveIcon(largeTrianglesSaveIcon(), mesh, texture));
  ASSERT_EQ(mesh.vertices.size(), kLargeIconVertices);
  for (int size : kIconSizes) {
    SCOPED_TRACE(size);
    EXPECT_GT(saveIconPixelsToVisit(mesh, size), saveIconPixelBudget(size));
    uint64_t visited = 1;
    EXPECT_TRUE(renderSaveIcon(mesh, texture, size, &visited).empty());
    EXPECT_EQ(visited, 0u);
  }
  std::vector<IcoImage> images;
  int refusedSize = 0;
  uint64_t refusedPixels = 0;
  EXPECT_EQ(iconImagesFromSaveIcon(largeTrianglesSaveIcon(), images, &refusedSize, &refusedPixels),
            IconMaking::kOverBudget);
  EXPECT_EQ(refusedSize, 256);
  EXPECT_EQ(refusedPixels, saveIconPixelsToVisit(mesh, 256));
  EXPECT_TRUE(images.empty());

  // The disc's own icon stays well inside, and is drawn visiting exactly the
  // pixels counted.
  ASSERT_TRUE(parseSaveIcon(fixtureSaveIcon(), mesh, texture));
  for (int size : kIconSizes) {
    uint64_t visited = 0;
    EXPECT_FALSE(renderSaveIcon(mesh, texture, size, &visited).empty());
    EXPECT_EQ(visited, saveIconPixelsToVisit(mesh, size));
    EXPECT_LT(visited, saveIconPixelBudget(size) / 4) << size;
  }
}

TEST(ImporterHostileInput, TheImportGoesOnWithoutAnIconOverTheBudget) {
  SaveIconMesh mesh;
  SaveIconTexture texture;
  ASSERT_TRUE(parseSaveIcon(largeTrianglesSaveIcon(), mesh, texture));
  Import imp("largeicon");
  EXPECT_EQ(imp.result, kImportNoIcon);
  const std::vector<std::string> log = imp.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2],
            "the save icon is refused: drawn at 256 pixels it would visit " +
                std::to_string(saveIconPixelsToVisit(mesh, 256)) +
                " pixels, over the budget of 67108864 (64 times its 1024 x 1024 canvas)");
  EXPECT_EQ(log.back(), "no icon made");
  EXPECT_TRUE(gameFolderBuilt(imp.program));
  EXPECT_FALSE(fs::exists(imp.program / kIconFileName));
}

TEST(ImporterHostileInput, AnIconArchiveClaimingFourGibibytesAllocatesOnlyWhatTheImageHolds) {
  ImporterDisc disc;
  ASSERT_TRUE(openDiscImage(disc, fixture("hugeafs")));
  ScratchDir dir;
  bool made = true;
  uint64_t largest = 0;
  {
    kiln_test::AllocationMeter meter;
    made = makeIconFromDisc(disc, dir / "bmqac.ico");
    largest = meter.largest();
  }
  EXPECT_FALSE(made);
  EXPECT_LT(largest, disc.imageBytes());
  EXPECT_FALSE(fs::exists(dir / "bmqac.ico"));

  Import imp("hugeafs");
  EXPECT_EQ(imp.result, kImportNoIcon);
  EXPECT_EQ(imp.log().back(), "no icon made");
}
