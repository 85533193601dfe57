// The eegen command line: usage errors, the disasm listing of a real guest
// checked against the GNU disassembler, and the tool's exit code 2 for every
// damaged executable of the ELF reader's table.
#include "eegen/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "elf_builder.h"
#include "objdump_oracle.h"

namespace eegen {
namespace {

struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

// Captures both streams of runCommandLine without starting a process, so a crash in it takes the
// test binary down, unlike in runTool.
ToolRun runInProcess(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = runCommandLine(args, out, err);
  return {code, out.str(), err.str()};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Owns a fresh directory under /tmp and deletes it with its contents on destruction, so files in
// it must be read back before the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/eegen-cli-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, which is why pattern is a writable
    // array and not a pointer to a literal.
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs the built binary through the shell and reads its output back from two files in dir, which
// each run overwrites. Arguments are wrapped in single quotes, so spaces survive, but an argument
// must not hold a single quote itself.
ToolRun runTool(const std::vector<std::string>& args, const TempDir& dir) {
  std::string command = std::string("'") + EEGEN_TOOL + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " > '" + dir.file("stdout") + "' 2> '" + dir.file("stderr") + "'";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not the exit code, so WEXITSTATUS has to unpack it; a shell
  // ended by a signal gives -1, which matches no expected code.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir.file("stdout")), readFile(dir.file("stderr"))};
}

// "  100000:\t27bdfff0 \taddiu\t$29,$29,-16" -> address and text.
std::map<uint32_t, std::string> listingLines(const std::string& text) {
  // Demands an address, a colon, eight hex digits and the tabs, so headings and label lines such
  // as <main>: do not match and are dropped.
  static const std::regex line(R"(^\s*([0-9a-f]+):\t[0-9a-f]{8} \t(.*)$)");
  std::map<uint32_t, std::string> out;
  std::istringstream in(text);
  std::string l;
  std::smatch m;
  while (std::getline(in, l)) {
    if (std::regex_match(l, m, line)) {
      std::string t = m[2];
      // With symbols, objdump writes a target as bare hex and names it:
      // "jal\t100040 <mix>"; the listing writes "jal\t0x100040".
      static const std::regex target(R"(([\t,])([0-9a-f]+)\s*<[^>]*>$)");
      std::smatch tm;
      // For "jal\t100040 <mix>" the match starts at the tab, position 3, so "jal" is kept and
      // "\t0x100040" put after it; text without a symbol stays unchanged.
      if (std::regex_search(t, tm, target)) t = t.substr(0, tm.position(0)) + tm[1].str() + "0x" + tm[2].str();
      out[static_cast<uint32_t>(std::stoul(m[1], nullptr, 16))] = t;
    }
  }
  return out;
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
  ToolRun r = runInProcess({});
  EXPECT_EQ(r.code, kExitBadInput);
  EXPECT_NE(r.err.find("usage: eegen"), std::string::npos);
  r = runInProcess({"frobnicate"});
  EXPECT_EQ(r.code, kExitBadInput);
  EXPECT_NE(r.err.find("unknown command 'frobnicate'"), std::string::npos);
  EXPECT_EQ(runInProcess({"disasm"}).code, kExitBadInput);
  EXPECT_EQ(runInProcess({"disasm", "a.elf", "b.elf"}).code, kExitBadInput);
  EXPECT_EQ(runInProcess({"disasm", "--bogus"}).code, kExitBadInput);
  r = runInProcess({"disasm", "/nonexistent/game.elf"});
  EXPECT_EQ(r.code, kExitBadInput);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos);
  r = runInProcess({"--help"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_NE(r.out.find("disasm ELF"), std::string::npos);
}

TEST(CommandLine, DisasmListingAgreesWithObjdump) {
  const ToolRun r = runInProcess({"disasm", EEGEN_FIXTURE_ELF});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  for (const char* label : {"<_start>:", "<main>:", "<ee_only_forms>:"}) {
    EXPECT_NE(r.out.find(label), std::string::npos) << label;
  }
  EXPECT_NE(r.out.find("entry 0x00100000"), std::string::npos);

  // -z makes objdump print the runs of zero words it would otherwise skip, and numeric register
  // names match the listing's $29 style.
  const std::string command =
      std::string(EEGEN_OBJDUMP) + " -d -z -M gpr-names=numeric '" + EEGEN_FIXTURE_ELF + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string reference;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) reference.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0);

  const auto mine = listingLines(r.out);
  const auto theirs = listingLines(reference);
  // An empty or badly parsed reference would let the loop below pass with nothing compared.
  ASSERT_GT(theirs.size(), 40u);
  int compared = 0;
  for (const auto& [address, text] : theirs) {
    auto it = mine.find(address);
    ASSERT_NE(it, mine.end()) << std::hex << address << " missing from the listing";
    const auto a = testing::splitText(text);
    const auto b = testing::splitText(it->second);
    EXPECT_TRUE(a.mnemonic == b.mnemonic && a.operands == b.operands)
        << std::hex << address << ": objdump '" << text << "', eegen '" << it->second << "'";
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(theirs.size()));
  // The EE-only routine is in the listing with its own mnemonics.
  for (const char* m : {"qfsrv", "pmfhl.lw", "vmulax.xyzw", "mult1", "sync.p"}) {
    EXPECT_NE(r.out.find(m), std::string::npos) << m;
  }
}

TEST(CommandLine, ToolListsARealExecutable) {
  TempDir dir;
  const ToolRun r = runTool({"disasm", EEGEN_FIXTURE_ELF}, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, runInProcess({"disasm", EEGEN_FIXTURE_ELF}).out);
  EXPECT_EQ(runTool({}, dir).code, 2);
}

TEST(CommandLine, ToolExitsWithTwoForEveryDamagedExecutable) {
  TempDir dir;
  int index = 0;
  for (const auto& c : testing::malformedCases()) {
    // Each case damages its own fresh image, so the damage does not add up from case to case.
    std::vector<uint8_t> image = testing::buildTestElf();
    c.damage(image);
    const std::string path = dir.file("damaged" + std::to_string(index++) + ".elf");
    // The temporary stream closes at the end of this statement, so the whole image is written out
    // before the tool opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    const ToolRun r = runTool({"disasm", path}, dir);
    EXPECT_EQ(r.code, 2) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    // rfind from position 0 can match only at the start, so the message has to begin with the tool
    // name and the path.
    EXPECT_EQ(r.err.rfind("eegen: " + path + ": ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << c.what;
  }
}

}  // namespace
}  // namespace eegen
