/*
 * Builds the sorted list of registered guest addresses with their owning functions, then checks it
 * against the decoded instructions. The plan must be filled before the check, which reads it by
 * binary search. The check first tests each registered address against its owner, then walks the
 * code of the translated functions and demands registration wherever control may come back.
 * Together the two passes show that a needed address is present and that its owner lists it as an
 * entry.
 */
#include "eegen/guest_pc_table_plan.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "eegen/control_flow.h"
#include "eegen/text_lines.h"

namespace eegen {
namespace {

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

void planGuestPcTable(GuestProgram& p) {
  std::map<uint32_t, uint32_t> owner;
  // Starts go in first, so the emplace below cannot replace them.
  for (uint32_t i = 0; i < p.functions.size(); ++i) owner[p.functions[i].start] = i;
  for (uint32_t i = 0; i < p.functions.size(); ++i) {
    // Functions are sorted by start and emplace keeps an existing key. With functions at 0x1000
    // (inner entries 0x1010 and 0x1020) and 0x1010 (inner entry 0x1020), 0x1010 belongs to the
    // second and 0x1020 to the first.
    for (uint32_t e : p.functions[i].innerEntries) owner.emplace(e, i);  // lowest start wins
  }
  GuestPcTablePlan& t = p.table;
  t = GuestPcTablePlan{};
  for (const auto& [a, f] : owner) {
    t.addresses.push_back(a);
    t.owners.push_back(f);
  }
  if (t.addresses.empty()) return;
  t.base = t.addresses.front();
  // The end is exclusive, so the last address still needs its own 4-byte slot.
  t.end = t.addresses.back() + 4;
  if (p.config.tableBounds) {
    const CodeRange b = *p.config.tableBounds;
    // Compared while base and end still hold the addresses' own extent; configured bounds may
    // widen the table but not cut entries off.
    if (t.base < b.start || t.end > b.end) {
      throw InputError(p.config.displayName + ": the table bounds " + hex(b.start) + ".." + hex(b.end) +
                       " do not hold the registered addresses " + hex(t.base) + ".." + hex(t.end));
    }
    t.base = b.start;
    t.end = b.end;
  }
}

std::vector<std::string> checkRegistrationRules(const GuestProgram& p) {
  std::vector<std::string> problems;
  const GuestPcTablePlan& t = p.table;
  auto ownerOf = [&](uint32_t a) -> int {
    auto it = std::lower_bound(t.addresses.begin(), t.addresses.end(), a);
    if (it == t.addresses.end() || *it != a) return -1;
    return static_cast<int>(t.owners[static_cast<size_t>(it - t.addresses.begin())]);
  };
  auto fail = [&](uint32_t a, const std::string& what) { problems.push_back(hex(a) + ": " + what); };

  for (size_t i = 0; i < t.addresses.size(); ++i) {
    const uint32_t a = t.addresses[i];
    if (i > 0 && t.addresses[i - 1] >= a) fail(a, "registered addresses are not strictly ascending");
    if (a & 3u) fail(a, "registered address is not word aligned");
    if (a < t.base || a >= t.end) fail(a, "registered address lies outside the table bounds");
    if (t.owners[i] >= p.functions.size()) {
      fail(a, "registered to no function");
      // The owner index is out of range, so the function lookup below must not run.
      continue;
    }
    const GuestFunction& f = p.functions[t.owners[i]];
    if (f.start == a) continue;
    if (f.bound()) {
      fail(a, "registered inside a bound function");
      continue;
    }
    if (!f.contains(a)) fail(a, "registered to the function at " + hex(f.start) + ", whose code does not hold it");
    if (!std::binary_search(f.innerEntries.begin(), f.innerEntries.end(), a)) {
      fail(a, "not in the entry switch of the function at " + hex(f.start) + " that the table names");
    }
  }
  if ((t.end - t.base) % 4 != 0) problems.push_back("table bounds are not a whole number of words");

  // Tests only that the address is registered; whether its owner can resume there was settled by
  // the loop above.
  auto mustResume = [&](uint32_t a, const char* why) {
    if (ownerOf(a) < 0) fail(a, std::string(why) + " is not registered");
  };
  for (const GuestFunction& f : p.functions) {
    if (f.bound()) continue;
    bool fallsThrough = true;
    uint32_t a = f.start;
    while (a < f.end) {
      const Instruction* in = p.code.at(a);
      if (!in) break;
      // An instruction with a delay slot is walked together with it, in a step of 8. A JAL at
      // 0x1000 has its slot at 0x1004 and returns to 0x1008, hence a + 8 below.
      const bool pair = in->valid() && in->has(kFlagDelaySlot);
      fallsThrough = true;
      if (in->valid()) {
        if (in->opcode == Opcode::JAL || in->opcode == Opcode::JALR || isLinkingBranch(*in)) {
          mustResume(a + 8, "the return address of a call");
        }
        if (in->opcode == Opcode::SYSCALL) mustResume(a + 4, "the instruction after a SYSCALL");
        const bool transfer = in->opcode == Opcode::J || (in->has(kFlagBranch) && !branchNeverTaken(*in));
        if (transfer && !isLinkingBranch(*in)) {
          if (!f.contains(in->target)) {
            // Targets outside the known code are passed over, as no function could be registered
            // for them.
            if (p.code.contains(in->target)) mustResume(in->target, "a target outside the function");
          } else if (in->target <= a) {
            mustResume(in->target, "the head of a polling loop");
          }
        }
        if (auto jt = f.jumpTables.find(a); jt != f.jumpTables.end()) {
          for (uint32_t target : jt->second.targets) {
            if (!f.contains(target) || target <= a) mustResume(target, "a jump-table target that polls or leaves");
          }
        }
        // Overwritten at each step, so after the walk it tells whether the last instruction lets
        // control run on to f.end.
        fallsThrough = !endsStraightLine(*in);
      }
      if (f.everyWord) {
        mustResume(a, "a word of an every-word function");
        // The walk steps over delay slots, so their words are checked here.
        if (pair) mustResume(a + 4, "a word of an every-word function");
      }
      a += pair ? 8 : 4;
    }
    if (fallsThrough && p.code.contains(f.end)) {
      const Instruction* next = p.code.at(f.end);
      // In effect only a valid instruction at f.end can raise a violation: an invalid word gets
      // here only if it is already registered, and then it passes.
      if (next->valid() || ownerOf(f.end) >= 0) mustResume(f.end, "the fall-through end of a function");
    }
  }
  return problems;
}

}  // namespace eegen
