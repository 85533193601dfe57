// A discovery program as generated code: it runs to its end with no missing
// target, with the reference interpreter's output (and the host build's for
// the C program), also when the scheduler takes control at random points;
// and the manifest lists every function the program reaches only through a
// code address (the ptr_* functions) as a start, with the reason it was
// taken.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "eegen/binding_list.h"
#include "eegen/code_map.h"
#include "eegen/elf_reader.h"
#include "eeref/reference_machine.h"
#include "eeref/test_handlers.h"
#include "guest_runner.h"
#include "host_command.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

namespace {

const std::string kProgram = KILN_DISCOVERY_PROGRAM;

struct GeneratedRun {
  kiln_test::GuestRunResult result;
  bool missingTarget = false;
  uint32_t yields = 0;  // true answers of the scheduler
};

GeneratedRun runGenerated(ScriptedScheduler scheduler) {
  GeneratedRun run;
  PS2Runtime runtime;
  const std::optional<kiln_test::GuestRunResult> r = kiln_test::runGuestProgram(runtime, KILN_GUEST_ELF, scheduler);
  if (!r) {
    ADD_FAILURE() << "cannot load " << KILN_GUEST_ELF;
    return run;
  }
  run.result = *r;
  run.missingTarget = runtime.missingTargetWasReported();
  run.yields = scheduler.trueAnswers();
  return run;
}

eeref::TestRun runReference(std::string& stopText) {
  eeref::TestRun run;
  const eegen::ElfImage elf = eegen::ElfImage::load(KILN_GUEST_ELF);
  const eegen::CodeMap code = eegen::CodeMap::build(elf, {});
  eeref::ReferenceMachine m;
  m.load(elf);
  m.state().gpr[29][0] = 0x1FFFFF0;
  eeref::bindTestHandlers(m, eegen::resolveBindings(eegen::loadBindingList(KILN_DISCOVERY_BINDINGS), elf, code), run);
  if (m.run(100'000'000ull) != eeref::StopReason::kStopped) stopText = m.stopText();
  return run;
}

// What the assembly program says: every ptr_* function once (the loop's
// twice), in the order main reaches them, the constructor first.
constexpr const char* kCallbacksOutput =
    "ctor\nafter0\nafter4\nafter-noreturn\nreturned\nslot-lui\nori-slot\nor-halves\nloop\nloop\nuntyped\n"
    "table-add\ntable-sub\ntable-xor\nfile-read\nfile-write\nruntime-write\nthread-entry\nintc-handler\ndone\n";

TEST(DiscoveryProgram, RunsToItsEndAsTheReferenceDoes) {
  const GeneratedRun g = runGenerated(ScriptedScheduler::alwaysFalse());
  EXPECT_FALSE(g.missingTarget) << "a jump or call found no generated function";
  ASSERT_TRUE(g.result.exited) << g.result.describe();
  EXPECT_EQ(g.result.exitCode, 0);

  std::string stopText;
  const eeref::TestRun ref = runReference(stopText);
  ASSERT_TRUE(ref.exited) << stopText;
  EXPECT_EQ(ref.exitCode, 0);
  EXPECT_EQ(g.result.output, ref.output) << "generated code and the reference interpreter differ";

  if (kProgram == "callbacks") {
    EXPECT_EQ(g.result.output, kCallbacksOutput);
  } else {
    int status = 0;
    const std::string host = kiln_test::hostCommandOutput(KILN_DISCOVERY_HOST, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g.result.output, host) << "generated code and the host build differ";
    EXPECT_NE(g.result.output.find("kernel 1 2\n"), std::string::npos) << g.result.output;
  }
}

// The starts found inside other functions' code resume correctly wherever
// the scheduler takes control.
TEST(DiscoveryProgram, PreemptionChangesNothing) {
  const GeneratedRun base = runGenerated(ScriptedScheduler::alwaysFalse());
  ASSERT_TRUE(base.result.exited) << base.result.describe();
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const GeneratedRun r = runGenerated(ScriptedScheduler::seededRandom(seed, 0.3));
    EXPECT_FALSE(r.missingTarget);
    ASSERT_FALSE(r.result.lookupMiss) << r.result.describe();
    ASSERT_TRUE(r.result.exited) << r.result.describe();
    EXPECT_GT(r.yields, 0u) << "the scheduler never asked for control";
    EXPECT_EQ(r.result.output, base.result.output);
  }
}

// Start address -> the reasons the manifest gives for it.
std::map<uint32_t, std::string> manifestStarts() {
  std::map<uint32_t, std::string> starts;
  std::ifstream in(KILN_GUEST_MANIFEST);
  EXPECT_TRUE(in) << "cannot read " << KILN_GUEST_MANIFEST;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, start, end, host, hardness, reasons;
    if (!(words >> kind >> start >> end >> host >> hardness >> reasons) || kind != "function") continue;
    starts[static_cast<uint32_t>(std::stoul(start, nullptr, 16))] = "," + reasons + ",";
  }
  return starts;
}

std::map<std::string, uint32_t> programSymbols() {
  std::map<std::string, uint32_t> symbols;
  const eegen::ElfImage elf = eegen::ElfImage::load(KILN_DISCOVERY_SYMBOLS_ELF);
  for (const eegen::ElfSymbol& s : elf.symbols()) {
    if (s.sectionIndex != 0) symbols[s.name] = s.value;
  }
  return symbols;
}

struct ExpectedStart {
  const char* symbol;
  const char* reason;  // one of the reasons the manifest must give
};

// Each function the program reaches without a call, with how it is reached.
const std::vector<ExpectedStart>& expectedStarts() {
  static const std::vector<ExpectedStart> callbacks = {
      {"main", "code-pointer"},                 // called by the start-up code through a register
      {"ptr_after0", "code-pointer"},           // right after another function
      {"ptr_after4", "code-pointer"},           // one padding word after it
      {"ptr_after_noreturn", "code-pointer"},   // after a call that does not return
      {"ptr_returned", "code-pointer"},         // formed in the function that returns it
      {"ptr_slot_lui", "code-pointer"},         // upper half in a branch's delay slot
      {"ptr_ori_slot", "code-pointer"},         // lower half (ORI) in a call's delay slot
      {"ptr_or_halves", "code-pointer"},        // halves in two registers, joined by OR
      {"ptr_loop", "code-pointer"},             // upper half kept across calls
      {"ptr_untyped", "code-pointer"},          // no function symbol
      {"ptr_runtime_write", "code-pointer"},    // stored by a constructor found through data
      {"ptr_ctor_records", "data-word"},        // the start-up code's constructor table
      {"ptr_table_add", "data-word"},           // a handler table
      {"ptr_table_sub", "data-word"},
      {"ptr_table_xor", "data-word"},
      {"ptr_file_read", "data-word"},           // a stream record in data
      {"ptr_file_write", "data-word"},
      {"ptr_thread_entry", "kernel-entry"},     // a thread's parameter block
      {"ptr_intc_handler", "kernel-entry"},     // an interrupt handler argument
  };
  static const std::vector<ExpectedStart> streams = {
      {"main", "code-pointer"},
      {"ptr_console_write", "data-word"},   // the output stream's record
      {"ptr_text_read", "code-pointer"},    // stored when a stream is opened
      {"ptr_sink_write", "code-pointer"},   // stored by the constructor
      {"ptr_open_sink", "data-word"},       // the constructor table
      {"ptr_stream_emit", "code-pointer"},  // output callbacks of the formatter
      {"ptr_buffer_emit", "code-pointer"},
      {"ptr_op_add", "data-word"},          // a handler table
      {"ptr_op_sub", "data-word"},
      {"ptr_op_mul", "data-word"},
      {"ptr_thread_main", "kernel-entry"},
      {"ptr_vblank_handler", "kernel-entry"},
  };
  return kProgram == "callbacks" ? callbacks : streams;
}

TEST(DiscoveryProgram, ManifestNamesEveryCodePointerWithItsReason) {
  const std::map<uint32_t, std::string> starts = manifestStarts();
  const std::map<std::string, uint32_t> symbols = programSymbols();
  ASSERT_FALSE(starts.empty());

  for (const ExpectedStart& e : expectedStarts()) {
    SCOPED_TRACE(e.symbol);
    auto s = symbols.find(e.symbol);
    ASSERT_NE(s, symbols.end()) << "the program has no symbol " << e.symbol;
    auto f = starts.find(s->second);
    ASSERT_NE(f, starts.end()) << "no function starts at " << std::hex << s->second;
    EXPECT_NE(f->second.find("," + std::string(e.reason) + ","), std::string::npos) << "reasons" << f->second;
  }
  // And no ptr_* function is left out of the table above.
  size_t pointerFunctions = 0;
  for (const auto& [name, address] : symbols) {
    if (name.rfind("ptr_", 0) != 0) continue;
    ++pointerFunctions;
    bool listed = false;
    for (const ExpectedStart& e : expectedStarts()) listed |= name == e.symbol;
    EXPECT_TRUE(listed) << name << " is not in the table of expected starts";
    auto f = starts.find(address);
    ASSERT_NE(f, starts.end()) << name << ": no function starts at " << std::hex << address;
  }
  EXPECT_EQ(pointerFunctions + 1, expectedStarts().size());
  // A data word equal to the address of a delay slot is no function start.
  if (kProgram == "callbacks") EXPECT_EQ(starts.count(symbols.at("before0") + 4), 0u);
}

// The cases of a switch whose table the jump resolves are blocks of the
// function that jumps (as its symbol sizes it), not functions of their own
// that cut it: the words of its table are no code pointers.
TEST(DiscoveryProgram, SwitchCasesStayInsideTheirFunction) {
  const std::map<uint32_t, std::string> starts = manifestStarts();
  const eegen::ElfImage elf = eegen::ElfImage::load(KILN_DISCOVERY_SYMBOLS_ELF);
  auto sizedFunctionOf = [&](uint32_t a) -> const eegen::ElfSymbol* {
    for (const eegen::ElfSymbol& s : elf.symbols()) {
      if (s.isFunction() && s.size > 0 && a >= s.value && a - s.value < s.size) return &s;
    }
    return nullptr;
  };
  std::ifstream in(KILN_GUEST_MANIFEST);
  std::string line;
  size_t cases = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, jr, word;
    if (!(words >> kind >> jr) || kind != "jump-table") continue;
    const eegen::ElfSymbol* f = sizedFunctionOf(static_cast<uint32_t>(std::stoul(jr, nullptr, 16)));
    ASSERT_NE(f, nullptr) << line;
    while (words >> word && word != "targets") {
    }
    while (words >> word) {
      const uint32_t target = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
      if (target <= f->value || target - f->value >= f->size) continue;
      ++cases;
      EXPECT_EQ(starts.count(target), 0u) << std::hex << "case 0x" << target << " of the switch in " << f->name;
    }
    EXPECT_EQ(starts.count(f->value), 1u) << f->name;
  }
  // The C program's formatter switches on the conversion letter.
  if (kProgram == "streams") EXPECT_GE(cases, 5u);
}

}  // namespace
