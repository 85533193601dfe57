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
// register writes, and the draw at the third vertex.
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
  const std::string text = readFile(path);
  EXPECT_EQ(section(text, "PS2 Runtime GS debug dump", "[GS private registers]"),
            "PS2 Runtime GS debug dump\npath: " + path.string() + "\nlatestFrame: 0\n"
            "filters: currentFrameOnly=0 drawsOnly=1\n\n");
  EXPECT_NE(text.find("\nPMODE    0x0000000000000066\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nSIGLBLID 0x0000000000000000\n\n[GS draw state]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPRIM type=TRI iip=1 tme=0 fge=0 abe=0 aa1=0 fst=0 ctxt=0 fix=0\n"), std::string::npos)
      << text;
  EXPECT_EQ(section(text, "Context 0", "  ZBUF"),
            "Context 0\n  FRAME  fbp=5 fbw=10 psm=0x0 fbmsk=0x0\n");
  EXPECT_NE(text.find("\n  TEST   0x000000000003000b ATE=1 ATST=5 AREF=0x0 AFAIL=0 DATE=0 DATM=0 ZTE=1 ZTST=1\n"),
            std::string::npos)
      << text;
  // Draws only: the header and the one draw, its ranges in %g form.
  EXPECT_EQ(section(text, "[GS history]"),
            "[GS history]\nseq\tframe\ttick\tkind\tprim\tctx\tframe\tzbuf\ttest\talpha\ttex0\txy\tz\ta\tdetail\tpresent\n" +
                std::to_string(history.back().sequence) +
                "\t0\t0\tDRAW\tTRI\t0\tfbp=5/fbw=10/psm=0x0\tzbp=0/psm=0x0/m=0\t0x3000b\t0x0\t"
                "tbp=0/psm=0x0/size=1x1/cbp=0\t0..100/0..20\t7..9\t0..128\t-\t-\n");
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
