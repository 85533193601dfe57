// The generator's main run: discovery facts on the edge-case guest,
// byte-identical output for the same input, --strict, bad inputs, and names
// from the executable that cannot break the generated C++.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "eegen/binding_list.h"
#include "eegen/command_line.h"
#include "eegen/function_discovery.h"
#include "eegen/generate_command.h"
#include "eegen/generator_config.h"
#include "eegen/guest_pc_table_plan.h"
#include "eegen/program_writer.h"
#include "eegen/translator_table.h"

namespace eegen {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int code;
  std::string out, err;
};

ToolRun generate(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = runCommandLine(args, out, err);
  return {code, out.str(), err.str()};
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> readTree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = readFile(e.path());
  }
  return files;
}

class GeneratorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("eegen_test_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

uint32_t symbolAddress(const ElfImage& elf, const std::string& name) {
  for (const ElfSymbol& s : elf.symbols()) {
    if (s.name == name) return s.value;
  }
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

const GuestFunction* functionAt(const GuestProgram& p, uint32_t a) {
  const int i = p.functionAt(a);
  return i < 0 ? nullptr : &p.functions[static_cast<size_t>(i)];
}

bool hasEntry(const GuestFunction& f, uint32_t a) {
  return std::binary_search(f.innerEntries.begin(), f.innerEntries.end(), a);
}

TEST(Discovery, FindsTheEntriesThatControlFlowNeeds) {
  const ElfImage elf = ElfImage::load(EEGEN_EDGES_ELF);
  const GeneratorConfig config = loadGeneratorConfig(EEGEN_EDGES_CONFIG);
  GuestProgram p = discoverProgram(elf, config, loadBindingList(EEGEN_TEST_BINDINGS));
  planGuestPcTable(p);
  EXPECT_TRUE(checkRegistrationRules(p).empty());

  // A call's return address is an inner entry of the caller.
  const uint32_t yield = symbolAddress(elf, "edge_jal_yield");
  ASSERT_NE(functionAt(p, yield), nullptr);
  EXPECT_TRUE(hasEntry(*functionAt(p, yield), yield + 20));
  // The jump table's cases are known; the word that names another function
  // and the word that names no code are not among them.
  const GuestFunction* table = functionAt(p, symbolAddress(elf, "edge_table"));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->jumpTables.size(), 1u);
  EXPECT_EQ(table->jumpTables.begin()->second.targets,
            (std::vector<uint32_t>{symbolAddress(elf, "edge_case0"), symbolAddress(elf, "edge_case1"),
                                   symbolAddress(elf, "edge_case2")}));
  // A table target before its jump is a polling loop head.
  const GuestFunction* loop = functionAt(p, symbolAddress(elf, "edge_switch_loop"));
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(hasEntry(*loop, symbolAddress(elf, "edge_switch_head")));
  // SYSCALL+4.
  const uint32_t sys = symbolAddress(elf, "edge_syscall");
  EXPECT_TRUE(hasEntry(*functionAt(p, sys), sys + 8));
  // The every-word function lists each of its words.
  const GuestFunction* every = functionAt(p, symbolAddress(elf, "edge_jalr_every"));
  ASSERT_NE(every, nullptr);
  EXPECT_TRUE(every->everyWord);
  EXPECT_EQ(every->innerEntries.size(), every->instructionCount() - 1);
  // The fall-through target is a start, and the bound functions have
  // wrappers instead of code.
  EXPECT_NE(functionAt(p, symbolAddress(elf, "edge_fall_b"))->reasons & kStartExit, 0u);
  EXPECT_TRUE(functionAt(p, symbolAddress(elf, "tp_write"))->bound());
  EXPECT_EQ(p.bindingWrapper.size(), 3u);
}

TEST(Discovery, SeesThroughAStrippedExecutable) {
  // Without symbols the functions come from the entry, call targets and code
  // addresses in data; the jump tables of the functions still resolve.
  const ElfImage elf = ElfImage::load(EEGEN_STRIPPED_ELF);
  GuestProgram p = discoverProgram(elf, GeneratorConfig{}, loadBindingList(EEGEN_STRIPPED_BINDINGS));
  planGuestPcTable(p);
  EXPECT_FALSE(p.hasFunctionSymbols);
  EXPECT_TRUE(checkRegistrationRules(p).empty());
  size_t tables = 0;
  for (const GuestFunction& f : p.functions) tables += f.jumpTables.size();
  EXPECT_GE(tables, 1u);
  EXPECT_EQ(p.bindings.size(), 3u);
}

TEST(Discovery, MarksWhatACallBoundToTheKernelIsHanded) {
  // The game binds its kernel calls to the kernel's handlers instead of
  // running their SYSCALL stubs: a thread's entry in the parameter block
  // and an interrupt handler in a1 are kernel entries all the same.
  const ElfImage elf = ElfImage::load(EEGEN_DISCOVERY_ELF);
  const BindingList bindings = parseBindingList(
      "tp_write kiln_test::tpWrite\ntp_exit kiln_test::tpExit\ntp_yield kiln_test::tpYield\n"
      "CreateThread ps2_syscalls::CreateThread\nAddIntcHandler ps2_syscalls::AddIntcHandler\n",
      "kernel_bindings.txt");
  GuestProgram p = discoverProgram(elf, GeneratorConfig{}, bindings);
  ASSERT_TRUE(functionAt(p, symbolAddress(elf, "CreateThread"))->bound());
  for (const char* name : {"ptr_thread_entry", "ptr_intc_handler"}) {
    SCOPED_TRACE(name);
    const GuestFunction* f = functionAt(p, symbolAddress(elf, name));
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->reasons & kStartKernelEntry, 0u) << startReasonNames(f->reasons);
  }
  // A function the program only calls is no kernel entry.
  EXPECT_EQ(functionAt(p, symbolAddress(elf, "call_through"))->reasons & kStartKernelEntry, 0u);
}

TEST_F(GeneratorRun, SameInputGivesByteIdenticalOutput) {
  const std::vector<std::string> base = {"--elf", EEGEN_EDGES_ELF, "--bindings", EEGEN_TEST_BINDINGS,
                                         "--config", EEGEN_EDGES_CONFIG, "--out"};
  auto args = base;
  args.push_back((dir / "a").string());
  ASSERT_EQ(generate(args).code, kExitOk);
  args.back() = (dir / "b").string();
  ASSERT_EQ(generate(args).code, kExitOk);
  const auto a = readTree(dir / "a"), b = readTree(dir / "b");
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a.count("ee_table.cpp") && a.count("ee_manifest.txt") && a.count("eegen.cmake"));
  // The second run into the same folder leaves it as it was.
  args.back() = (dir / "a").string();
  ASSERT_EQ(generate(args).code, kExitOk);
  EXPECT_EQ(readTree(dir / "a"), a);
}

// Functions are emitted on several threads; each one's text, notes and
// callees are what one thread gives.
TEST(Emission, SeveralThreadsGiveWhatOneThreadGives) {
  const ElfImage elf = ElfImage::load(EEGEN_DISCOVERY_ELF);
  GuestProgram p = discoverProgram(elf, GeneratorConfig{}, loadBindingList(EEGEN_TEST_BINDINGS));
  planGuestPcTable(p);
  ASSERT_GT(p.functions.size(), 32u) << "too few functions to share among threads";
  const ProgramOutput one = emitProgram(p, EEGEN_DISCOVERY_ELF, translatorTable(), 1);
  for (unsigned threads : {2u, 5u, kMaxEmitThreads}) {
    SCOPED_TRACE(threads);
    const ProgramOutput many = emitProgram(p, EEGEN_DISCOVERY_ELF, translatorTable(), threads);
    ASSERT_EQ(many.functions.size(), one.functions.size());
    for (size_t i = 0; i < one.functions.size(); ++i) {
      EXPECT_EQ(many.functions[i].code, one.functions[i].code) << "function " << i;
      EXPECT_EQ(many.functions[i].directCallees, one.functions[i].directCallees) << "function " << i;
      EXPECT_EQ(many.functions[i].notes.size(), one.functions[i].notes.size()) << "function " << i;
    }
    EXPECT_EQ(many.host, one.host);
  }
}

TEST_F(GeneratorRun, StrictFailsOnAnUntranslatedInstructionAndSaysWhere) {
  const ToolRun r = generate({"--elf", EEGEN_EDGES_ELF, "--bindings", EEGEN_TEST_BINDINGS, "--config", EEGEN_EDGES_CONFIG,
                          "--out", dir.string(), "--strict"});
  EXPECT_EQ(r.code, kExitUntranslated);
  EXPECT_NE(r.err.find("have no translation (--strict)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(".word 0xEC000000"), std::string::npos) << r.err;
  EXPECT_NE(readFile(dir / "ee_manifest.txt").find("untranslated 0x"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "ee_table.cpp")) << "nothing to build after a failed strict run";
}

TEST_F(GeneratorRun, BadInputsFailWithAMessage) {
  std::ofstream(dir / "bad_bindings.txt") << "tp_write not::valid-name\n";
  std::ofstream(dir / "bad.cfg") << "frobnicate 1\n";
  std::ofstream(dir / "not_elf") << "hello";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--elf", (dir / "missing.elf").string(), "--bindings", EEGEN_TEST_BINDINGS, "--out", dir.string()}, "cannot"},
      {{"--elf", (dir / "not_elf").string(), "--bindings", EEGEN_TEST_BINDINGS, "--out", dir.string()}, "not_elf"},
      {{"--elf", EEGEN_EDGES_ELF, "--bindings", (dir / "bad_bindings.txt").string(), "--out", dir.string()},
       "bad_bindings.txt:1: handler name"},
      {{"--elf", EEGEN_EDGES_ELF, "--bindings", EEGEN_TEST_BINDINGS, "--config", (dir / "bad.cfg").string(), "--out",
        dir.string()},
       "bad.cfg:1: unknown setting"},
      {{"--elf", EEGEN_EDGES_ELF, "--out", dir.string()}, "usage"},
      {{"--elf", EEGEN_EDGES_ELF, "--bindings", EEGEN_TEST_BINDINGS, "--out", dir.string(), "--frob"},
       "unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolRun r = generate(c.args);
    EXPECT_EQ(r.code, kExitBadInput);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// --groups spreads the same units over that many build groups, and the
// CMake fragment lists exactly those; counts outside 1..100 are refused.
TEST_F(GeneratorRun, GroupCountSetsTheBuildGroups) {
  const std::vector<std::string> base = {"--elf", EEGEN_EDGES_ELF, "--bindings", EEGEN_TEST_BINDINGS,
                                         "--config", EEGEN_EDGES_CONFIG};
  auto args = base;
  for (const char* a : {"--out", "", "--groups", "3", "--huge-groups", "2"}) args.push_back(a);
  args[base.size() + 1] = (dir / "three").string();
  ASSERT_EQ(generate(args).code, kExitOk);
  const auto tree = readTree(dir / "three");
  size_t groups = 0, huge = 0;
  std::string included;
  for (const auto& [name, text] : tree) {
    if (name.rfind("ee_group_", 0) == 0) {
      ++groups;
      included += text;
    }
    if (name.rfind("ee_huge_group_", 0) == 0) ++huge;
  }
  EXPECT_EQ(groups, 3u);
  EXPECT_EQ(huge, 2u);
  const std::string cmake = tree.at("eegen.cmake");
  EXPECT_NE(cmake.find("ee_group_02.cpp"), std::string::npos);
  EXPECT_EQ(cmake.find("ee_group_03.cpp"), std::string::npos);
  EXPECT_NE(cmake.find("ee_huge_group_01.cpp"), std::string::npos);
  EXPECT_EQ(cmake.find("ee_huge_group_02.cpp"), std::string::npos);
  // Every unit is in one of the groups.
  for (const auto& [name, text] : tree) {
    if (name.rfind("units/ee_w", 0) == 0) {
      EXPECT_NE(included.find("\"" + name + "\""), std::string::npos) << name;
    }
  }
  for (const char* bad : {"0", "101", "x", "-1"}) {
    SCOPED_TRACE(bad);
    auto b = base;
    for (const char* a : {"--out", "", "--groups", bad}) b.push_back(a);
    b[base.size() + 1] = (dir / "bad").string();
    const ToolRun r = generate(b);
    EXPECT_EQ(r.code, kExitBadInput);
    EXPECT_NE(r.err.find("--groups needs a count from 1 to 100"), std::string::npos) << r.err;
  }
}

// Overwrites the name of one symbol in the string table with bytes of the
// same length.
void renameSymbol(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  const std::string needle = std::string(1, '\0') + from + std::string(1, '\0');
  auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(it, bytes.end()) << "no symbol " << from;
  std::copy(to.begin(), to.end(), it + 1);
}

TEST_F(GeneratorRun, NamesFromTheExecutableCannotBreakTheGeneratedCode) {
  std::vector<uint8_t> bytes;
  {
    const std::string text = readFile(EEGEN_EDGES_ELF);
    bytes.assign(text.begin(), text.end());
  }
  // A line splice, a comment end, a newline and a quote in function names.
  renameSymbol(bytes, "edge_spin", "a\\\n*/\"xy\\");
  renameSymbol(bytes, "edge_ret_sp", "b\r\n#x\t?\?=\\z");
  const fs::path elf = dir / "hostile.elf";
  std::ofstream(elf, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const ToolRun r = generate({"--elf", elf.string(), "--bindings", EEGEN_TEST_BINDINGS, "--config", EEGEN_EDGES_CONFIG,
                          "--out", (dir / "out").string()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  for (const auto& [name, text] : readTree(dir / "out")) {
    if (name.size() < 4 || (name.substr(name.size() - 4) != ".cpp" && name.substr(name.size() - 2) != ".h")) continue;
    EXPECT_EQ(text.find('\r'), std::string::npos) << name;
    EXPECT_EQ(text.find("*/"), std::string::npos) << name;
    EXPECT_EQ(text.find("\\\n"), std::string::npos) << name;
  }
  // The output compiles.
  const std::string command = std::string(EEGEN_CXX) + " -std=c++20 -fsyntax-only -w -I" EEGEN_RECOMPILED_DIR " -I" +
                              (dir / "out").string() + " " + (dir / "out" / "ee_group_00.cpp").string() + " " +
                              (dir / "out" / "ee_table.cpp").string() + " " + (dir / "out" / "ee_bindings.cpp").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // The manifest shows the names escaped.
  const std::string manifest = readFile(dir / "out" / "ee_manifest.txt");
  EXPECT_NE(manifest.find("a\\x5c\\x0a*/\"xy\\x5c"), std::string::npos);
}

}  // namespace
}  // namespace eegen
