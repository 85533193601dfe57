// The generator's line-based inputs: the binding list (with the handler-name
// check that keeps names out of generated C++ unless they are plain
// identifiers) and the config, with their errors; resolution of bindings
// against a real guest executable.
#include <gtest/gtest.h>

#include <string>

#include "eegen/binding_list.h"
#include "eegen/code_map.h"
#include "eegen/elf_reader.h"
#include "eegen/generator_config.h"
#include "eegen/text_lines.h"

namespace eegen {
namespace {

// Returns the parser's message, or an empty string if the list was accepted. A case that wrongly
// parses therefore fails the message search in the tests below, and comparing with "" checks
// acceptance.
std::string errorOf(const std::string& text) {
  try {
    parseBindingList(text, "list.txt");
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

TEST(BindingList, AcceptsSymbolsAddressesAndQualifiedHandlers) {
  const BindingList l = parseBindingList(
      "# comment\n\ntp_write kiln_test::tpWrite\n0x4467D0 ps2_stubs::sceIpuInit  # trailing\n"
      "  weird.name$1\treturnZero\n",
      "list.txt");
  ASSERT_EQ(l.entries.size(), 3u);
  EXPECT_EQ(l.entries[0].symbol, "tp_write");
  EXPECT_EQ(l.entries[0].handler, "kiln_test::tpWrite");
  EXPECT_EQ(l.entries[0].line, 3);
  ASSERT_TRUE(l.entries[1].address.has_value());
  EXPECT_EQ(*l.entries[1].address, 0x4467D0u);
  EXPECT_EQ(l.entries[2].symbol, "weird.name$1");
  EXPECT_EQ(l.entries[2].line, 5);
}

// The two long addresses fail for different reasons: 0x10zz has characters that are not hex
// digits, and 0x100000000 is one more than 32 bits can hold. The handler cases cover each part of
// a qualified name, so a keyword after :: is refused just as a bare one is.
TEST(BindingList, RejectsMalformedLinesWithFileAndLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"tp_write\n", "list.txt:1: expected 'GUEST HANDLER'"},
      {"\ntp_write a b\n", "list.txt:2: expected"},
      {"0x10zz handler\n", "bad guest address"},
      {"0x100000000 handler\n", "bad guest address"},
      {"f int\n", "is not a C++ name"},                       // a keyword
      {"f 9lives\n", "is not a C++ name"},
      {"f a::\n", "is not a C++ name"},
      {"f ::a\n", "is not a C++ name"},
      {"f a:::b\n", "is not a C++ name"},
      {"f a-b\n", "is not a C++ name"},
      {"f _Reserved\n", "is not a C++ name"},
      {"f x;system(\"rm\")\n", "is not a C++ name"},
      {"f ns::delete\n", "is not a C++ name"},
      {"f caf\xc3\xa9\n", "is not a C++ name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(errorOf(c.text).find(c.message), std::string::npos) << errorOf(c.text);
  }
  // The length limit is checked from both sides: one character over is refused, and exactly the
  // limit is accepted.
  EXPECT_NE(errorOf("f " + std::string(kMaxHandlerNameLength + 1, 'a') + "\n").find("is not a C++ name"),
            std::string::npos);
  EXPECT_EQ(errorOf("f " + std::string(kMaxHandlerNameLength, 'a') + "\n"), "");
}

TEST(BindingList, NulByteIsRejected) {
  // The explicit length of 16 carries the text past the embedded NUL. Without it the string would
  // end at "tp_write kiln", which is a well-formed line.
  EXPECT_NE(errorOf(std::string("tp_write kiln\0x\n", 16)).find("NUL"), std::string::npos);
}

// Loads the guest executable and builds its code map afresh for each test, so bindings are
// resolved against real symbols and code addresses.
class BindingResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    elf = std::make_unique<ElfImage>(ElfImage::load(EEGEN_FIXTURE_ELF));
    code = CodeMap::build(*elf, {});
  }
  // Parsing and resolving both happen inside the try, so the message may come from either step. An
  // empty result means that neither complained.
  std::string resolveError(const std::string& text) {
    try {
      resolveBindings(parseBindingList(text, "b.txt"), *elf, code);
    } catch (const InputError& e) {
      return e.what();
    }
    return "";
  }
  std::unique_ptr<ElfImage> elf;
  CodeMap code;
};

TEST_F(BindingResolution, ResolvesSymbolsAndChecksAddresses) {
  const auto r = resolveBindings(parseBindingList("main h::m\ntp_exit h::e\n", "b.txt"), *elf, code);
  ASSERT_EQ(r.size(), 2u);
  // The order comes from the addresses, not from the lines of the list, so the code below cannot
  // assume that r[0] is main.
  EXPECT_LT(r[0].address, r[1].address) << "sorted by address";
  for (const ResolvedBinding& b : r) EXPECT_TRUE(code.contains(b.address));

  EXPECT_NE(resolveError("no_such_function h\n").find("b.txt:1: the executable has no symbol 'no_such_function'"),
            std::string::npos);
  EXPECT_NE(resolveError("0x100002 h\n").find("guest address 0x00100002 is not a multiple of 4"), std::string::npos);
  // This address is a multiple of 4, so it gets past the alignment check and fails only because no
  // code is there.
  EXPECT_NE(resolveError("0x7F000000 h\n").find("is not a word of the executable's code"), std::string::npos);
  char twice[96];
  // Binds main once by name and once by its address in hex. The two lines share no guest text, so
  // the duplicate is found only if resolved addresses are compared. The ternary picks main's
  // address whichever way the two results were sorted.
  std::snprintf(twice, sizeof twice, "main h::a\n0x%X h::b\n", r[0].guestName == "main" ? r[0].address : r[1].address);
  EXPECT_NE(resolveError(twice).find("b.txt:2: the guest function is already bound on line 1"), std::string::npos);
}

// The counterpart of errorOf for the config parser: the error message, or an empty string if the
// text was accepted.
std::string configError(const std::string& text) {
  try {
    parseGeneratorConfig(text, "cfg");
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

// A function can be given by address or by symbol, and both forms land in the same list in file
// order. Addresses are written in hex, while counts such as the 12 jump table entries are decimal.
TEST(GeneratorConfig, ParsesEverySetting) {
  const GeneratorConfig c = parseGeneratorConfig(
      "code 0x100000 0x200000\nfunction 0x100040\nfunction helper\nevery-word 0x100080\n"
      "jump-table 0x100100 0x300000 12\ntable 0x100000 0x5B6C04\nhuge-function 9000\ndirect-jump-depth 8\n",
      "cfg");
  ASSERT_EQ(c.codeRanges.size(), 1u);
  EXPECT_EQ(c.codeRanges[0], (CodeRange{0x100000, 0x200000}));
  ASSERT_EQ(c.functions.size(), 2u);
  EXPECT_EQ(*c.functions[0].address, 0x100040u);
  EXPECT_EQ(c.functions[1].symbol, "helper");
  ASSERT_EQ(c.everyWord.size(), 1u);
  ASSERT_EQ(c.jumpTables.size(), 1u);
  EXPECT_EQ(c.jumpTables[0].count, 12u);
  ASSERT_TRUE(c.tableBounds.has_value());
  EXPECT_EQ(c.tableBounds->end, 0x5B6C04u);
  EXPECT_EQ(c.hugeFunctionInstructions, 9000u);
  EXPECT_EQ(c.directJumpDepth, 8u);
}

// The jump table counts 0 and 70000 fall on either side of the allowed range and give the same
// message. The reversed code range counts as empty because its end lies below its start.
TEST(GeneratorConfig, RejectsBadSettings) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"colour blue\n", "cfg:1: unknown setting 'colour'"},
      {"code 0x100000\n", "expected 'code START END'"},
      {"code 0x200000 0x100000\n", "the code range is empty"},
      {"code 0x100000 zz\n", "bad end"},
      {"jump-table 0x100 0x200 0\n", "a jump table has 1 to"},
      {"jump-table 0x100 0x200 70000\n", "a jump table has 1 to"},
      {"table 0x100002 0x200000\n", "word aligned"},
      {"huge-function 0\n", "above 0"},
      {"direct-jump-depth 200000\n", "at most"},
  };
  // Each message is searched for as a substring, so a case states only the part that matters to
  // it, and SCOPED_TRACE names the input that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(configError(c.text).find(c.message), std::string::npos) << configError(c.text);
  }
}

}  // namespace
}  // namespace eegen
