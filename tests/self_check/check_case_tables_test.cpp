// The generator's case tables for the self-checks, on the check guest: which
// words become MMI cases and which bound functions become library cases,
// and the lists it refuses.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "eegen/binding_list.h"
#include "eegen/check_case_tables.h"
#include "eegen/function_discovery.h"
#include "eegen/function_merging.h"
#include "eegen/generator_config.h"
#include "eegen/r5900_decoder.h"
#include "eegen/text_lines.h"
#include "eegen/translator_table.h"

namespace eegen {
namespace {

// Runs the generator's steps from discovery to the case tables. Empty texts mean no bindings and
// no configuration. The identity map in host makes each function its own host, so none is merged
// into another.
CheckCaseOutput casesOf(const ElfImage& elf, const std::string& bindings, const std::string& config) {
  const GuestProgram p = discoverProgram(elf, parseGeneratorConfig(config, "test.cfg"), parseBindingList(bindings, "test.txt"));
  std::vector<size_t> host(p.functions.size());
  for (size_t i = 0; i < host.size(); ++i) host[i] = i;
  return emitCheckCases(p, host, translatorTable());
}

TEST(CheckCaseTables, LibraryCasesAreBoundFunctionsWithBodiesAndKnownKinds) {
  const ElfImage elf = ElfImage::load(SELF_CHECK_GUEST);
  const CheckCaseOutput cases = casesOf(elf,
                                        "strcmp ps2_stubs::strcmp\n"
                                        "div64 ps2_stubs::divide64\n"
                                        "strlen report strlen\n"          // a report, not a handler
                                        "memcpy kiln_test::tpWrite\n",    // a handler the check has no inputs for
                                        "");
  // Four bindings give only two cases; the report and the handler without inputs are passed over
  // without an error.
  ASSERT_EQ(cases.library.size(), 2u);
  EXPECT_EQ(cases.library[0].label + " " + cases.library[0].kind, "strcmp str2");
  EXPECT_EQ(cases.library[1].label + " " + cases.library[1].kind, "div64 div64");
  const std::string source = checkCasesSource(cases);
  EXPECT_NE(source.find("{\"strcmp\", \"str2\", "), std::string::npos) << source;
  EXPECT_NE(source.find("ee_runtime::registerSelfCheckCases(cases);"), std::string::npos);
}

TEST(CheckCaseTables, WithoutAListTheCodesOwnMmiInstructionsAreTheCases) {
  // int_mmi_edges uses its own registers; the cases name t0, t1 and t2.
  const ElfImage elf = ElfImage::load(INT_MMI_EDGES_GUEST);
  const CheckCaseOutput cases = casesOf(elf, "", "");
  ASSERT_FALSE(cases.mmi.empty());
  std::set<uint32_t> words;
  for (const MmiCaseEmission& c : cases.mmi) {
    SCOPED_TRACE(c.mnemonic);
    // The set refuses a word it already holds, so an instruction that occurs several times in the
    // code must still give a single case.
    EXPECT_TRUE(words.insert(c.word).second);
    const Instruction in = decode(c.word, c.address);
    ASSERT_TRUE(in.valid());
    // The top six bits are the major opcode, and 0x1C is the multimedia group.
    EXPECT_EQ(c.word >> 26, 0x1Cu);
    // Registers 8, 9 and 10 are t0, t1 and t2; a field may also be 0.
    EXPECT_TRUE(in.rs == 0 || in.rs == 8);
    EXPECT_TRUE(in.rt == 0 || in.rt == 9);
    EXPECT_TRUE(in.rd == 0 || in.rd == 10);
  }
  // The check guest keeps its words in data: its code has none.
  EXPECT_TRUE(casesOf(ElfImage::load(SELF_CHECK_GUEST), "", "").mmi.empty());
}

TEST(CheckCaseTables, AStrippedExecutableGivesTheSameCasesNamedByTheirHandlers) {
  const ElfImage elf = ElfImage::load(SELF_CHECK_STRIPPED);
  const CheckCaseOutput cases = casesOf(elf, readInputText(SELF_CHECK_STRIPPED_BINDINGS), "");
  std::string list;
  for (const LibraryCaseEmission& c : cases.library) {
    list += c.label + ":" + c.kind + " ";
    // The body runs to the next function start, past the function's return.
    EXPECT_NE(c.body.code.find("return;"), std::string::npos) << c.label;
    // Although the body goes on beyond the return, no word in it may be left untranslated.
    EXPECT_TRUE(c.body.untranslated.empty()) << c.label;
  }
  // With no symbols to go by, the label is the handler's name: the function labelled div64 in the
  // test with symbols is divide64 here, with the same kind.
  EXPECT_EQ(list, "memmove:memmove memset:memset memcmp:memcmp strncpy:strncpy strcmp:str2 divide64:div64 gsBufferPages:zbufaddr ");
}

TEST(CheckCaseTables, MmiCasesAreTheListedWords) {
  const ElfImage elf = ElfImage::load(SELF_CHECK_GUEST);
  // The line names a guest symbol and a count: three words in a row, 4 bytes apart, starting at
  // mmi_cases.
  const CheckCaseOutput cases = casesOf(elf, "", "mmi-cases mmi_cases 3\n");
  ASSERT_EQ(cases.mmi.size(), 3u);
  EXPECT_EQ(cases.mmi[0].mnemonic, "paddw");
  // 0x71095008 has major opcode 0x1C, rs 8, rt 9 and rd 10, which are the registers a listed word
  // has to use.
  EXPECT_EQ(cases.mmi[0].word, 0x71095008u);
  EXPECT_EQ(cases.mmi[2].mnemonic, "pcgtb");
  EXPECT_EQ(cases.mmi[1].address, cases.mmi[0].address + 4);
}

TEST(CheckCaseTables, BadMmiCaseListsAreRefusedWithTheirReason) {
  const ElfImage elf = ElfImage::load(SELF_CHECK_GUEST);
  struct Row {
    const char* config;
    const char* message;
  };
  // Each row breaks one rule, in the count, the syntax, the symbol, the registers, the opcode or
  // the address. The last one shows that a plain address may replace the symbol.
  const Row rows[] = {
      {"mmi-cases mmi_cases 0\n", "1 to 4096 words"},
      {"mmi-cases mmi_cases\n", "mmi-cases GUEST COUNT"},
      {"mmi-cases no_such_symbol 1\n", "no symbol 'no_such_symbol'"},
      {"mmi-cases mmi_wrong_registers 1\n", "must use rs t0, rt t1 and rd t2"},
      {"mmi-cases mmi_not_multimedia 1\n", "is not a multimedia instruction"},
      {"mmi-cases 0x7FFFFFF0 1\n", "is outside the executable's data"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.config);
    try {
      casesOf(elf, "", r.config);
      // Not fatal, so the remaining rows are still tried after one was accepted.
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      // Only part of the message is compared, so the text around the reason may change freely.
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace eegen
