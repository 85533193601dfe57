/*
 * Checks that a program gets its icon on a Linux desktop: the largest picture of an ICO file
 * stored as a PNG, and a desktop entry that names both. The cases build their ICO with makeIcon,
 * hand it to setExeIcon in a scratch folder and read the results back from disk. Bad input must
 * leave no trace.
 */
#include "executable_icon.h"

#include <gtest/gtest.h>

#include "disc_icon.h"
#include "ico_file.h"
#include "save_icon_builder.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;
using namespace shell_test;

namespace {

fs::path makeIcon(const fs::path& path) {
  std::vector<IcoImage> images;
  // EXPECT rather than ASSERT, because the fatal macros do not compile in a function that returns
  // a value.
  EXPECT_EQ(iconImagesFromSaveIcon(fixtureSaveIcon(), images), IconMaking::kMade);
  EXPECT_TRUE(writeIcoFile(path, images));
  return path;
}

}  // namespace

TEST(ExecutableIcon, DesktopEntryAndIconFile) {
  ScratchDir dir;
  writeText(dir / "bmqac", "#!/bin/sh\n");
  const fs::path ico = makeIcon(dir / "bmqac.ico");
  ASSERT_TRUE(setExeIcon(dir / "bmqac", ico, dir / "share"));
  const fs::path png = dir / "share" / "icons" / "hicolor" / "256x256" / "apps" / "bmqac.png";
  const kiln::platform::Image written = kiln::platform::readPng(png.string());
  EXPECT_EQ(written.pixels, largestIconImage(ico).pixels);
  EXPECT_EQ(written.width, 256);
  EXPECT_EQ(readText(dir / "share" / "applications" / "bmqac.desktop"),
            "[Desktop Entry]\nType=Application\nName=Brookmead: Quiet Acres SE\nExec=\"" + (dir / "bmqac").string() +
                "\"\nIcon=" + png.string() + "\nTerminal=false\nCategories=Game;\n");
}

TEST(ExecutableIcon, PathsAreQuotedForTheExecLine) {
  const std::string text = desktopEntryText("/games/a b/\"q\"$HOME`x`\\100%/bmqac", "/i/bmqac.png");
  // Two layers of escaping: a quote, dollar or backtick gains a backslash for the quoted argument,
  // then the string value doubles it. One backslash therefore comes out as four, and % as %%.
  EXPECT_NE(text.find("Exec=\"/games/a b/\\\\\"q\\\\\"\\\\$HOME\\\\`x\\\\`\\\\\\\\100%%/bmqac\"\n"), std::string::npos)
      << text;
  // A raw newline would start a key of its own, so no entry is made at all.
  EXPECT_EQ(desktopEntryText("/games/line\nExec=evil", "/i/bmqac.png"), "");
  EXPECT_EQ(desktopEntryText("/games/bmqac", "/i/\tbmqac.png"), "");
}

TEST(ExecutableIcon, NothingIsWrittenForABadIconOrAMissingProgram) {
  ScratchDir dir;
  writeText(dir / "bmqac", "#!/bin/sh\n");
  std::vector<uint8_t> ico = readHostFile(makeIcon(dir / "good.ico"));
  ico[6 + 12] = 0xF0;  // the first image's offset points past the end
  ico[6 + 13] = 0xFF;
  writeHostFile(dir / "bad.ico", ico);
  EXPECT_FALSE(setExeIcon(dir / "bmqac", dir / "bad.ico", dir / "share"));
  EXPECT_FALSE(setExeIcon(dir / "absent", dir / "good.ico", dir / "share"));
  EXPECT_FALSE(setExeIcon(dir / "bmqac", dir / "absent.ico", dir / "share"));
  // Checked after all three refusals, so none of them may create even the folder.
  EXPECT_FALSE(fs::exists(dir / "share"));
}

TEST(ExecutableIcon, TheWindowIconIsTheLargestPicture) {
  ScratchDir dir;
  const kiln::platform::Image image = largestIconImage(makeIcon(dir / "bmqac.ico"));
  EXPECT_EQ(image.width, 256);
  EXPECT_EQ(image.height, 256);
  EXPECT_TRUE(largestIconImage(dir / "absent.ico").empty());
}
