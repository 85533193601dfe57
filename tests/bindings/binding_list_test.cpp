// The binding list as the generator reads it: by symbol and by address,
// report entries and the profile's settings, and the errors that stop a
// generation before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "eegen/binding_list.h"
#include "eegen/command_line.h"
#include "eegen/code_map.h"
#include "eegen/elf_reader.h"
#include "eegen/function_discovery.h"
#include "eegen/generator_config.h"
#include "eegen/profile_handlers.h"
#include "eegen/profile_tables.h"
#include "eegen/text_lines.h"

namespace eegen {
namespace {

// Turns the outcome of a parse into text: the message of the InputError, or an empty string when
// the list is accepted. An exception of another type is not caught, so it fails the test instead
// of passing for a refusal.
std::string parseError(const std::string& text) {
  try {
    parseBindingList(text, "list.txt");
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

TEST(BindingListForms, ReportEntriesAndProfileSettings) {
  const BindingList l = parseBindingList(
      "f ns::handler\n0x100010 report sceRpcGetFPacket\ntable 0x100008 0x200000\nreturn-range 0x100000 0x1FFFFF\n"
      "hook idle-skip 0x107C14\ndata look-rate-record-bytes 68\n",
      "list.txt");
  // Six lines give two entries, because settings lines go to their own members and do not count as
  // bindings. Entries keep the order of the text, which the index 1 below relies on.
  ASSERT_EQ(l.entries.size(), 2u);
  EXPECT_EQ(l.entries[1].reportName, "sceRpcGetFPacket");
  EXPECT_TRUE(l.entries[1].handler.empty());
  ASSERT_TRUE(l.tableBounds && l.returnRange);
  EXPECT_EQ(l.tableBounds->start, 0x100008u);
  // The end is the number as written, not the address after it.
  EXPECT_EQ(l.returnRange->end, 0x1FFFFFu);
  ASSERT_EQ(l.hooks.size(), 1u);
  EXPECT_EQ(l.hooks[0].value, 0x107C14u);
  ASSERT_EQ(l.data.size(), 1u);
  EXPECT_EQ(l.data[0].name, "look-rate-record-bytes");
  EXPECT_EQ(l.data[0].value, 68u);
}

TEST(BindingListForms, MalformedEntriesNameTheirLine) {
  // An empty message marks text that must parse. The last two cases belong together: a data name
  // given twice is refused, while a hook and a data value may share the name x. Bounds in the
  // wrong order get the same "word aligned" message as unaligned ones.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"f report\n", ""},  // a handler named "report" is a plain binding
      {"f ns::a__b\n", "is not a C++ name"},  // reserved for the implementation
      {"f report 9name\n", "list.txt:1: report name '9name' is not an identifier"},
      {"f report a\"b\n", "is not an identifier"},
      {"\nf report a b\n", "list.txt:2: expected"},
      {"table 0x100000\n", "handler name '0x100000'"},  // two fields: a binding of "table"
      {"table 0x100002 0x200000\n", "word aligned"},
      {"table 0x200000 0x100000\n", "word aligned"},
      {"table 0 8\ntable 0 8\n", "list.txt:2: the table bounds are given twice"},
      {"return-range 9 8\n", "LOW at most HIGH"},
      {"hook Idle 0x100\n", "is not a setting name"},
      {"hook idle--skip 0x100\n", "is not a setting name"},
      {"hook idle-skip- 0x100\n", "is not a setting name"},
      {"data x 0x1zz\n", "bad number"},
      {"data x 1\ndata x 2\n", "list.txt:2: 'x' is already given on line 1"},
      {"hook x 1\ndata x 2\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string e = parseError(c.text);
    // The empty expectation needs its own branch: find("") succeeds at position 0 of every string,
    // so an unwanted error would otherwise pass unnoticed.
    if (*c.message == 0) {
      EXPECT_EQ(e, "");
    } else {
      EXPECT_NE(e.find(c.message), std::string::npos) << e;
    }
  }
}

class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    // The image has to be loaded first, since the code map is built from it.
    elf = std::make_unique<ElfImage>(ElfImage::load(KILN_BINDINGS_ELF));
    code = CodeMap::build(*elf, {});
  }
  // Gives the address of the first symbol with that name. A missing name records a failure but
  // does not stop the test, which then goes on with address 0.
  uint32_t symbol(const std::string& name) const {
    for (const ElfSymbol& s : elf->symbols()) {
      if (s.name == name) return s.value;
    }
    ADD_FAILURE() << name;
    return 0;
  }
  // Parsing happens inside the try as well, so the text returned may come from either the parser
  // or the resolver. Empty text means both accepted the list.
  std::string error(const std::string& text) {
    try {
      resolveBindings(parseBindingList(text, "b.txt"), *elf, code);
    } catch (const InputError& e) {
      return e.what();
    }
    return "";
  }
  // Writes the address without leading zeros, as a list may spell it. The longest result, 0x and
  // eight digits, needs 11 bytes with its terminator.
  static std::string hex(uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", a);
    return buf;
  }
  std::unique_ptr<ElfImage> elf;
  CodeMap code;
};

TEST_F(Resolution, BySymbolAndByAddressAlike) {
  const uint32_t one = symbol("answer_one");
  const auto r = resolveBindings(
      parseBindingList("answer_one ps2_stubs::returnOne\n" + hex(symbol("twin_a")) + " report twinA\n", "b.txt"),
      *elf, code);
  ASSERT_EQ(r.size(), 2u);
  // The order of the resolved bindings is not assumed: whichever one has the address of answer_one
  // is the one bound by name, and the other is the report.
  const ResolvedBinding& byName = r[0].address == one ? r[0] : r[1];
  const ResolvedBinding& byAddress = r[0].address == one ? r[1] : r[0];
  EXPECT_EQ(byName.guestName, "answer_one");
  EXPECT_EQ(byName.wrapperKey(), "ps2_stubs::returnOne");
  EXPECT_EQ(byAddress.address, symbol("twin_a"));
  EXPECT_TRUE(byAddress.isReport());
  EXPECT_EQ(byAddress.wrapperKey(), "report twinA");
}

TEST_F(Resolution, ErrorsAreClear) {
  const std::string one = hex(symbol("answer_one"));
  EXPECT_NE(error("no_such ns::h\n").find("b.txt:1: the executable has no symbol 'no_such'"), std::string::npos);
  // Two bytes past a function's start is the middle of an instruction word, so the alignment check
  // must answer.
  EXPECT_NE(error(hex(symbol("answer_one") + 2) + " ns::h\n").find("is not a multiple of 4"), std::string::npos);
  EXPECT_NE(error("0x7F000000 ns::h\n").find("b.txt:1: guest address 0x7F000000 is not a word of the executable's code"),
            std::string::npos);
  // This address is aligned, so it gets past the multiple-of-4 check and is refused for lying
  // outside the code.
  EXPECT_NE(error("0x00000100 ns::h\n").find("is not a word of the executable's code"), std::string::npos);
  // The same guest function twice: once it is the same handler, twice is a conflict.
  EXPECT_EQ(error("answer_one ns::h\n" + one + " ns::h\n"), "");
  // The two spellings, symbol and number, meet only after resolution. The error stands on the
  // second line and points back to the first.
  EXPECT_NE(error("answer_one ns::h\n" + one + " ns::g\n")
                .find("b.txt:2: the guest function is already bound on line 1 to 'ns::h'"),
            std::string::npos);
  EXPECT_NE(error("answer_one ns::h\n" + one + " report h\n").find("already bound on line 1"), std::string::npos);
}

TEST_F(Resolution, TheTableBoundsOfTheListMeetThoseOfTheConfig) {
  const BindingList list = parseBindingList("table 0x100000 0x180000\n", "b.txt");
  GeneratorConfig config;
  // The display name is what the mismatch error below starts with.
  config.displayName = "c.cfg";
  // Three cases follow: bounds in the list alone are taken over, equal bounds in both places are
  // accepted, and bounds that differ only in their end, 0x180000 against 0x190000, are an error.
  EXPECT_EQ(discoverProgram(*elf, config, list).config.tableBounds->end, 0x180000u);
  config.tableBounds = CodeRange{0x100000, 0x180000};
  EXPECT_NO_THROW(discoverProgram(*elf, config, list));
  config.tableBounds = CodeRange{0x100000, 0x190000};
  try {
    discoverProgram(*elf, config, list);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("c.cfg: the table bounds differ from those of b.txt"), std::string::npos);
  }
}

// The profile's hooks only work at pcs the table registers; the manifest says
// whether it does.
TEST_F(Resolution, TheManifestSaysWhetherHooksAreRegistered) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("bindings_hooks_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // list before the command line reads it. The first hook is a function's start, the second lies
  // one instruction into a function.
  std::ofstream(dir / "list.txt") << "hook at-a-start " << hex(symbol("twin_b")) << "\nhook mid-function "
                                  << hex(symbol("jal_to_probe") + 4) << "\n";
  std::ostringstream out, err;
  ASSERT_EQ(runCommandLine({"--elf", KILN_BINDINGS_ELF, "--bindings", (dir / "list.txt").string(), "--out",
                            (dir / "out").string()},
                           out, err),
            0)
      << err.str();
  std::ifstream in(dir / "out" / "ee_manifest.txt");
  std::stringstream manifest;
  manifest << in.rdbuf();
  char a[80], b[80];
  // The manifest pads addresses to eight digits, unlike hex(), so the expected lines are formatted
  // separately.
  std::snprintf(a, sizeof a, "hook at-a-start 0x%08X registered\n", symbol("twin_b"));
  std::snprintf(b, sizeof b, "hook mid-function 0x%08X not-registered\n", symbol("jal_to_probe") + 4);
  EXPECT_NE(manifest.str().find(a), std::string::npos) << a;
  EXPECT_NE(manifest.str().find(b), std::string::npos) << b;
  std::error_code ec;
  // With an error code, a failed removal neither throws nor fails the test.
  fs::remove_all(dir, ec);
}

TEST(ProfileTables, BindByAddressOnlyAndWithoutConflicts) {
  auto errorOf = [](const std::string& text) {
    try {
      profileTablesSource(parseBindingList(text, "p.txt"));
    } catch (const InputError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // This line parses well, as a binding by symbol; it is the profile that refuses it.
  EXPECT_NE(errorOf("memcpy ps2_stubs::memcpy\n").find("p.txt:1: the profile binds by address"), std::string::npos);
  EXPECT_NE(errorOf("0x100002 ps2_stubs::memcpy\n").find("not a multiple of 4"), std::string::npos);
  EXPECT_NE(errorOf("0x100000 a::b\n0x100000 a::c\n").find("p.txt:2: the guest function is already bound on line 1"),
            std::string::npos);
  const std::string text = profileTablesSource(parseBindingList(
      "0x100000 a::b\n0x100010 report quiet\nhook spin-hint 0x10E630\ndata busy-word 0x5C8FC8\n", "dir/p.txt"));
  // Each row has a slot for the handler and one for the report name, and the slot not used is an
  // empty string.
  EXPECT_NE(text.find("{0x00100000u, \"a::b\", \"\"}"), std::string::npos) << text;
  EXPECT_NE(text.find("{0x00100010u, \"\", \"quiet\"}"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"spin-hint\", 0x0010E630u}"), std::string::npos) << text;
  // The quote directly before the name shows that the directory of dir/p.txt is left out.
  EXPECT_NE(text.find("\"p.txt\""), std::string::npos) << text;
}

// A report line that stands in for a handler names it in its comment; the
// definition check's unit references every handler weakly, once each, and
// lists every line with the handler it names.
TEST(ProfileHandlers, ReportLinesKeepTheirHandlersAndEveryHandlerIsReferencedWeakly) {
  const BindingList list = parseBindingList(
      "0x100000 a::b  # a comment after a binding\n"
      "0x100010 report quiet  # c::d::quiet, until its family is built\n"
      "0x100020 report other  # not-a-handler name\n"
      "0x100030 report plain\n"
      "0x100040 a::b\n",
      "dir/p.txt");
  ASSERT_EQ(list.entries.size(), 5u);
  EXPECT_EQ(list.entries[0].keptFor, "");
  EXPECT_EQ(list.entries[1].keptFor, "") << "the comment's first word is not the name itself";
  // Without the comma after it, the same name is accepted; in the list above, "c::d::quiet," and
  // "not-a-handler" were not.
  const BindingList kept = parseBindingList("0x100010 report quiet  # c::d::quiet\n", "p.txt");
  EXPECT_EQ(kept.entries[0].keptFor, "c::d::quiet");
  EXPECT_EQ(list.entries[2].keptFor, "");
  EXPECT_EQ(list.entries[3].keptFor, "");

  const std::string text = profileHandlersSource(parseBindingList(
      "0x100000 a::b  # after a binding\n0x100010 report quiet  # c::d::quiet\n0x100020 report plain\n"
      "0x100030 a::b\n0x100040 lone\n",
      "dir/p.txt"));
  const std::string weakB = "namespace a { [[gnu::weak]] void b(uint8_t*, R5900Context*, PS2Runtime*); }\n";
  EXPECT_NE(text.find(weakB), std::string::npos) << text;
  EXPECT_EQ(text.find(weakB, text.find(weakB) + 1), std::string::npos) << "declared twice\n" << text;
  EXPECT_NE(text.find("namespace c { namespace d { [[gnu::weak]] void quiet(uint8_t*, R5900Context*, PS2Runtime*); } }"),
            std::string::npos)
      << text;
  // The newline in front shows that a handler without a namespace is declared at the start of a
  // line, outside any namespace block.
  EXPECT_NE(text.find("\n[[gnu::weak]] void lone(uint8_t*, R5900Context*, PS2Runtime*);\n"), std::string::npos)
      << text;
  // A row holds address, line number, handler, report name, kept handler and function pointer. The
  // kept handler gets a pointer although its line is a report; a plain report has nullptr. The
  // count of 5 is of lines, so a::b counts twice.
  for (const char* row : {"{0x00100000u, 1, \"a::b\", \"\", \"\", &::a::b},",
                          "{0x00100010u, 2, \"\", \"quiet\", \"c::d::quiet\", &::c::d::quiet},",
                          "{0x00100020u, 3, \"\", \"plain\", \"\", nullptr},",
                          "{0x00100030u, 4, \"a::b\", \"\", \"\", &::a::b},", "kProfileHandlersSource[] = \"p.txt\";",
                          "kProfileHandlerCount = 5;"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
  }
  // The profile's own rules hold here too.
  EXPECT_THROW(profileHandlersSource(parseBindingList("memcpy ps2_stubs::memcpy\n", "p.txt")), InputError);
}

}  // namespace
}  // namespace eegen
