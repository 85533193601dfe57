// The live guest-PC table of a generated program against the rules, checked
// from the decoded executable: every return address, polling loop head,
// SYSCALL+4 and exit target is registered, every registered address maps
// to one function that starts there or lists it in its entry switch, and
// every inner entry is registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "control_flow_facts.h"
#include "ee_program.h"
#include "eegen/elf_reader.h"
#include "eegen/r5900_decoder.h"
#include "ps2_runtime.h"

namespace {

constexpr const char* kTableElf = KILN_GUEST_ELF;

TEST(GeneratedTable, FollowsTheRegistrationRules) {
  const ee_gen::GeneratedProgram& gp = ee_gen::generatedProgram();
  PS2Runtime runtime;
  ASSERT_EQ(runtime.guestPcTable().base(), gp.tableBase);
  ASSERT_EQ(runtime.guestPcTable().end(), gp.tableEnd);
  ASSERT_EQ(runtime.guestPcTable().slotCount(), gp.tableSlotCount);
  const eegen::ElfImage elf = eegen::ElfImage::load(kTableElf);

  std::map<RecompiledFunction, std::vector<const ee_gen::GeneratedFunctionInfo*>> byHost;
  for (uint32_t i = 0; i < gp.functionCount; ++i) byHost[gp.functions[i].host].push_back(&gp.functions[i]);
  auto entriesOf = [&](const ee_gen::GeneratedFunctionInfo& f) {
    return std::vector<uint32_t>(gp.innerEntries + f.firstInnerEntry,
                                 gp.innerEntries + f.firstInnerEntry + f.innerEntryCount);
  };

  // Every slot: one function that begins there or lists the address.
  uint32_t filled = 0;
  for (uint32_t i = 0; i < gp.tableSlotCount; ++i) {
    const RecompiledFunction host = gp.slots[i];
    if (!host) continue;
    ++filled;
    const uint32_t a = gp.tableBase + 4 * i;
    EXPECT_EQ(runtime.lookupFunction(a), host);
    auto it = byHost.find(host);
    ASSERT_NE(it, byHost.end()) << std::hex << "0x" << a << " holds a host function no function describes";
    int owners = 0;
    for (const ee_gen::GeneratedFunctionInfo* f : it->second) {
      const std::vector<uint32_t> e = entriesOf(*f);
      if (f->start == a || (a > f->start && a < f->end && std::binary_search(e.begin(), e.end(), a))) ++owners;
    }
    // Binding wrappers serve every guest function bound to their handler.
    const bool wrapper = (it->second.front()->flags & ee_gen::kGeneratedBound) != 0;
    EXPECT_TRUE(wrapper ? owners >= 1 : owners == 1) << std::hex << "0x" << a << " maps to " << owners << " functions";
  }
  EXPECT_EQ(filled, gp.registeredCount);

  // What generated code can resume at, found from the instructions.
  for (uint32_t i = 0; i < gp.functionCount; ++i) {
    const ee_gen::GeneratedFunctionInfo& f = gp.functions[i];
    for (uint32_t e : entriesOf(f)) EXPECT_TRUE(runtime.hasFunction(e)) << std::hex << "inner entry 0x" << e;
    if (f.flags & ee_gen::kGeneratedBound) continue;
    bool fallsThrough = true;
    for (uint32_t a = f.start; a < f.end;) {
      uint32_t word = 0;
      ASSERT_TRUE(elf.readWord(a, word));
      const eegen::Instruction in = eegen::decode(word, a);
      const bool pair = in.valid() && in.has(eegen::kFlagDelaySlot) && a + 4 < f.end;
      for (const kiln_test::ResumePoint& r : kiln_test::resumePointsOf(in, f.start, f.end)) {
        EXPECT_TRUE(runtime.hasFunction(r.address))
            << std::hex << r.what << " 0x" << r.address << " of the instruction at 0x" << a << " is not registered";
      }
      fallsThrough = !kiln_test::endsStraightLine(in);
      a += pair ? 8 : 4;
    }
    uint32_t next = 0;
    if (fallsThrough && elf.readWord(f.end, next) && eegen::decode(next, f.end).valid()) {
      EXPECT_TRUE(runtime.hasFunction(f.end)) << std::hex << "the fall-through end 0x" << f.end << " is not registered";
    }
  }
}

}  // namespace
