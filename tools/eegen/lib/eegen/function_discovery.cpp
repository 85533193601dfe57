/*
 * Finds the guest functions of an ELF image and fills a GuestProgram with their extents, jump
 * tables and entry points. discoverProgram copies the configuration and bindings in, then runs a
 * Discoverer over per-word arrays indexed like the code map. Seeds give the first starts; converge
 * alternates walk, which measures extents, with scan, which turns calls and exits into further
 * starts. addPointerStarts then offers code addresses found in data and code, and converge runs
 * again until a pass changes nothing. Starts are only added or hardened, never withdrawn, and
 * buildFunctions must come last because it reads the settled arrays.
 */
#include "eegen/function_discovery.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "eegen/code_pointers.h"
#include "eegen/control_flow.h"
#include "eegen/jump_tables.h"
#include "eegen/text_lines.h"

namespace eegen {

// Joins the names of the set bits in table order, whatever order they were added in:
// kStartCallTarget | kStartEntry gives "entry,call". Zero, or bits absent from the table, give
// "none".
std::string startReasonNames(uint32_t reasons) {
  static constexpr std::pair<uint32_t, const char*> kNames[] = {
      {kStartEntry, "entry"},         {kStartSymbol, "symbol"},         {kStartCallTarget, "call"},
      {kStartJumpTarget, "jump"},     {kStartBinding, "binding"},       {kStartConfig, "config"},
      {kStartDataWord, "data-word"},  {kStartCodePointer, "code-pointer"}, {kStartKernelEntry, "kernel-entry"},
      {kStartExit, "exit"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (reasons & bit) out += (out.empty() ? "" : ",") + std::string(name);
  }
  return out.empty() ? "none" : out;
}

// Binary search that needs `functions` sorted by start, the order in which buildFunctions appends
// them. Only an exact start matches; an address in the middle of a function gives -1.
int GuestProgram::functionAt(uint32_t a) const {
  auto it = std::lower_bound(functions.begin(), functions.end(), a,
                             [](const GuestFunction& f, uint32_t x) { return f.start < x; });
  if (it == functions.end() || it->start != a) return -1;
  return static_cast<int>(it - functions.begin());
}

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();
// Bounds both the rounds inside converge and the pointer rounds in run; reaching it is an error,
// not a partial result.
constexpr int kMaxRounds = 64;

std::string hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// Works on word indices, not addresses: each array has one element per code word, and extents are
// half-open [start, end). It writes its results into the program passed in, which must outlive it.
class Discoverer {
 public:
  // `code_` refers to the program's own code map, so that map has to be built before construction.
  // n_ is declared ahead of the vectors because their sizes are initialised from it.
  explicit Discoverer(GuestProgram& program)
      : p_(program), code_(program.code), n_(code_.wordCount()), reasons_(n_), hard_(n_), symbolEnd_(n_),
        everyWord_(n_), binding_(n_, -1), extentEnd_(n_), rangeEnd_(n_) {
    for (const CodeRange& r : code_.ranges()) {
      const size_t first = static_cast<size_t>(code_.indexOf(r.start));
      // Exclusive end index of the range: a range 0x1000..0x1010 whose first index is 0 gives 4,
      // stored for words 0 to 3. Two neighbouring indices with different ends therefore lie in
      // different ranges.
      const size_t last = first + (r.end - r.start) / 4;
      for (size_t i = first; i < last; ++i) rangeEnd_[i] = last;
    }
  }

  void run() {
    // Extents must exist before pointers are looked for, since addPointerStarts reads code only
    // within the extents that converge has settled.
    seed();
    converge();
    // Functions reached through pointers bring code that builds further
    // pointers and makes further calls: repeat until nothing new turns up.
    const std::vector<CodePointer> dataWords = pointersInData();
    scanned_.assign(n_, 0);
    for (int round = 0;; ++round) {
      if (round == kMaxRounds) throw InputError(p_.elf->displayName() + ": function discovery did not settle");
      changed_ = false;
      addPointerStarts(dataWords);
      // An unchanged pass means no start was added or hardened, so the extents from the last
      // converge still hold.
      if (!changed_) break;
      converge();
    }
    buildFunctions();
  }

 private:
  // ---- starts -------------------------------------------------------------------
  // Adds a start; false when the address is no word of the code.
  bool addStart(uint32_t address, uint32_t reason, bool hard) {
    const int64_t i = code_.indexOf(address);
    if (i < 0) return false;
    const size_t idx = static_cast<size_t>(i);
    // Only a new start or a soft one turning hard sets changed_. A further reason on a known start
    // moves no extent, so it must not cause another round. `reason` has to be nonzero, since zero
    // marks a word that is no start.
    if (reasons_[idx] == 0) {
      changed_ = true;
      starts_.push_back(idx);
    }
    reasons_[idx] |= reason;
    if (hard && !hard_[idx]) {
      hard_[idx] = 1;
      changed_ = true;
    }
    return true;
  }

  // A place where a function hands control back with pc set to `address`.
  void addExit(uint32_t address, uint32_t from) {
    const Instruction* in = code_.at(address);
    if (!in) {
      note(from, "falls-out-of-code", "control leaves the code for " + hex32(address));
      return;
    }
    // A non-instruction word is refused only while it is not yet a start; one that a symbol or the
    // config already named still collects the exit reason.
    if (!in->valid() && reasons_[static_cast<size_t>(code_.indexOf(address))] == 0) {
      note(from, "falls-out-of-code", "control reaches the non-instruction word at " + hex32(address));
      return;
    }
    // Soft, so that a mere resume point does not cut a hard function whose code runs across it.
    addStart(address, kStartExit, false);
  }

  void note(uint32_t address, const char* kind, std::string text) {
    // Dropped until the final pass: the earlier scans work on provisional extents and would report
    // exits that later rounds resolve.
    if (recordNotes_) p_.notes.push_back(CodeNote{address, kind, std::move(text)});
  }

  void seed() {
    const ElfImage& elf = *p_.elf;
    addStart(elf.entry(), kStartEntry, true);
    for (const ElfSymbol& s : elf.symbols()) {
      // Section index 0 marks an undefined symbol in ELF, so its value is no definition in this
      // image.
      if (s.sectionIndex == 0 || !code_.contains(s.value)) continue;
      // ELF bindings 1 and 2 are global and weak. Untyped symbols (type 0) count as starts only
      // with one of these, which leaves out local labels.
      const bool global = s.binding == 1 || s.binding == 2;
      if (!s.isFunction() && !(s.type == 0 && global)) continue;
      if (s.isFunction()) p_.hasFunctionSymbols = true;
      addStart(s.value, kStartSymbol, true);
      const size_t idx = static_cast<size_t>(code_.indexOf(s.value));
      if (s.isFunction() && s.size >= 4) {
        // Computed in 64 bits so that address plus size cannot wrap. The size is rounded down to
        // whole words: value 0x1000 with size 0x16 ends at 0x1014.
        const uint64_t end = uint64_t(s.value) + (s.size & ~3u);
        // Taken from the last word of the range plus 4, because the index one past it may belong
        // to another range with an unrelated address.
        const uint32_t limit = code_.addressOf(rangeEnd_[idx] - 1) + 4;
        symbolEnd_[idx] = static_cast<uint32_t>(std::min<uint64_t>(end, limit));
      }
      if (names_.size() < n_) names_.resize(n_);
      // The first name seen stays unless a global or weak function symbol shares the address;
      // among several of those the last one wins.
      if (names_[idx].empty() || (s.isFunction() && global)) names_[idx] = s.name;
    }
    for (size_t b = 0; b < p_.bindings.size(); ++b) {
      addStart(p_.bindings[b].address, kStartBinding, true);
      binding_[static_cast<size_t>(code_.indexOf(p_.bindings[b].address))] = static_cast<int>(b);
    }
    const GeneratorConfig& c = p_.config;
    for (const GuestRef& r : c.functions) {
      const uint32_t a = resolveGuestRef(r, elf, c.displayName);
      if (!addStart(a, kStartConfig, true)) failAt(c.displayName, r.line, hex32(a) + " is not a word of the code");
    }
    for (const GuestRef& r : c.everyWord) {
      const uint32_t a = resolveGuestRef(r, elf, c.displayName);
      if (!addStart(a, kStartConfig, true)) failAt(c.displayName, r.line, hex32(a) + " is not a word of the code");
      everyWord_[static_cast<size_t>(code_.indexOf(a))] = 1;
    }
  }

  // Code addresses that data words, code constants and kernel calls hand
  // on: functions reached through pointers. One inside the code of a
  // function already known is a resume point of that code and a start of
  // its own, but does not cut it.
  void addPointerStarts(const std::vector<CodePointer>& dataWords) {
    // A fresh copy each round, since the loop below appends the code constants and kernel entries
    // of that round to it.
    std::vector<CodePointer> found = dataWords;
    const KernelCalls kernel = kernelCalls();
    for (size_t si : sortedStarts()) {
      if (binding_[si] >= 0) continue;
      for (size_t i = si; i < extentEnd_[si]; ++i) {
        // Extents can overlap where a soft start lies inside another function, so a word is marked
        // once its constants have been collected and is passed over from then on.
        if (scanned_[i]) continue;
        scanned_[i] = 1;
        collectCodePointers(code_, code_.addressOf(i), found);
      }
      const uint32_t end = code_.addressOf(extentEnd_[si] - 1) + 4;
      // Repeated for the known functions in each round, unlike the constants: a newly found
      // system-call stub can turn an old call into one that hands over a function.
      collectKernelEntries(*p_.elf, code_, kernel, code_.addressOf(si), end, found);
    }
    // One candidate per address, with every reason it was seen for.
    std::sort(found.begin(), found.end(),
              [](const CodePointer& x, const CodePointer& y) { return x.target < y.target; });
    std::vector<CodePointer> candidates;
    for (const CodePointer& c : found) {
      if (!candidates.empty() && candidates.back().target == c.target) {
        candidates.back().reason |= c.reason;
      } else {
        candidates.push_back(c);
      }
    }
    // Words strictly inside the code of a function already known.
    std::vector<uint8_t> interior(n_);
    // The start word itself is left out, so a candidate that equals a known start is not interior
    // on that function's account.
    for (size_t si : starts_) {
      if (binding_[si] >= 0) continue;
      for (size_t i = si + 1; i < extentEnd_[si]; ++i) interior[i] = 1;
    }
    // In address order, a candidate that starts a function reaches as far as
    // its code does; later candidates inside that reach are resume points of
    // it and starts that do not cut it.
    computeNextStarts();
    // Candidates come in ascending order, so one running maximum is enough. If the one at index 10
    // reaches to 20, a new candidate at 14 becomes soft, while one at 20 is hard unless known code
    // already covers it.
    size_t coveredUntil = 0;
    for (const CodePointer& c : candidates) {
      const size_t idx = static_cast<size_t>(code_.indexOf(c.target));
      // The plausibility test applies to new starts only; a known start takes the added reason
      // regardless.
      if (reasons_[idx] == 0 && !plausibleStart(idx)) continue;
      const bool inside = interior[idx] != 0 || (idx < coveredUntil && reasons_[idx] == 0);
      addStart(c.target, c.reason, !inside);
      // Must follow addStart, because walk reads hard_[idx] to decide which other starts cut this
      // function.
      if (!inside) coveredUntil = std::max(coveredUntil, walk(idx));
    }
  }

  // The data words that hold code addresses, less the words of switch
  // tables: a table whose bound the code checks before its register jump
  // reads it holds that jump's cases, which the jump resolves (where they
  // leave its function they become starts as exits), not pointers handed on.
  std::vector<CodePointer> pointersInData() const {
    std::vector<std::pair<uint32_t, uint32_t>> tables;  // [first word, end)
    for (const CodeRange& r : code_.ranges()) {
      for (uint32_t a = r.start; a < r.end; a += 4) {
        const Instruction* in = code_.at(a);
        if (in->opcode != Opcode::JR || in->rs == 31) continue;
        // Searches the whole range rather than a function's extent, so the result does not depend
        // on the starts found and can be computed once, ahead of the rounds.
        auto t = resolveJumpTable(*p_.elf, code_, a, r.start, r.end, p_.config.jumpTables);
        if (t && t->bounded) tables.emplace_back(t->table, static_cast<uint32_t>(t->table + 4ull * t->count));
      }
    }
    std::sort(tables.begin(), tables.end());
    auto inTable = [&](uint32_t w) {
      // Gives the first table that begins after w; the loop walks back from there. The nearest
      // table may be a short one inside a longer one: with [0x2000,0x2040) and [0x2010,0x2018),
      // word 0x2020 is found only at the second step.
      auto it = std::upper_bound(tables.begin(), tables.end(), std::make_pair(w, UINT32_MAX));
      for (; it != tables.begin(); --it) {
        const auto& t = *std::prev(it);
        if (w < t.second) return true;
        // Tables still earlier in the order begin even further from w, beyond the entry limit, so
        // the search can stop.
        if (w - t.first >= 4 * kMaxJumpTableEntries) return false;
      }
      return false;
    };
    std::vector<CodePointer> words;
    for (const CodePointer& w : dataWordPointers(*p_.elf, code_)) {
      // Filters by where the word lies, not by what it points to; the same target stored outside
      // the tables still counts.
      if (!inTable(w.from)) words.push_back(w);
    }
    return words;
  }

  // A code pointer can start a function: a valid instruction that is not
  // the delay slot of the word before it.
  bool plausibleStart(size_t idx) const {
    if (!code_.atIndex(idx).valid()) return false;
    // The first word of a range has no predecessor in memory, although the array holds another
    // range's last word before it.
    if (idx == 0 || rangeEnd_[idx - 1] != rangeEnd_[idx]) return true;
    const Instruction& before = code_.atIndex(idx - 1);
    return !(before.valid() && before.has(kFlagDelaySlot));
  }

  // The calls of the program that hand the kernel a function to run:
  // functions bound to such a kernel handler and system-call stubs.
  KernelCalls kernelCalls() const {
    KernelCalls k;
    for (const ResolvedBinding& b : p_.bindings) {
      if (auto how = KernelCalls::forHandler(b.handler)) k.addFunction(b.address, *how);
    }
    for (size_t si : starts_) {
      // Bound functions are classified by their handler above, so their guest code is not examined
      // as a stub.
      if (binding_[si] >= 0) continue;
      const uint32_t a = code_.addressOf(si);
      if (auto n = syscallStubNumber(code_, a)) {
        if (auto how = KernelCalls::forSyscall(*n)) k.addFunction(a, *how);
      }
    }
    return k;
  }

  std::vector<size_t> sortedStarts() const {
    // Callers iterate over this copy because scan appends to starts_ meanwhile, which could
    // invalidate its iterators. Starts added that way are walked in the next round.
    std::vector<size_t> s = starts_;
    std::sort(s.begin(), s.end());
    return s;
  }

  // ---- extents ------------------------------------------------------------------
  void converge() {
    for (int round = 0; round < kMaxRounds; ++round) {
      changed_ = false;
      computeNextStarts();
      // Tables belong to the extents of one round; a new hard start can shorten a function and
      // leave its old tables wrong.
      tables_.clear();
      // The walks all finish before the first scan, so the extents of a round rest on one and the
      // same set of starts.
      for (size_t si : sortedStarts()) extentEnd_[si] = walk(si);
      for (size_t si : sortedStarts()) scan(si);
      if (!changed_) return;
    }
    throw InputError(p_.elf->displayName() + ": function discovery did not settle");
  }

  void computeNextStarts() {
    nextHard_.assign(n_ + 1, kNone);
    nextAny_.assign(n_ + 1, kNone);
    size_t h = kNone, a = kNone;
    // Runs backwards so that each element holds the nearest start at or after it. With a soft
    // start at 3 and a hard one at 5, nextAny_[2] is 3 and nextHard_[2] is 5.
    for (size_t i = n_; i-- > 0;) {
      if (i + 1 < n_ && rangeEnd_[i + 1] != rangeEnd_[i]) h = a = kNone;  // ranges do not reach each other
      if (hard_[i]) h = i;
      if (reasons_[i]) a = i;
      nextHard_[i] = h;
      nextAny_[i] = a;
    }
  }

  // A hard function is cut by hard starts only, a soft one by any other start.
  bool cutsAt(size_t si, size_t i) const { return i != si && (hard_[si] ? hard_[i] : reasons_[i]) != 0; }
  size_t nextCut(size_t si, size_t i) const { return hard_[si] ? nextHard_[i] : nextAny_[i]; }

  // The end index of the code of the function starting at index si.
  size_t walk(size_t si) {
    const size_t re = rangeEnd_[si];
    // A symbol's size fixes the extent without following branches; only the register jumps inside
    // still need their tables resolved.
    if (symbolEnd_[si] != 0) {
      const uint32_t s = code_.addressOf(si);
      const size_t end = si + (symbolEnd_[si] - s) / 4;
      if (binding_[si] < 0) resolveTablesIn(si, end);
      return std::max(end, si + 1);
    }
    if (binding_[si] >= 0) {
      // Only the start of a bound function matters; its code never runs.
      return si + 1;
    }
    size_t reach = si + 1;  // exclusive end that branches seen so far require
    size_t i = si;
    while (true) {
      if (i >= re) return re;
      // Tested only once `reach` is met, so code that an accepted forward branch jumps over stays
      // whole. A start in a delay slot does not cut, since i steps over the slot.
      if (i >= reach && cutsAt(si, i)) return i;
      const Instruction& in = code_.atIndex(i);
      if (!in.valid()) {
        // A non-instruction word ends the function unless a branch reaches past it or it is the
        // start itself, which keeps the extent at one word or more.
        if (i >= reach && i != si) return i;
        reach = std::max(reach, i + 1);
        ++i;
        continue;
      }
      if (!in.has(kFlagDelaySlot)) {
        reach = std::max(reach, i + 1);
        ++i;
        // ERET has no delay slot, so the function can end right behind it, provided no earlier
        // branch reaches further.
        if (in.opcode == Opcode::ERET && i >= reach) return i;
        continue;
      }
      // A branch or jump with its delay slot.
      if (in.has(kFlagBranch) || in.opcode == Opcode::J) {
        extendTo(si, i, in.target, in.opcode == Opcode::J, reach);
      } else if (in.opcode == Opcode::JR && in.rs != 31) {
        const uint32_t s = code_.addressOf(si);
        // The extent is still unknown here, so the search may run to the end of the range.
        if (auto t = resolveJumpTable(*p_.elf, code_, in.address, s, code_.addressOf(re - 1) + 4,
                                      p_.config.jumpTables)) {
          for (uint32_t target : t->targets) extendTo(si, i, target, false, reach);
          // Keyed by function as well as address, because overlapping functions can share the same
          // jump yet resolve it from different starts.
          tables_[si][in.address] = std::move(*t);
        }
      }
      // Keeps the slot with its branch; the clamp matters when the branch is the last word of its
      // range.
      reach = std::max(reach, std::min(i + 2, re));
      i += 2;
      // Example: start 100, a branch at 102 to 110 sets reach to 111. A return at 105 moves i to
      // 107, below 111, so the walk goes on; a return at 112 moves both to 114 and the function
      // ends there.
      if (endsStraightLine(in) && i >= reach) return std::min(i, re);
    }
  }

  // Makes a forward target part of the function's code when that swallows
  // no start that would cut it.
  void extendTo(size_t si, size_t at, uint32_t target, bool isJump, size_t& reach) const {
    const int64_t ti = code_.indexOf(target);
    if (ti < 0) return;
    const size_t t = static_cast<size_t>(ti);
    if (rangeEnd_[t] != rangeEnd_[si] || t <= at) return;  // backward targets are inside already when >= si
    if (isJump) return;  // a forward J leaves the function (a tail call) unless later code reaches it
    if (t < reach) return;
    // With reach 20 and a target at 30, a cutting start at 25 refuses the extension; the target
    // then stays outside, and scan makes it an exit of its own.
    const size_t cut = nextCut(si, reach);
    if (cut != kNone && cut != si && cut <= t) return;
    reach = t + 1;
  }

  void resolveTablesIn(size_t si, size_t end) {
    const uint32_t s = code_.addressOf(si);
    const uint32_t e = code_.addressOf(end - 1) + 4;
    for (uint32_t a = s; a < e; a += 4) {
      const Instruction* in = code_.at(a);
      if (in && in->opcode == Opcode::JR && in->rs != 31) {
        if (auto t = resolveJumpTable(*p_.elf, code_, a, s, e, p_.config.jumpTables)) tables_[si][a] = std::move(*t);
      }
    }
  }

  // ---- what a function's code says about other starts ------------------------------
  // Walks the code of one function by instruction positions (a branch and
  // its slot are one position) and calls `visit(position, instruction)`.
  template <typename Visit>
  void forEachPosition(size_t si, Visit visit) const {
    const size_t end = extentEnd_[si];
    size_t i = si;
    while (i < end) {
      const Instruction& in = code_.atIndex(i);
      visit(i, in);
      i += in.valid() && in.has(kFlagDelaySlot) ? 2 : 1;
    }
  }

  void scan(size_t si) {
    if (binding_[si] >= 0) return;
    const uint32_t s = code_.addressOf(si);
    const size_t endIdx = extentEnd_[si];
    const uint32_t e = code_.addressOf(endIdx - 1) + 4;
    auto inside = [&](uint32_t a) { return a >= s && a < e; };
    bool fallsThrough = true;
    forEachPosition(si, [&](size_t i, const Instruction& in) {
      const uint32_t a = code_.addressOf(i);
      // Reset at each position, so after the walk it describes the last one. A non-instruction
      // word leaves it true.
      fallsThrough = true;
      if (!in.valid()) return;
      if (in.has(kFlagDelaySlot) && i + 1 >= endIdx) {
        note(a, "falls-out-of-code", "the delay slot of the branch lies outside the code");
        fallsThrough = false;
        return;
      }
      const uint32_t after = a + 8;
      if (in.opcode == Opcode::JAL || isLinkingBranch(in)) {
        // Call targets are hard and may cut a function found earlier, which is why converge has to
        // measure the extents again.
        if (!branchNeverTaken(in)) addStart(in.target, kStartCallTarget, true);
        // A call in the last pair returns past the end; that return site needs a start of its own
        // for control to resume there.
        if (!inside(after)) addExit(after, a);
      } else if (in.opcode == Opcode::JALR) {
        if (!inside(after)) addExit(after, a);
      } else if (in.opcode == Opcode::J) {
        if (!inside(in.target)) {
          if (code_.contains(in.target)) {
            // With function symbols present, a jump target is only a soft start and does not cut
            // hard functions; without them it marks a boundary.
            addStart(in.target, kStartJumpTarget, !p_.hasFunctionSymbols);
          } else {
            note(a, "falls-out-of-code", "jump to " + hex32(in.target) + " outside the code");
          }
        }
      } else if (in.has(kFlagBranch)) {
        if (!branchNeverTaken(in) && !inside(in.target)) addExit(in.target, a);
      } else if (in.opcode == Opcode::JR && in.rs != 31) {
        // Relies on walk having filled tables_ for this function in the same round.
        auto f = tables_.find(si);
        const JumpTable* t = nullptr;
        if (f != tables_.end()) {
          auto j = f->second.find(a);
          if (j != f->second.end()) t = &j->second;
        }
        if (t) {
          for (uint32_t target : t->targets) {
            if (!inside(target)) addExit(target, a);
          }
        } else {
          note(a, "unresolved-jump", "register jump through $" + std::to_string(in.rs) + " goes through the dispatcher");
        }
      } else if (in.opcode == Opcode::SYSCALL) {
        if (!inside(a + 4)) addExit(a + 4, a);
      }
      fallsThrough = !endsStraightLine(in);
    });
    if (fallsThrough) addExit(e, e - 4);
  }

  // ---- results ------------------------------------------------------------------------
  void buildFunctions() {
    // One more pass that records notes, over the settled starts.
    recordNotes_ = true;
    computeNextStarts();
    tables_.clear();
    for (size_t si : sortedStarts()) extentEnd_[si] = walk(si);
    changed_ = false;
    for (size_t si : sortedStarts()) scan(si);
    // The extra pass must find nothing new; a start added here would have no measured extent.
    if (changed_) throw InputError(p_.elf->displayName() + ": function discovery did not settle");
    // Overlapping functions scan the same words and can record the same note twice; sorting brings
    // such copies together for std::unique.
    std::sort(p_.notes.begin(), p_.notes.end());
    p_.notes.erase(std::unique(p_.notes.begin(), p_.notes.end(),
                               [](const CodeNote& x, const CodeNote& y) {
                                 return x.address == y.address && x.kind == y.kind && x.text == y.text;
                               }),
                   p_.notes.end());

    for (size_t si : sortedStarts()) {
      GuestFunction f;
      f.start = code_.addressOf(si);
      f.end = code_.addressOf(extentEnd_[si] - 1) + 4;
      f.reasons = reasons_[si];
      f.hard = hard_[si] != 0;
      f.everyWord = everyWord_[si] != 0;
      f.sizeFromSymbol = symbolEnd_[si] != 0;
      f.binding = binding_[si];
      if (si < names_.size()) f.symbol = names_[si];
      // Moves the tables out, so nothing after this may read them from tables_. It has to precede
      // innerEntries, which looks them up in f.
      if (auto t = tables_.find(si); t != tables_.end()) f.jumpTables = std::move(t->second);
      if (!f.bound()) f.innerEntries = innerEntries(si, f);
      // Appended in ascending start order, which functionAt depends on. Neighbouring entries may
      // overlap where a soft start lies inside another function.
      p_.functions.push_back(std::move(f));
    }
  }

  std::vector<uint32_t> innerEntries(size_t si, const GuestFunction& f) const {
    std::vector<uint32_t> out;
    auto add = [&](uint32_t a) {
      // The start is left out: it is the function's normal entry, not an inner one.
      if (a > f.start && a < f.end) out.push_back(a);
    };
    if (f.everyWord) {
      // Includes delay slots, so an entry may fall between a branch and its slot.
      for (uint32_t a = f.start + 4; a < f.end; a += 4) out.push_back(a);
    }
    for (size_t i = si + 1; i < extentEnd_[si]; ++i) {
      if (reasons_[i]) out.push_back(code_.addressOf(i));
    }
    forEachPosition(si, [&](size_t i, const Instruction& in) {
      const uint32_t a = code_.addressOf(i);
      if (!in.valid()) return;
      if (in.opcode == Opcode::JAL || in.opcode == Opcode::JALR || isLinkingBranch(in)) add(a + 8);
      if (in.opcode == Opcode::SYSCALL) add(a + 4);
      const bool loopTarget = in.opcode == Opcode::J || (in.has(kFlagBranch) && !in.has(kFlagLink));
      // Backward transfers only: a branch at 0x1020 to 0x1008 makes the loop head 0x1008 an entry,
      // while a forward target needs none on this account.
      if (loopTarget && !branchNeverTaken(in) && in.target >= f.start && in.target <= a) add(in.target);
      if (auto t = f.jumpTables.find(a); t != f.jumpTables.end()) {
        for (uint32_t target : t->second.targets) {
          if (target >= f.start && target <= a) add(target);
        }
      }
    });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  GuestProgram& p_;
  const CodeMap& code_;
  size_t n_;
  // Start reasons per word; zero means the word is no start.
  std::vector<uint32_t> reasons_;
  std::vector<uint8_t> hard_;
  // End address from the symbol's size, or 0 where no usable size is known.
  std::vector<uint32_t> symbolEnd_;
  std::vector<uint8_t> everyWord_;
  std::vector<int> binding_;
  std::vector<size_t> extentEnd_;
  std::vector<size_t> rangeEnd_;
  // Nearest start at or after each word within its range, or kNone. A snapshot: addStart does not
  // update it, so computeNextStarts must run before walks that should see new starts.
  std::vector<size_t> nextHard_, nextAny_;
  std::vector<size_t> starts_;
  std::vector<uint8_t> scanned_;  // words whose code constants were followed
  // Stays empty until seed accepts a symbol, hence the size check in buildFunctions.
  std::vector<std::string> names_;
  std::map<size_t, std::map<uint32_t, JumpTable>> tables_;
  bool changed_ = false;
  bool recordNotes_ = false;
};

}  // namespace

GuestProgram discoverProgram(const ElfImage& elf, const GeneratorConfig& config, const BindingList& bindings) {
  GuestProgram p;
  // Only the pointer is kept, so the image must outlive the returned program.
  p.elf = &elf;
  p.config = config;
  if (bindings.tableBounds) {
    // Bounds may come from either side; when both give them they must agree, and the binding
    // list's are the ones stored.
    if (config.tableBounds && !(*config.tableBounds == *bindings.tableBounds)) {
      throw InputError(config.displayName + ": the table bounds differ from those of " + bindings.displayName);
    }
    p.config.tableBounds = bindings.tableBounds;
  }
  p.hooks = bindings.hooks;
  p.data = bindings.data;
  p.returnRange = bindings.returnRange;
  p.profileName = bindings.displayName;
  p.code = CodeMap::build(elf, config.codeRanges);
  // Needs the code map built just above, and must itself precede the Discoverer, which seeds
  // starts from the resolved bindings.
  p.bindings = resolveBindings(bindings, elf, p.code);
  std::vector<std::string> handlers;
  for (const ResolvedBinding& b : p.bindings) handlers.push_back(b.wrapperKey());
  std::sort(handlers.begin(), handlers.end());
  handlers.erase(std::unique(handlers.begin(), handlers.end()), handlers.end());
  for (const ResolvedBinding& b : p.bindings) {
    // Each binding gets the rank of its key among the sorted distinct keys, so equal keys share a
    // wrapper: keys b, a, b give 1, 0, 1.
    p.bindingWrapper.push_back(
        static_cast<uint32_t>(std::lower_bound(handlers.begin(), handlers.end(), b.wrapperKey()) - handlers.begin()));
  }
  Discoverer(p).run();
  return p;
}

}  // namespace eegen
