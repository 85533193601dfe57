// make_shell_fixtures OUT: writes the folder trees the importer's disc
// fixtures are mastered from (genisoimage, then iso_patch for the damaged
// ones).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "afs_writer.h"
#include "save_icon_builder.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> pattern(size_t count, uint8_t seed) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return out;
}

void write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> dataArchive(bool withIcon, AfsWriterOptions options = {},
                                 const std::vector<uint8_t>& icon = shell_test::fixtureSaveIcon()) {
  std::vector<AfsInputFile> files{{"TITLE.BIN", pattern(3000, 1)}};
  if (withIcon) files.push_back({"icon01.ico", icon});
  files.push_back({"LAST.BIN", pattern(100, 9)});
  return buildAfsArchive(files, options);
}

constexpr int kSharedRecords = 300;
std::string sharedName(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "S%03d", i);
  return name;
}

const std::string kSystemConfig = "BOOT2 = cdrom0:\\TDUS_904.12;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n";

// The supported-looking disc: boot file, configuration, the icon archive,
// archives and a large file that stay on the disc, and nested folders.
void supportedTree(const fs::path& root, bool withIcon, AfsWriterOptions archive = {},
                   const std::vector<uint8_t>& icon = shell_test::fixtureSaveIcon()) {
  write(root / "SYSTEM.CNF", bytesOf(kSystemConfig));
  write(root / "TDUS_904.12", pattern(70000, 3));
  write(root / "DATA0000.AFS", dataArchive(withIcon, archive, icon));
  write(root / "VOICE.AFS", buildAfsArchive({{"V.ADX", pattern(5000, 4)}}, {}));
  write(root / "DATA.AFS", pattern(4096, 5));
  write(root / "BIG.BIN", pattern(2048, 6));
  write(root / "EMPTY.DAT", {});
  write(root / "MOVIE" / "OPEN.PSS", pattern(10000, 7));
  write(root / "MOVIE" / "SUB" / "DEEP.TXT", bytesOf("deep\n"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_shell_fixtures OUT\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::remove_all(out);
  supportedTree(out / "good", true);
  supportedTree(out / "noicon", false);
  AfsWriterOptions hugeCount;
  hugeCount.count = 0xFFFFFFFFu;
  supportedTree(out / "hugecount", true, hugeCount);

  write(out / "foreign" / "SYSTEM.CNF", bytesOf("BOOT2 = cdrom0:\\SLUS_209.99;1\r\nVER = 1.00\r\n"));
  write(out / "foreign" / "SLUS_209.99", pattern(5000, 8));
  write(out / "foreign" / "DATA0000.AFS", dataArchive(true));

  write(out / "noboot" / "SYSTEM.CNF", bytesOf(kSystemConfig));
  write(out / "noboot" / "DATA0000.AFS", dataArchive(true));

  // Names the patch tool turns into "..", "A/B", "B\S", "C:D" and "/ETC",
  // and a folder it turns into "..".
  supportedTree(out / "hostile", true);
  for (const char* name : {"XX", "A_B", "B_S", "C_D", "_ETC"}) write(out / "hostile" / name, bytesOf("escape\n"));
  write(out / "hostile" / "YY" / "ESCAPED.TXT", bytesOf("escape\n"));

  // Folders the patch tool points back at the root and at their parent.
  supportedTree(out / "loop", true);
  write(out / "loop" / "LOOP" / "FILE.TXT", bytesOf("loop\n"));
  fs::create_directories(out / "loop" / "LOOP" / "BACK");

  // A megabyte the patch tool points 300 more records at.
  supportedTree(out / "shared", true);
  write(out / "shared" / "SHARED.BIN", pattern(1u << 20, 10));
  for (int i = 0; i < kSharedRecords; ++i) write(out / "shared" / "SHARE" / sharedName(i), bytesOf("s"));

  // Folders nested one level deeper than the importer takes.
  supportedTree(out / "deep", true);
  fs::path deep = out / "deep";
  for (int i = 0; i < 64; ++i) deep /= "D";
  write(deep / "LEAF.TXT", bytesOf("leaf\n"));

  // An icon the format accepts but that would take minutes to draw; an
  // archive whose count the patch tool makes match a 4 GiB record.
  supportedTree(out / "largeicon", true, {}, shell_test::largeTrianglesSaveIcon());
  AfsWriterOptions hugeTable;
  hugeTable.count = 0x1FFFFD00u;
  supportedTree(out / "hugeafs", true, hugeTable);
  return 0;
}
