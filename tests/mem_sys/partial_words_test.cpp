// The partial-word table of partial_words.c: generated code, the reference
// interpreter and the MIPS III build under qemu print the same rows. Where
// LWR loads a word without its top byte, the EE keeps bits 32-63 of the
// register and the MIPS III model of qemu sign-extends them; those rows are
// checked against the EE's merge rule instead, and against qemu in the low
// word only.
#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "eegen/binding_list.h"
#include "eegen/code_map.h"
#include "eegen/elf_reader.h"
#include "eeref/reference_machine.h"
#include "eeref/test_handlers.h"
#include "guest_runner.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

namespace {

struct Row {
  std::string op;
  unsigned offset = 0;
  uint64_t before = 0, memory = 0, result = 0;
  std::string text;
};

std::vector<Row> parseRows(const std::string& output) {
  std::vector<Row> rows;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    Row r;
    r.text = line;
    char op[8] = {};
    if (std::sscanf(line.c_str(), "%7s %u %" SCNx64 " %" SCNx64 " %" SCNx64, op, &r.offset, &r.before, &r.memory,
                    &r.result) != 5) {
      ADD_FAILURE() << "malformed row: " << line;
      continue;
    }
    r.op = op;
    rows.push_back(r);
  }
  return rows;
}

std::string generatedOutput() {
  PS2Runtime runtime;
  if (!kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF)) {
    ADD_FAILURE() << "cannot load " << KILN_GUEST_ELF;
    return {};
  }
  ScriptedScheduler scheduler = ScriptedScheduler::alwaysFalse();
  kiln_test::GuestRunner runner(runtime, scheduler);
  const kiln_test::GuestRunResult r = runner.run(runtime.mainContext);
  EXPECT_TRUE(r.exited) << r.describe();
  EXPECT_EQ(r.exitCode, 0);
  return r.output;
}

std::string referenceOutput() {
  const eegen::ElfImage elf = eegen::ElfImage::load(KILN_GUEST_ELF);
  const eegen::CodeMap code = eegen::CodeMap::build(elf, {});
  eeref::ReferenceMachine m;
  m.load(elf);
  m.state().gpr[29][0] = 0x1FFFFF0;
  eeref::TestRun run;
  eeref::bindTestHandlers(m, eegen::resolveBindings(eegen::loadBindingList(KILN_GUEST_BINDINGS), elf, code), run);
  const eeref::StopReason why = m.run(100'000'000ull);
  EXPECT_EQ(why, eeref::StopReason::kStopped) << m.stopText();
  EXPECT_TRUE(run.exited);
  return run.output;
}

std::string qemuOutput() {
  std::string out;
  FILE* p = popen((std::string(KILN_QEMU) + " -cpu R4000 " + KILN_PARTIAL_MIPS3_ELF).c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  EXPECT_EQ(pclose(p), 0);
  return out;
}

// LWR with a byte index of 1 to 3: the low bytes of the word merge into the
// low word of the register, whose other bytes and bits 32-63 stay.
uint64_t lwrMerge(uint64_t r, uint32_t w, unsigned b) {
  const uint32_t m = 0xFFFFFFFFu << (32 - 8 * b);
  const uint32_t v = (static_cast<uint32_t>(r) & m) | (w >> (8 * b));
  return (r & 0xFFFFFFFF00000000ull) | v;
}

bool keepsUpperBits(const Row& r) { return r.op == "lwr" && (r.offset & 3) != 0; }

TEST(PartialWords, GeneratedCodeMatchesQemuAndTheMergeRule) {
  const std::vector<Row> generated = parseRows(generatedOutput());
  ASSERT_EQ(generated.size(), 64u + 64u + 8u + 8u + 4u + 4u + 2u + 2u + 1u) << "rows of the table";
  if (std::string(KILN_QEMU).empty()) GTEST_SKIP() << "qemu-mipsn32el is not installed";
  const std::vector<Row> qemu = parseRows(qemuOutput());
  ASSERT_EQ(qemu.size(), generated.size());
  size_t ruleRows = 0;
  for (size_t i = 0; i < generated.size(); ++i) {
    const Row& g = generated[i];
    const Row& q = qemu[i];
    SCOPED_TRACE(g.text);
    ASSERT_EQ(g.op, q.op);
    ASSERT_EQ(g.offset, q.offset);
    ASSERT_EQ(g.memory, q.memory) << "the two builds read different data";
    if (keepsUpperBits(g)) {
      ++ruleRows;
      EXPECT_EQ(g.result, lwrMerge(g.before, static_cast<uint32_t>(g.memory), g.offset & 3));
      EXPECT_EQ(static_cast<uint32_t>(g.result), static_cast<uint32_t>(q.result)) << "the merged low word differs";
    } else {
      EXPECT_EQ(g.text, q.text);
    }
  }
  EXPECT_EQ(ruleRows, 12u);  // three byte indexes, two words, two register values
}

TEST(PartialWords, ReferenceInterpreterPrintsTheSameTable) {
  EXPECT_EQ(generatedOutput(), referenceOutput());
}

}  // namespace
