// The reader's view of the fixture image against isoinfo's listing of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>

#include "disc_fixture.h"
#include "disc_image_reader.h"

using namespace disc_test;

namespace {

// Size is in bytes, while extent is a sector number, compared with the reader's lsn.
struct ListedEntry {
  bool directory = false;
  uint64_t size = 0;
  uint32_t extent = 0;
};

// "/DATA/FILE.BIN;1" -> entry, from `isoinfo -l`.
std::map<std::string, ListedEntry> listImage() {
  const std::string command = std::string(ISOINFO) + " -l -i '" + kImage.string() + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);

  std::map<std::string, ListedEntry> entries;
  const std::regex header(R"(^Directory listing of (.*)$)");
  // The groups are the type letter, the size, the extent and the name. The name group takes no
  // spaces, and rows that fit neither pattern are skipped.
  const std::regex line(R"(^([d-])\S*\s+\d+\s+\d+\s+\d+\s+(\d+)\s+.*\[\s*(\d+)\s+\d+\]\s+(\S+)\s*$)");
  std::string directory;
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    std::smatch m;
    if (std::regex_match(row, m, header)) {
      directory = m[1];
    } else if (std::regex_match(row, m, line)) {
      const std::string name = m[4];
      if (name == "." || name == "..") {
        // A directory's own "." row is stored under its path with the closing slash, such as
        // "/DATA/MANY/", which is how the test below gets that directory's size. The ".." row is
        // dropped, as it describes the parent.
        if (name == ".") entries[directory] = {true, std::stoull(m[2]), uint32_t(std::stoul(m[3]))};
        continue;
      }
      entries[directory + name] = {m[1] == "d", std::stoull(m[2]), uint32_t(std::stoul(m[3]))};
    }
  }
  return entries;
}

}  // namespace

TEST(IsoinfoListing, EveryListedFileHasTheSameExtentAndSize) {
  const auto entries = listImage();
  ASSERT_FALSE(entries.empty()) << "isoinfo gave no listing";
  DiscImageReader reader;
  size_t files = 0;
  for (const auto& [path, entry] : entries) {
    IsoDirRecord r;
    const bool found = reader.findFile(kImage, path, r);
    if (entry.directory) {
      // findFile must refuse directories, both under their own path and as entries of their
      // parent.
      EXPECT_FALSE(found) << path;
      continue;
    }
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(r.lsn, entry.extent) << path;
    EXPECT_EQ(r.size, entry.size) << path;
    ++files;
  }
  // A floor on the count stops a listing that was only partly parsed from passing.
  EXPECT_GE(files, 130u);
  // The long-named folder's records fill several directory sectors.
  ASSERT_TRUE(entries.count("/DATA/MANY/"));
  // With a 31-character name each record takes 33 + 31 = 64 bytes, so 120 records need 7680 bytes,
  // more than three sectors of 2048.
  EXPECT_GE(entries.at("/DATA/MANY/").size, 3u * 2048);
  EXPECT_TRUE(entries.count("/TDUS_904.12;1"));
}
