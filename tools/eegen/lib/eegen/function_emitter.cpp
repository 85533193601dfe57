#include "eegen/function_emitter.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <vector>

#include "eegen/control_flow.h"
#include "eegen/r5900_disasm.h"

namespace eegen {

std::string hostFunctionName(const GuestProgram& program, size_t functionIndex) {
  const GuestFunction& f = program.functions[functionIndex];
  if (f.bound()) return bindingWrapperName(program, f.binding);
  char buf[32];
  std::snprintf(buf, sizeof buf, "ee_fn_%08x", f.start);
  return buf;
}

std::string bindingWrapperName(const GuestProgram& program, int bindingIndex) {
  return "ee_bind_" + std::to_string(program.bindingWrapper[static_cast<size_t>(bindingIndex)]);
}

bool isHugeFunction(const GuestProgram& program, const GuestFunction& f) {
  return !f.bound() && f.instructionCount() >= program.config.hugeFunctionInstructions;
}

namespace {

// Lines that name the register write-back and reload; they are expanded once
// the whole function is known, since only then is it known which registers
// the function keeps in locals.
constexpr char kSyncOut = '\x01';
constexpr char kSyncIn = '\x02';
// Registers only, without the pending count and held charges.
constexpr char kSyncRegs = '\x04';
// After a call: the pending count, the loops' room and HI/LO read back; the
// general registers are read back where the code next needs them.
constexpr char kSyncInCounts = '\x06';
// Before a call: the registers and the loops' room; the call takes the
// pending count itself.
constexpr char kSyncCall = '\x05';
// A label line; written only when some code jumps to it.
constexpr char kLabel = '\x03';
// Jump tables whose targets span more words than this keep a plain switch.
constexpr uint32_t kLargestCaseMap = 16384;

std::string hex(uint32_t v) { return hexLiteral(v); }

std::string label(char kind, uint32_t a) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%c_%08x", kind, a);
  return buf;
}

std::string sx32(std::string_view expr32) { return "(uint64_t)(int64_t)(int32_t)(" + std::string(expr32) + ")"; }

struct Position {
  uint32_t address;
  bool pair;
};

// The values a function may hold in host locals, one bit each: GPRs 0-31,
// then HI, LO, HI1 and LO1.
constexpr size_t kHiLocal = 32;
constexpr size_t kLoLocal = 33;
constexpr size_t kHi1Local = 34;
constexpr size_t kLo1Local = 35;
constexpr size_t kDirtyBits = 36;
using DirtySet = std::bitset<kDirtyBits>;
// Every local: the general registers 1-31 and the four multiply results.
const DirtySet kAllLocals = DirtySet((uint64_t{1} << kDirtyBits) - 2);

// The host local of value n, and its field in the context.
std::string localName(size_t n) {
  switch (n) {
    case kHiLocal: return "rhi";
    case kLoLocal: return "rlo";
    case kHi1Local: return "rhi1";
    case kLo1Local: return "rlo1";
    default: return "r" + std::to_string(n);
  }
}
std::string contextRead(size_t n) {
  switch (n) {
    case kHiLocal: return "ctx->hi";
    case kLoLocal: return "ctx->lo";
    case kHi1Local: return "ctx->hi1";
    case kLo1Local: return "ctx->lo1";
    default: return "ee_gen::low(ctx, " + std::to_string(n) + ")";
  }
}
std::string contextWrite(size_t n, const std::string& v) {
  if (n >= kHiLocal) return contextRead(n) + " = " + v + ";";
  return "ee_gen::setLow(ctx, " + std::to_string(n) + ", " + v + ");";
}
std::string reloadLine(size_t n) { return localName(n) + " = " + contextRead(n) + ";"; }

// What the edges into a label leave there: the registers that may differ
// from the context (dirty) and those whose locals may not hold their value
// (stale: the context holds it, since a call that may have changed it; read
// back where the code needs them).
struct LabelState {
  DirtySet dirty;
  DirtySet stale;
  bool operator==(const LabelState& o) const { return dirty == o.dirty && stale == o.stale; }
};
using LabelStates = std::map<std::string, LabelState>;

class Emitter final : public InstructionEmitter {
 public:
  // entry: what the edges into each label leave there, as the last run
  // found; null takes every register as dirty at every jumped-to label and
  // reads registers back right after every call. inContext: the multiply
  // results (HI, LO, HI1, LO1 bits) read and written in the context.
  Emitter(const GuestProgram& p, size_t index, const TranslatorTable& table, const LabelStates* entry,
          DirtySet inContext)
      : p_(p),
        f_(p.functions[index]),
        index_(index),
        table_(table),
        direct_(isHugeFunction(p, p.functions[index])),
        lazy_(!direct_ && entry != nullptr),
        entry_(entry),
        multiplyInContext_(inContext) {}

  // What the edges of this run left at their labels.
  const LabelStates& labelStates() const { return edges_; }
  // The multiply results this run wrote but never read.
  DirtySet unreadMultiplyResults() const { return multiplyWritten_ & ~multiplyRead_; }

  EmittedFunction run() {
    layout();
    for (size_t b = 0; b < blocks_.size(); ++b) emitBlock(b);
    if (fallsOffEnd_) exitTo(hex(f_.end));
    for (uint32_t d : slotEntries_) emitSlotPath(d);
    EmittedFunction out;
    out.code = finish();
    out.directCallees = std::move(callees_);
    out.untranslated = std::move(untranslated_);
    out.notes = std::move(notes_);
    return out;
  }

  // ---- InstructionEmitter ----------------------------------------------------------
  const Instruction& instruction() const override { return *current_; }
  bool inDelaySlot() const override { return inSlot_; }
  uint32_t branchAddress() const override { return slotBranch_; }

  void line(std::string_view text) override {
    if (!text.empty() && text.front() == '}' && indent_ > 1) --indent_;
    std::string l(static_cast<size_t>(indent_) * 2, ' ');
    l += text;
    sink_->push_back(std::move(l));
    if (!text.empty() && text.back() == '{') ++indent_;
  }

  std::string gpr(unsigned n) override {
    n &= 31;
    if (n == 0) return "UINT64_C(0)";
    if (direct_) return "((uint64_t)gprHalf64(&ctx->gpr[" + std::to_string(n) + "], 0))";
    touch(n);
    return "r" + std::to_string(n);
  }
  std::string gpr32(unsigned n) override {
    n &= 31;
    if (n == 0) return "0u";
    if (direct_) return "((uint32_t)gprLane32(&ctx->gpr[" + std::to_string(n) + "], 0))";
    touch(n);
    return "((uint32_t)r" + std::to_string(n) + ")";
  }
  void setGpr(unsigned n, std::string_view expr64) override {
    n &= 31;
    constants_.erase(n);
    if (n == 0) return;
    if (direct_) {
      // One scratch word for the whole function: a local per write would
      // give the frame of a huge function one stack slot per instruction.
      line("v_ = " + std::string(expr64) + "; gprSetLow64(ctx, " + std::to_string(n) + ", &v_);");
      return;
    }
    touch(n);
    written_.set(n);
    dirty_.set(n);
    line("r" + std::to_string(n) + " = " + std::string(expr64) + ";");
  }
  void setGprS32(unsigned n, std::string_view expr32) override { setGpr(n, sx32(expr32)); }
  std::string gpr128(unsigned n) override {
    n &= 31;
    if (n == 0) return "_mm_setzero_si128()";
    if (direct_) return "_mm_loadu_si128(&ctx->gpr[" + std::to_string(n) + "])";
    touch(n);
    return "_mm_insert_epi64(_mm_loadu_si128(&ctx->gpr[" + std::to_string(n) + "]), (long long)r" + std::to_string(n) +
           ", 0)";
  }
  void setGpr128(unsigned n, std::string_view expr128) override {
    n &= 31;
    constants_.erase(n);
    if (n == 0) return;
    const std::string r = std::to_string(n);
    if (direct_) {
      line("_mm_storeu_si128(&ctx->gpr[" + r + "], " + std::string(expr128) + ");");
      return;
    }
    touch(n);
    written_.set(n);
    dirty_.set(n);
    line("{ const __m128i v_ = " + std::string(expr128) + "; _mm_storeu_si128(&ctx->gpr[" + r + "], v_); r" + r +
         " = (uint64_t)_mm_cvtsi128_si64(v_); }");
  }
  std::string hi() override { return multiplyResult(kHiLocal); }
  std::string lo() override { return multiplyResult(kLoLocal); }
  void setHi(std::string_view expr64) override { setMultiplyResult(kHiLocal, expr64); }
  void setLo(std::string_view expr64) override { setMultiplyResult(kLoLocal, expr64); }
  std::string hi1() override { return multiplyResult(kHi1Local); }
  std::string lo1() override { return multiplyResult(kLo1Local); }
  void setHi1(std::string_view expr64) override { setMultiplyResult(kHi1Local, expr64); }
  void setLo1(std::string_view expr64) override { setMultiplyResult(kLo1Local, expr64); }

  std::optional<uint32_t> knownGpr32(unsigned n) const override {
    n &= 31;
    if (n == 0) return 0u;
    auto it = constants_.find(n);
    if (it == constants_.end()) return std::nullopt;
    return it->second;
  }
  void noteGprConstant(unsigned n, uint32_t value) override {
    if ((n & 31) != 0) constants_[n & 31] = value;
  }

  void beginRuntimeCall(uint32_t pc) override {
    syncOut();
    line("ctx->pc = " + hex(pc) + ";");
    if (inSlot_) line("ctx->inDelaySlot = 1; ctx->branchPc = " + hex(slotBranch_) + ";");
  }
  void endRuntimeCall() override {
    if (inSlot_) line("ctx->inDelaySlot = 0;");
    syncIn();
  }

  std::string temporary() override { return "t" + std::to_string(temporaries_++); }
  bool compact() const override { return direct_; }
  void markFunctionLeft() override { exited_ = true; }
  void note(std::string_view kind, std::string_view text) override {
    // A delay slot can be emitted twice (in its pair and on its own path).
    CodeNote n{current_->address, std::string(kind), std::string(text)};
    for (const CodeNote& o : notes_) {
      if (o.address == n.address && o.kind == n.kind && o.text == n.text) return;
    }
    notes_.push_back(std::move(n));
  }

 private:
  // HI, LO, HI1 and LO1 follow the rules of the general registers' locals,
  // except where the function only writes one: that one is stored in the
  // context, since a local read by nothing but the write-backs would hold a
  // host register (or a stack slot) through the code for them alone.
  std::string multiplyResult(size_t n) {
    multiplyRead_.set(n);
    if (direct_ || multiplyInContext_.test(n)) return contextRead(n);
    touch(n);
    return localName(n);
  }
  void setMultiplyResult(size_t n, std::string_view expr64) {
    multiplyWritten_.set(n);
    if (direct_ || multiplyInContext_.test(n)) return line(contextWrite(n, std::string(expr64)));
    touch(n);
    written_.set(n);
    dirty_.set(n);
    line(localName(n) + " = " + std::string(expr64) + ";");
  }

  // ---- layout -------------------------------------------------------------------------
  bool isSlot(uint32_t a) const { return slotOf_.count(a) != 0; }

  void layout() {
    for (uint32_t a = f_.start; a < f_.end;) {
      const Instruction* in = p_.code.at(a);
      const bool pair = in && in->valid() && in->has(kFlagDelaySlot) && a + 4 < f_.end;
      positions_.push_back({a, pair});
      if (pair) slotOf_[a + 4] = a;
      a += pair ? 8 : 4;
    }
    std::set<uint32_t> labels{f_.start};
    auto entry = [&](uint32_t t) {
      if (!f_.contains(t)) return;
      if (isSlot(t)) {
        slotEntries_.insert(t);
      } else {
        labels.insert(t);
      }
    };
    auto target = [&](uint32_t t) {
      entry(t);
      if (f_.contains(t) && !isSlot(t)) gotoTargets_.insert(t);
    };
    for (uint32_t e : f_.innerEntries) entry(e);
    for (const Position& pos : positions_) {
      const Instruction& in = *p_.code.at(pos.address);
      if (!in.valid()) continue;
      if (pos.pair) {
        if (pos.address + 8 < f_.end) labels.insert(pos.address + 8);
        if ((in.has(kFlagBranch) && !isLinkingBranch(in)) || in.opcode == Opcode::J) target(in.target);
        if (auto t = f_.jumpTables.find(pos.address); t != f_.jumpTables.end()) {
          for (uint32_t x : t->second.targets) target(x);
        }
      } else if (endsBlockWithoutSlot(in) && pos.address + 4 < f_.end) {
        labels.insert(pos.address + 4);
      }
      if (f_.everyWord) labels.insert(pos.address);
    }
    for (uint32_t d : slotEntries_) gotoTargets_.insert(d + 4);  // a slot path goes on after the pair
    findLoopsWithCalls();
    for (size_t i = 0; i < positions_.size(); ++i) {
      if (labels.count(positions_[i].address) || blocks_.empty()) blocks_.push_back({});
      blocks_.back().push_back(i);
      if (positions_[i].pair) blockOfPair_[positions_[i].address] = blocks_.size() - 1;
    }
    for (const auto& b : blocks_) {
      uint32_t n = 0;
      for (size_t i : b) n += positions_[i].pair ? 2 : 1;
      counts_.push_back(n);
    }
    const Position& last = positions_.back();
    const Instruction& lastIn = *p_.code.at(last.address);
    fallsOffEnd_ = !(lastIn.valid() && endsStraightLine(lastIn) && last.pair);
  }

  // Heads of loops (a branch or J back to an earlier block start) whose
  // text up to the back edge holds a call.
  void findLoopsWithCalls() {
    std::vector<uint32_t> callsBefore(positions_.size() + 1, 0);
    std::unordered_map<uint32_t, size_t> indexOf;
    for (size_t i = 0; i < positions_.size(); ++i) {
      const Instruction& in = *p_.code.at(positions_[i].address);
      const bool call = in.valid() && positions_[i].pair &&
                        (in.opcode == Opcode::JAL || in.opcode == Opcode::JALR || isLinkingBranch(in));
      callsBefore[i + 1] = callsBefore[i] + (call ? 1 : 0);
      indexOf[positions_[i].address] = i;
    }
    for (size_t i = 0; i < positions_.size(); ++i) {
      const Instruction& in = *p_.code.at(positions_[i].address);
      if (!in.valid() || !positions_[i].pair) continue;
      const bool jump = (in.has(kFlagBranch) && !isLinkingBranch(in)) || in.opcode == Opcode::J;
      if (!jump || !f_.contains(in.target) || in.target > in.address || isSlot(in.target)) continue;
      const auto head = indexOf.find(in.target);
      if (head != indexOf.end() && callsBefore[i + 1] > callsBefore[head->second]) {
        loopHeadsWithCalls_.insert(in.target);
        loopsWithCalls_.emplace_back(in.target, positions_[i].address + 8);
      }
    }
  }

  uint32_t countOfBlockHoldingSlot(uint32_t slot) const {
    return counts_[blockOfPair_.at(slotOf_.at(slot))];
  }

  // ---- state sync --------------------------------------------------------------------
  // Writes back what may differ from the context here: the registers written
  // since the last point where all of them were read back, or every written
  // register where that is not known.
  void syncOut(char kind = kSyncOut) {
    if (direct_) return;
    std::string marker(static_cast<size_t>(indent_) * 2, ' ');
    marker += kind;
    marker += dirtyMask();
    sink_->push_back(std::move(marker));
  }
  // The marker form of what may be dirty here: a mask, or "*~" and the
  // stale registers for every written register but those.
  std::string dirtyMask() const {
    return dirtyAll_ ? "*~" + std::to_string(stale_.to_ullong()) : std::to_string(dirty_.to_ullong());
  }
  // Before the head of a loop that makes calls: registers written before the
  // loop reach the context once on entry instead of at every call inside.
  void syncRegistersOut() {
    writeRegistersOut();
    markClean();
  }
  // The write-back of the registers alone, leaving what the code after it
  // takes as dirty as it was.
  void writeRegistersOut() {
    std::string marker(static_cast<size_t>(indent_) * 2, ' ');
    marker += kSyncRegs;
    marker += dirtyMask();
    sink_->push_back(std::move(marker));
  }
  // The write-back of the given registers of the dirty ones alone (on an
  // edge into a label where they are stale).
  void writeRegistersOut(const DirtySet& which) {
    const DirtySet d = (dirtyAll_ ? DirtySet().set() : dirty_) & which & ~stale_;
    if (d.none()) return;
    std::string marker(static_cast<size_t>(indent_) * 2, ' ');
    marker += kSyncRegs;
    marker += std::to_string(d.to_ullong());
    sink_->push_back(std::move(marker));
  }
  // After a call made on every path through the code (not in a branch of
  // it), every cached value equals the context again.
  void markClean() {
    dirty_.reset();
    dirtyAll_ = false;
  }
  void syncIn() {
    constants_.clear();
    if (!direct_) sink_->push_back(std::string(static_cast<size_t>(indent_) * 2, ' ') + kSyncIn);
  }
  // After a call on every path: the counts read back now, the registers
  // where the code next touches them.
  void syncInAfterCall() {
    if (!lazy_) return syncIn();
    constants_.clear();
    sink_->push_back(std::string(static_cast<size_t>(indent_) * 2, ' ') + kSyncInCounts);
    stale_ = kAllLocals;
    if (regionDepth_ > 0) staleInRegion_ = kAllLocals;
  }

  // ---- stale registers ----------------------------------------------------------------
  // A register named by the code: a stale one is read back first, at the
  // start of the pair or instruction that names it (so that the read lies
  // outside whatever branches the translation makes), or right here when a
  // call in that same stretch made it stale.
  void touch(size_t n) {
    used_.set(n);
    if (!stale_.test(n)) return;
    stale_.reset(n);
    if (regionDepth_ > 0 && !staleInRegion_.test(n)) {
      regionTouched_.set(n);
    } else {
      line(reloadLine(n));
    }
  }
  void beginRegion() {
    if (regionDepth_++ != 0) return;
    regionTouched_.reset();
    staleInRegion_.reset();
    regionLines_.clear();
    regionSink_ = sink_;
    sink_ = &regionLines_;
  }
  void endRegion() {
    if (--regionDepth_ != 0) return;
    sink_ = regionSink_;
    const std::string pad(static_cast<size_t>(indent_) * 2, ' ');
    for (size_t n = 1; n < kDirtyBits; ++n) {
      if (regionTouched_.test(n)) sink_->push_back(pad + reloadLine(n));
    }
    for (std::string& l : regionLines_) sink_->push_back(std::move(l));
    regionLines_.clear();
  }

  // An edge into `name`: registers stale there are written back here when
  // dirty, and what the edge leaves is added to the label's state.
  void enterLabel(const std::string& name) {
    const DirtySet staleThere = assumedStale(name);
    writeRegistersOut(staleThere);
    LabelState& e = edges_[name];
    e.dirty |= (dirtyAll_ ? DirtySet().set() & ~stale_ : dirty_) & ~staleThere;
    e.stale |= stale_;
  }
  DirtySet assumedStale(const std::string& name) const {
    if (entry_ == nullptr) return {};
    const auto it = entry_->find(name);
    return it == entry_->end() ? DirtySet() : it->second.stale;
  }
  void addCount(uint32_t n) {
    if (n == 0) return;
    line(direct_ ? "ctx->pendingInstructions += " + std::to_string(n) + "u;" : "pend += " + std::to_string(n) + "u;");
  }
  void gotoLabel(const std::string& name) {
    referenced_.insert(name);
    enterLabel(name);
    line("goto " + name + ";");
  }
  void placeLabel(const std::string& name) {
    sink_->push_back(std::string(1, kLabel) + name);
  }

  // ---- control flow ------------------------------------------------------------------
  void exitTo(const std::string& pcExpr) {
    syncOut();
    line("ctx->pc = " + pcExpr + ";");
    line("return;");
  }

  // Control goes on at guest address t, coming from the transfer at `from`.
  void transferTo(uint32_t t, uint32_t from) {
    if (!f_.contains(t)) return exitTo(hex(t));
    if (t <= from) {
      // A loop's back edge: the scheduler may take the thread here, which
      // then resumes at the loop head through the table.
      if (direct_) {
        line("ctx->pc = " + hex(t) + ";");
        line("if (ee_runtime::loopPoll(runtime, takeCycles(ctx))) {");
      } else {
        polls_ = true;
        line("if (ee_runtime::loopBackEdge(runtime, ctx, " + hex(t) + ", pend, room)) {");
      }
      syncOut();
      line("return;");
      line("}");
    }
    if (isSlot(t)) {
      addCount(countOfBlockHoldingSlot(t));
      gotoLabel(label('S', t));
    } else if (!direct_ && entersLoopWithCalls(from, t)) {
      // Into a loop that makes calls from outside it: what is dirty here
      // reaches the context once, not at every call inside.
      writeRegistersOut();
      const std::string name = label('B', t);
      referenced_.insert(name);
      LabelState& e = edges_[name];
      e.stale |= stale_;
      line("goto " + name + ";");
    } else {
      gotoLabel(label('B', t));
    }
  }

  // Whether a jump from `from` to `t` enters a loop that makes calls.
  bool entersLoopWithCalls(uint32_t from, uint32_t t) const {
    for (const auto& [head, end] : loopsWithCalls_) {
      if (t >= head && t < end && !(from >= head && from < end)) return true;
    }
    return false;
  }

  void continueAt(uint32_t a) {
    if (!f_.contains(a)) exitTo(hex(a));
    // Inside the function the next block begins at a and follows in the text.
  }

  // JAL, JALR and the linking branches: the dispatcher runs the callee.
  // `everyPath`: the call is not inside a conditional branch of the code.
  void emitCall(const std::string& targetExpr, uint32_t from, int kind, const char* name, bool everyPath) {
    syncOut(kSyncCall);
    line("ctx->pc = " + targetExpr + ";");
    line("if (!ee_runtime::callFunction(runtime, rdram, ctx, " + targetExpr + ", " + hex(from) + ", " +
         hex(from + 8) + ", " + std::to_string(kind) + ", \"" + name + "\", pend)) return;");
    if (everyPath) {
      syncInAfterCall();
      markClean();
    } else {
      syncIn();
    }
  }

  // A call whose target is known when the code is generated: to the start
  // of a generated function, its host function is called directly inside
  // the window.
  void emitKnownCall(uint32_t target, uint32_t from, bool everyPath) {
    const int callee = p_.functionAt(target);
    if (callee < 0 || target == from + 8) return emitCall(hex(target), from, 1, "JAL", everyPath);
    callees_.insert(static_cast<size_t>(callee));
    syncOut(kSyncCall);
    line("ctx->pc = " + hex(target) + ";");
    line("if (!ee_runtime::callKnown(runtime, rdram, ctx, " + hex(target) + ", " + hex(from) + ", " + hex(from + 8) +
         ", &" + hostFunctionName(p_, static_cast<size_t>(callee)) + ", pend)) return;");
    if (everyPath) {
      syncInAfterCall();
      markClean();
    } else {
      syncIn();
    }
  }

  // ---- blocks ---------------------------------------------------------------------------
  void emitBlock(size_t b) {
    const uint32_t start = positions_[blocks_[b].front()].address;
    const std::string name = label('B', start);
    // Nothing falls through after an unconditional transfer: only the jumps
    // here say what may be dirty or stale.
    const bool fallsIn = b == 0 || fallsThrough(positions_[blocks_[b - 1].back()]);
    if (!fallsIn) {
      markClean();
      stale_.reset();
    }
    if (!direct_ && loopHeadsWithCalls_.count(start)) syncRegistersOut();
    if (fallsIn && !direct_) enterLabel(name);
    placeLabel(name);
    constants_.clear();
    // Arriving by a jump adds what the jumps to here may have left dirty or
    // stale; arriving by falling through or from the entry switch (which has
    // just read every register) keeps what the text before says.
    stale_ |= assumedStale(name);
    dirty_ &= ~stale_;
    if (gotoTargets_.count(start)) arriveByJump(name);
    addCount(counts_[b]);
    for (size_t i : blocks_[b]) {
      const Position& pos = positions_[i];
      const Instruction& in = *p_.code.at(pos.address);
      if (pos.pair) {
        emitPair(in, *p_.code.at(pos.address + 4));
      } else {
        emitSingle(in);
      }
    }
  }

  bool fallsThrough(const Position& last) const {
    const Instruction& in = *p_.code.at(last.address);
    if (!in.valid()) return true;
    return !((last.pair && endsStraightLine(in)) || in.opcode == Opcode::ERET);
  }

  void arriveByJump(const std::string& name) {
    if (entry_ == nullptr) {
      dirtyAll_ = true;
      return;
    }
    const auto it = entry_->find(name);
    if (it == entry_->end()) return;
    dirty_ |= it->second.dirty;
  }

  void emitSingle(const Instruction& in) {
    exited_ = false;
    beginRegion();
    emitInstruction(in);
    endRegion();
    if (in.valid() && endsBlockWithoutSlot(in) && !exited_) continueAt(in.address + 4);
  }

  void emitSlot(const Instruction& slot, uint32_t branch) {
    if (slot.word == 0) return;  // a NOP in a delay slot produces no code
    inSlot_ = true;
    slotBranch_ = branch;
    emitInstruction(slot);
    inSlot_ = false;
  }

  void emitSlotPath(uint32_t d) {
    placeLabel(label('S', d));
    constants_.clear();
    dirtyAll_ = true;
    stale_ = assumedStale(label('S', d));
    beginRegion();
    emitSlot(*p_.code.at(d), d - 4);
    endRegion();
    if (f_.contains(d + 4)) {
      gotoLabel(label('B', d + 4));
    } else {
      exitTo(hex(d + 4));
    }
  }

  // A pair is one stretch for reading stale registers back: its branch
  // condition and its slot run under branches of their own.
  void emitPair(const Instruction& br, const Instruction& slot) {
    beginRegion();
    emitPairBody(br, slot);
    endRegion();
  }

  void emitPairBody(const Instruction& br, const Instruction& slot) {
    const uint32_t a = br.address;
    const uint32_t ret = a + 8;
    line("{");
    switch (br.opcode) {
      case Opcode::J:
        emitSlot(slot, a);
        if (f_.contains(br.target)) {
          transferTo(br.target, a);
        } else if (const int callee = p_.functionAt(br.target); callee >= 0) {
          // A jump to another function's start runs it directly, nested to a
          // bound so that a cycle of such jumps cannot exhaust the host stack.
          callees_.insert(static_cast<size_t>(callee));
          syncOut();
          line("ctx->pc = " + hex(br.target) + ";");
          line("{");
          line("ee_gen::DirectJumpScope scope_;");
          line("if (scope_.entered) " + hostFunctionName(p_, static_cast<size_t>(callee)) + "(rdram, ctx, runtime);");
          line("}");
          line("return;");
        } else {
          exitTo(hex(br.target));
        }
        line("}");
        return;
      case Opcode::JAL:
        setGprS32(31, hex(ret));
        noteGprConstant(31, ret);
        emitSlot(slot, a);
        emitKnownCall(br.target, a, true);
        line("}");
        continueAt(ret);
        return;
      case Opcode::JALR: {
        const std::string t = temporary();
        line("const uint32_t " + t + " = " + gpr32(br.rs) + ";");
        setGprS32(br.rd, hex(ret));
        emitSlot(slot, a);
        emitCall(t, a, 3, "JALR", true);
        line("}");
        continueAt(ret);
        return;
      }
      case Opcode::JR: {
        const std::string t = temporary();
        line("const uint32_t " + t + " = " + gpr32(br.rs) + ";");
        emitSlot(slot, a);
        if (br.rs == 31) {
          exitTo(t);
          line("}");
          return;
        }
        if (auto jt = f_.jumpTables.find(a); jt != f_.jumpTables.end()) emitKnownTargets(t, a, jt->second);
        syncOut();
        line("ctx->pc = " + t + ";");
        line("if (!ee_runtime::callDispatch(runtime, rdram, ctx, " + t + ", " + hex(a) + ", 0u, 2, \"JR\")) return;");
        syncIn();
        markClean();
        line("}");
        continueAt(ret);
        return;
      }
      default:
        break;
    }
    emitBranch(br, slot);
    line("}");
    if (!endsStraightLine(br)) continueAt(ret);
  }

  void emitKnownTargets(const std::string& t, uint32_t a, const JumpTable& table) {
    bool any = false;
    for (uint32_t x : table.targets) any = any || f_.contains(x);
    if (!any) return;
    std::vector<uint32_t> inside;
    for (uint32_t x : table.targets) {
      if (f_.contains(x) && std::find(inside.begin(), inside.end(), x) == inside.end()) inside.push_back(x);
    }
    const uint32_t low = *std::min_element(inside.begin(), inside.end());
    const uint32_t words = (*std::max_element(inside.begin(), inside.end()) - low) / 4 + 1;
    const bool aligned = std::all_of(inside.begin(), inside.end(), [&](uint32_t x) { return (x - low) % 4 == 0; });
    if (!aligned || words > kLargestCaseMap) {
      line("switch (" + t + ") {");
      for (uint32_t x : inside) {
        line("case " + hex(x) + ": {");
        transferTo(x, a);
        line("}");
      }
      line("default: break;");
      line("}");
      return;
    }
    // The targets of a jump table lie sparsely in the code: a table from the
    // word offset to the host address of the target's code (as a distance
    // from the label where unknown targets go on) makes one indirect jump.
    // A misaligned offset rotates into the high bits, past the table.
    char tag[16];
    std::snprintf(tag, sizeof tag, "J_%08x_", a);
    const std::string unknown = std::string(tag) + "d";
    auto caseLabel = [&](size_t k) { return std::string(tag) + std::to_string(k); };
    std::vector<size_t> caseOf(words, inside.size());
    for (size_t k = 0; k < inside.size(); ++k) caseOf[(inside[k] - low) / 4] = k;
    std::string offsets;
    for (uint32_t w = 0; w < words; ++w) {
      if (w != 0) offsets += ",";
      offsets += caseOf[w] == inside.size()
                     ? std::string("0")
                     : "(int32_t)((char*)&&" + caseLabel(caseOf[w]) + " - (char*)&&" + unknown + ")";
    }
    const std::string map = temporary(), offset = temporary(), slot = temporary();
    line("{");
    line("static const int32_t " + map + "[" + std::to_string(words) + "] = {" + offsets + "};");
    line("const uint32_t " + offset + " = " + t + " - " + hex(low) + ";");
    line("const uint32_t " + slot + " = (" + offset + " >> 2) | (" + offset + " << 30);");
    line("goto *((char*)&&" + unknown + " + (" + slot + " < " + std::to_string(words) + "u ? " + map + "[" + slot +
         "] : 0));");
    line("}");
    for (size_t k = 0; k < inside.size(); ++k) {
      line(caseLabel(k) + ":;");
      line("{");
      transferTo(inside[k], a);
      line("}");
    }
    line(unknown + ":;");
  }

  void emitBranch(const Instruction& br, const Instruction& slot) {
    const uint32_t a = br.address;
    const bool link = isLinkingBranch(br);
    std::string cond;
    if (branchAlwaysTaken(br)) {
      cond = "true";
    } else if (branchNeverTaken(br)) {
      cond = "false";
    } else if (BranchCondition c = table_.conditionOf(br.opcode)) {
      current_ = &br;
      cond = c(*this);
    }
    if (cond.empty()) {
      // The branch itself cannot be translated: it reports itself and the
      // code goes on as if it were not taken.
      emitUntranslated(br, "no translation of the branch condition");
      if (!br.has(kFlagLikely)) emitSlot(slot, a);
      return;
    }
    auto taken = [&] {
      if (link) {
        emitKnownCall(br.target, a, cond == "true");
      } else {
        transferTo(br.target, a);
      }
    };
    if (cond == "true") {
      if (link) setGprS32(31, hex(a + 8));
      emitSlot(slot, a);
      taken();
      return;
    }
    const std::string c = temporary();
    line("const bool " + c + " = " + cond + ";");
    if (link) setGprS32(31, hex(a + 8));
    if (br.has(kFlagLikely)) {
      line("if (" + c + ") {");
      emitSlot(slot, a);
      taken();
      line("}");
    } else {
      emitSlot(slot, a);
      line("if (" + c + ") {");
      taken();
      line("}");
    }
  }

  // ---- single instructions -------------------------------------------------------
  void emitInstruction(const Instruction& in) {
    current_ = &in;
    if (!in.valid()) return emitUntranslated(in, "not an R5900 instruction");
    if (inSlot_ && (in.has(kFlagDelaySlot) || in.opcode == Opcode::ERET)) {
      return emitUntranslated(in, "a control transfer in a delay slot");
    }
    const Translator t = table_.translator(in.opcode);
    if (!t) return emitUntranslated(in, "no translation");
    std::vector<std::string> lines;
    std::vector<std::string>* saved = sink_;
    sink_ = &lines;
    const int savedIndent = indent_;
    indent_ = 1;
    const bool ok = t(*this);
    sink_ = saved;
    indent_ = savedIndent;
    if (!ok) return emitUntranslated(in, "no translation of this form");
    // A translation may declare temporaries; it gets a scope of its own so
    // that no later label lies inside it.
    const bool scoped = lines.size() > 1;
    if (scoped) line("{");
    const std::string pad(static_cast<size_t>(indent_ - 1) * 2, ' ');
    for (std::string& l : lines) {
      // Markers keep their first character; indentation goes before them.
      sink_->push_back(pad + l);
    }
    if (scoped) line("}");
  }

  void emitUntranslated(const Instruction& in, const char* why) {
    const std::string text = in.valid() ? formatInstruction(in) : ".word " + hex(in.word);
    untranslated_.push_back(CodeNote{in.address, "untranslated", text + " (" + why + ")"});
    line("{");
    beginRuntimeCall(in.address);
    line("static bool reported_ = false;");
    line("ee_gen::reportUntranslated(runtime, ctx, " + hex(in.word) + ", " + cStringLiteral(text) + ", &reported_);");
    endRuntimeCall();
    line("}");
  }

  // ---- assembly of the text ---------------------------------------------------------
  std::string finish() {
    std::string out;
    out.reserve(body_.size() * 40);
    const std::string name = hostFunctionName(p_, index_);
    // The full write-back and reload recur at every runtime call; macros keep
    // the text of large functions small.
    const bool macros = !direct_;
    out += "// " + hex(f_.start).substr(0, 10) + " .. " + hex(f_.end).substr(0, 10) + "\n";
    if (macros) {
      out += "#define EE_RELOAD " + inLinesText() + "\n";
      out += "#define EE_WRITEBACK " + outLinesText(allDirty()) + "\n";
    }
    const size_t definitionsAt = out.size();
    out += "void " + name + "(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {\n";
    out += "  (void)rdram;\n  (void)runtime;\n";
    // Counts go straight to the context there; calls take a local count of 0.
    if (direct_) out += "  uint64_t v_ = 0;\n  (void)v_;\n  uint32_t pend = 0;\n";
    if (!direct_) {
      for (size_t n = 1; n < kDirtyBits; ++n) {
        if (used_.test(n)) out += "  uint64_t " + reloadLine(n) + "\n";
      }
      if (polls_) {
        // Between write-backs the function holds the context's count in
        // `pend`, so that back edges need not read it.
        out += "  uint32_t pend = takeCycles(ctx);\n";
        out += "  uint64_t room = ee_runtime::loopRoom(runtime);\n";
      } else {
        out += "  uint32_t pend = 0;\n";
      }
    }
    // The entry switch: every inner entry; the start and unknown pcs run from
    // the first instruction.
    if (!f_.innerEntries.empty()) {
      out += "  switch (ctx->pc) {\n";
      for (uint32_t e : f_.innerEntries) {
        const std::string l = isSlot(e) ? label('S', e) : label('B', e);
        referenced_.insert(l);
        out += "    case " + hex(e) + ": goto " + l + ";\n";
      }
      out += "    default: break;\n  }\n";
    }
    // A marker's mask: a number, or "*~N" for every written register but
    // the stale ones N.
    auto maskOf = [&](const std::string& mask) {
      if (mask.rfind("*~", 0) == 0) return allDirty() & ~DirtySet(std::stoull(mask.substr(2)));
      return DirtySet(std::stoull(mask));
    };
    std::map<std::string, std::string> outLinesOf;
    auto outLines = [&](const std::string& mask) -> const std::string& {
      auto it = outLinesOf.find(mask);
      if (it != outLinesOf.end()) return it->second;
      std::string text = mask == "*~0" ? std::string("EE_WRITEBACK") : outLinesText(maskOf(mask));
      return outLinesOf.emplace(mask, std::move(text)).first->second;
    };
    std::map<std::string, std::string> callLinesOf;
    auto callLines = [&](const std::string& mask) -> const std::string& {
      auto it = callLinesOf.find(mask);
      if (it != callLinesOf.end()) return it->second;
      std::string text = registerOutText(maskOf(mask));
      if (polls_) text += std::string(text.empty() ? "" : " ") + "ee_runtime::settleLoopRoom(runtime, room);";
      return callLinesOf.emplace(mask, std::move(text)).first->second;
    };
    std::map<std::string, std::string> registerLinesOf;
    auto registerLines = [&](const std::string& mask) -> const std::string& {
      auto it = registerLinesOf.find(mask);
      if (it != registerLinesOf.end()) return it->second;
      std::string text = registerOutText(maskOf(mask));
      return registerLinesOf.emplace(mask, std::move(text)).first->second;
    };
    const std::string inLines = inLinesText().empty() ? std::string() : std::string("EE_RELOAD");
    const std::string countLines = countsInText();
    // A write-back that recurs with the same registers is spelt once, as a
    // macro: write-backs are most of the text of a function with many
    // accesses, and the text is what eegen writes and the compiler reads.
    auto isWriteBack = [](char kind) { return kind == kSyncOut || kind == kSyncRegs || kind == kSyncCall; };
    std::map<std::string, int> writeBackUses;
    for (const std::string& l : body_) {
      const size_t first = l.find_first_not_of(' ');
      if (first != std::string::npos && isWriteBack(l[first])) ++writeBackUses[l.substr(first)];
    }
    std::map<std::string, std::string> macroOf;
    std::string definitions, undefinitions;
    auto spelt = [&](const std::string& marker, const std::string& text) -> const std::string& {
      constexpr size_t kShortestShared = 48;
      if (!macros || text.size() < kShortestShared || writeBackUses[marker] < 2 || text.rfind("EE_", 0) == 0) {
        return text;
      }
      auto it = macroOf.find(marker);
      if (it == macroOf.end()) {
        const std::string macro = "EE_OUT" + std::to_string(macroOf.size());
        definitions += "#define " + macro + " " + text + "\n";
        undefinitions += "#undef " + macro + "\n";
        it = macroOf.emplace(marker, macro).first;
      }
      return it->second;
    };
    for (const std::string& l : body_) {
      const size_t first = l.find_first_not_of(' ');
      if (first != std::string::npos && l[first] == kLabel) {
        const std::string name = l.substr(first + 1);
        if (referenced_.count(name)) out += name + ":;\n";
        continue;
      }
      if (first != std::string::npos && (l[first] == kSyncOut || l[first] == kSyncIn || l[first] == kSyncRegs ||
                                         l[first] == kSyncCall || l[first] == kSyncInCounts)) {
        const std::string& expanded = l[first] == kSyncOut      ? outLines(l.substr(first + 1))
                                      : l[first] == kSyncRegs   ? registerLines(l.substr(first + 1))
                                      : l[first] == kSyncCall   ? callLines(l.substr(first + 1))
                                      : l[first] == kSyncInCounts ? countLines
                                                                  : inLines;
        const std::string& text = isWriteBack(l[first]) ? spelt(l.substr(first), expanded) : expanded;
        if (!text.empty()) out += l.substr(0, first) + text + (text.back() == ';' ? "\n" : ";\n");
        continue;
      }
      out += l;
      out += '\n';
    }
    out += "}\n";
    if (macros) out += "#undef EE_RELOAD\n#undef EE_WRITEBACK\n" + undefinitions;
    out.insert(definitionsAt, definitions);
    return out;
  }

  DirtySet allDirty() const { return written_; }

  std::string registerOutText(const DirtySet& dirty) const {
    std::string text;
    for (size_t n = 1; n < kDirtyBits; ++n) {
      if (dirty.test(n) && written_.test(n)) text += contextWrite(n, localName(n)) + " ";
    }
    if (!text.empty()) text.pop_back();
    return text;
  }

  std::string outLinesText(const std::bitset<kDirtyBits>& dirty) const {
    std::string text = registerOutText(dirty);
    if (!text.empty()) text += ' ';
    text += "ctx->pendingInstructions += pend; pend = 0;";
    // Charges held since the last write-back reach the runtime with the count.
    if (polls_) text += " ee_runtime::settleLoopRoom(runtime, room);";
    return text;
  }

  // What a call leaves to be read back at once: the count and the room.
  std::string countsInText() const {
    std::string text;
    if (polls_) text += "pend = takeCycles(ctx); room = ee_runtime::loopRoom(runtime); ";
    if (!text.empty()) text.pop_back();
    return text;
  }

  std::string inLinesText() const {
    std::string text;
    for (size_t n = 1; n < kDirtyBits; ++n) {
      if (used_.test(n)) text += reloadLine(n) + " ";
    }
    text += countsInText();
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  const GuestProgram& p_;
  const GuestFunction& f_;
  size_t index_;
  const TranslatorTable& table_;
  bool direct_;
  // A loop back edge was emitted: the function holds inline charges locally.
  bool polls_ = false;

  std::vector<Position> positions_;
  std::unordered_map<uint32_t, uint32_t> slotOf_;  // slot address -> its branch
  std::set<uint32_t> slotEntries_;
  std::vector<std::vector<size_t>> blocks_;
  std::vector<uint32_t> counts_;
  std::unordered_map<uint32_t, size_t> blockOfPair_;
  bool fallsOffEnd_ = true;

  std::vector<std::string> body_;
  std::vector<std::string>* sink_ = &body_;
  int indent_ = 1;
  const Instruction* current_ = nullptr;
  bool inSlot_ = false;
  uint32_t slotBranch_ = 0;
  bool exited_ = false;
  std::map<unsigned, uint32_t> constants_;
  DirtySet used_, written_;
  // What may differ from the context at the current point of the text.
  DirtySet dirty_;
  bool dirtyAll_ = false;
  // Registers whose locals may not hold their value.
  DirtySet stale_;
  bool lazy_;
  const LabelStates* entry_;
  LabelStates edges_;
  // The pair or instruction being emitted: its text, the stale registers it
  // touched (read back before it) and those a call inside it made stale.
  int regionDepth_ = 0;
  DirtySet regionTouched_;
  DirtySet staleInRegion_;
  std::vector<std::string> regionLines_;
  std::vector<std::string>* regionSink_ = nullptr;
  std::set<uint32_t> gotoTargets_;
  std::set<uint32_t> loopHeadsWithCalls_;
  // [head, end of the back edge's pair) of each such loop.
  std::vector<std::pair<uint32_t, uint32_t>> loopsWithCalls_;
  int temporaries_ = 0;
  std::set<std::string> referenced_;
  std::set<size_t> callees_;
  std::vector<CodeNote> untranslated_;
  std::vector<CodeNote> notes_;
  DirtySet multiplyInContext_, multiplyRead_, multiplyWritten_;
};

}  // namespace

// Registers a function keeps in locals are written back only where they may
// differ from the context, and read back after a call only where the code
// next touches them. What may be dirty or stale at a label depends on the
// edges into it, loops included, so emission runs from "nothing dirty or
// stale at any label" until the states the edges leave equal the states
// assumed: the least fixed point, in as many runs as loops nest. Past the
// bound every jumped-to label takes everything as dirty and registers are
// read back right after every call, which is always safe. The multiply
// results that a run finds written but never read go to the context in the
// next; whether one is read does not depend on where it is kept.
EmittedFunction emitFunction(const GuestProgram& program, size_t functionIndex, const TranslatorTable& table) {
  constexpr int kStateRuns = 8;
  if (isHugeFunction(program, program.functions[functionIndex])) {
    return Emitter(program, functionIndex, table, nullptr, {}).run();
  }
  LabelStates assumed;
  DirtySet inContext;
  for (int run = 0; run < kStateRuns; ++run) {
    Emitter e(program, functionIndex, table, &assumed, inContext);
    EmittedFunction out = e.run();
    if (e.labelStates() == assumed && e.unreadMultiplyResults() == inContext) return out;
    assumed = e.labelStates();
    inContext = e.unreadMultiplyResults();
  }
  return Emitter(program, functionIndex, table, nullptr, inContext).run();
}

}  // namespace eegen
