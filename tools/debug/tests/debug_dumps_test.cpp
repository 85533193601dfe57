// The GS and log dumps: file names from the counter, and their text worked
// out from a GS front end that parsed a small packet and from a fixture log.
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <sstream>

#include "debug_dumps.h"
#include "gs_frontend_fixture.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using namespace gs_test;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text from the line `from` up to (not including) the line `to`, or to the end.
std::string section(const std::string& text, const std::string& from, const std::string& to = "") {
  const size_t a = text.find(from + "\n");
  if (a == std::string::npos) return "<no " + from + ">";
  const size_t b = to.empty() ? std::string::npos : text.find(to, a);
  return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& path) : previous_(fs::current_path()) { fs::current_path(path); }
  ~CurrentFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(DebugDumps, PathsAreNumberedByOneCounterForBothDumps) {
  kiln_test::ScratchDir dir;
  CurrentFolder here(dir.path());
  DumpCounter counter;
  EXPECT_EQ(makeDumpPath("gs_history", 42, counter), fs::current_path() / "ps2_debug_dumps" /
                                                         "gs_history_frame_0000002A_0001.txt");
  EXPECT_EQ(makeDumpPath("runtime_log", 0, counter).filename(), "runtime_log_frame_00000000_0002.txt");
  EXPECT_TRUE(fs::is_directory(dir / "ps2_debug_dumps"));
}

TEST(DebugDumps, AFolderThatCannotBeMadeFailsTheDumpAndKeepsTheCounter) {
  kiln_test::ScratchDir dir;
  CurrentFolder here(dir.path());
  // A file where the folder should be (a read-only folder does not stop root).
  std::ofstream(dir / "ps2_debug_dumps") << "not a folder";
  DumpCounter counter;
  try {
    makeDumpPath("runtime_log", 0, counter);
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
  }
  EXPECT_EQ(counter.value(), 0u);
}

// A triangle in context 1 after FRAME_1 and TEST_1 writes: one GIF tag, the
// register writes, and the draw at the third vertex. The golden file
// golden/gs_dump_triangle.txt is this state written out: PMODE 0x66; context
// 0's FRAME (fbp 5, fbw 10) and TEST 0x3000b (ATE 1, ATST 5, ZTE 1, ZTST 1),
// the rest at the front end's reset values (scissor 640 x 448, fbw 10); with
// draws only, the one draw over x 0..100, y 0..20, z 7..9 and alpha 0..128
// (the third vertex keeps the second colour's alpha of 0).
struct GsFixture {
  FrontEnd f;
  GsFixture() {
    f.gs.setHistoryPaused(false);
    f.privileged.words[GsPrivilegedRegisters::PMODE] = 0x66;
    f.write({{kGsFRAME_1, 0x00000000000A0005ull},  // FBP 5, FBW 10, PSM 0
             {kGsTEST_1, 0x0003000Bull},           // ATE, ATST 5, ZTE, ZTST 1
             {kGsPRIM, prim(kGsTriangle, kIIP)},
             {kGsRGBAQ, rgbaq(10, 20, 30, 128)},
             {kGsXYZ2, xyz(0, 0, 7)},
             {kGsRGBAQ, rgbaq(10, 20, 30, 0)},
             {kGsXYZ2, xyz(100, 0, 7)},
             {kGsXYZ2, xyz(50, 20, 9)}});
  }
};

TEST(DebugDumps, TheGsDumpWritesEverySectionFromTheFrontEndsState) {
  kiln_test::ScratchDir dir;
  GsFixture g;
  const auto history = g.f.gs.copyHistory();
  ASSERT_FALSE(history.empty());
  std::string error;
  const fs::path path = dir / "sub" / "gs.txt";
  ASSERT_TRUE(writeGsDebugDump(path, g.f.privileged, g.f.gs.snapshotState(), history, false, true,
                               history.back().frame, error))
      << error;
  std::string golden = readFile(fs::path(DEBUGGER_GOLDEN) / "gs_dump_triangle.txt");
  golden.replace(golden.find("@PATH@"), 6, path.string());
  EXPECT_EQ(readFile(path), golden);
  EXPECT_EQ(history.back().sequence, 5u) << "the golden file's draw line";
}

TEST(DebugDumps, TheGsHistoryListsNewestFirstWithEachKindsDetail) {
  kiln_test::ScratchDir dir;
  GsFixture g;
  const auto history = g.f.gs.copyHistory();
  std::string error;
  ASSERT_TRUE(writeGsDebugDump(dir / "gs.txt", g.f.privileged, g.f.gs.snapshotState(), history, false, false, 0, error));
  std::istringstream lines(section(readFile(dir / "gs.txt"), "[GS history]"));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  std::vector<std::string> kinds, details;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    ASSERT_EQ(fields.size(), 16u) << line;
    kinds.push_back(fields[3]);
    details.push_back(fields[14]);
    if (fields[3] != "DRAW") EXPECT_EQ(fields[11] + fields[12] + fields[13], "---") << line;
  }
  ASSERT_EQ(kinds.size(), history.size());
  EXPECT_EQ(kinds.back(), "GIF") << "the oldest entry, the tag, comes last";
  EXPECT_EQ(details.back(), "PACKED nloop=8 nreg=1 size=144");
  EXPECT_EQ(kinds.front(), "DRAW") << "the newest is the draw at the third vertex";
  EXPECT_NE(std::find(details.begin(), details.end(), "FRAME_1(0x4c)=0xa0005"), details.end());

  // An empty ring still writes every section.
  ASSERT_TRUE(writeGsDebugDump(dir / "empty.txt", g.f.privileged, GsStateSnapshot{}, {}, true, false, 0, error));
  const std::string empty = readFile(dir / "empty.txt");
  EXPECT_NE(empty.find("[GS context state]\nContext 0\n"), std::string::npos);
  EXPECT_EQ(section(empty, "[GS history]"),
            "[GS history]\nseq\tframe\ttick\tkind\tprim\tctx\tframe\tzbuf\ttest\talpha\ttex0\txy\tz\ta\tdetail\tpresent\n");
  EXPECT_FALSE(writeGsDebugDump(dir / "empty.txt" / "x", g.f.privileged, GsStateSnapshot{}, {}, false, false, 0, error));
  EXPECT_FALSE(error.empty());
}

TEST(DebugDumps, TheLogDumpFiltersButCountsEveryEntry) {
  kiln_test::ScratchDir dir;
  const std::vector<RuntimeLogEntry> entries = {
      {1, "[MC] open mc0:/save\n"}, {2, "[sceCdRead] sector 16"}, {3, "[mc] close\n"}, {4, "other"}};
  struct Case {
    const char* filter;
    const char* filterLine;
    const char* rows;
  };
  const Case cases[] = {
      {"", "<none>", "1\t[MC] open mc0:/save\n2\t[sceCdRead] sector 16\n3\t[mc] close\n4\tother\n"},
      {" , ,", "<none>", "1\t[MC] open mc0:/save\n2\t[sceCdRead] sector 16\n3\t[mc] close\n4\tother\n"},
      {"mc]", "mc]", "1\t[MC] open mc0:/save\n3\t[mc] close\n"},  // case-insensitive
      {"-mc", "-mc", "2\t[sceCdRead] sector 16\n4\tother\n"},
      {"sector,other", "sector,other", "2\t[sceCdRead] sector 16\n4\tother\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    ImGuiTextFilter filter(c.filter);
    std::string error;
    const fs::path path = dir / "log.txt";
    ASSERT_TRUE(writeLogDump(path, entries, filter, error)) << error;
    EXPECT_EQ(readFile(path), std::string("PS2 runtime log dump\nentries=4\nfilter=") + c.filterLine +
                                  "\nps2_log_txt=" + callTraceFilePath() + "\n\nseq\ttext\n" + c.rows);
  }
  ImGuiTextFilter none;
  std::string error;
  EXPECT_FALSE(writeLogDump(dir / "missing" / "log.txt", entries, none, error));
  EXPECT_EQ(error, "failed to open dump path");
  EXPECT_EQ(fs::path(callTraceFilePath()), fs::absolute("ps2_log.txt"));
}

}  // namespace
