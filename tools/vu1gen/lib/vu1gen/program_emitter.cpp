/*
 * Turns a decoded code image into the C++ text of one function that does what the VU1 program
 * does, cycle counts included. Emitter first scans the whole image for facts that shape the text,
 * then writes every range pair by pair into a body. Names are recorded as the body uses them, so
 * the head that declares them and the exits that store them are written last. In the generated
 * function, cyc carries the time from pair to pair, dispatch enters at any entry, ended finishes a
 * run, and bail hands the unfinished state to the interpreter.
 */
#include "vu1gen/program_emitter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <set>
#include <sstream>

#include "vu_efu.h"
#include "vu_float.h"

namespace vu1gen {

namespace {

constexpr const char* kLaneLetters = "xyzw";

// Bare digits, so that one form serves labels such as L0010 and, with 0x put in front by the
// caller, constants.
std::string hex4(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

std::string hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08xu", v);
  return text;
}

std::string label(uint32_t pc) { return "L" + hex4(pc); }

const char* stopText(StopReason r) {
  switch (r) {
    case StopReason::Illegal: return "an illegal instruction: the interpreter reports it";
    case StopReason::DelaySlotOutside: return "its delay slot is not translated";
    case StopReason::BranchInDelaySlot: return "a branch in its delay slot";
    case StopReason::EBitInDelaySlot: return "an E bit in its delay slot";
    case StopReason::BadDelaySlot: return "its delay slot stops";
    case StopReason::None: break;
  }
  return "";
}

// Operand forms and kinds of the flag-setting and moving upper operations,
// as the interpreter's first table has them.
enum class Kind { Add, Sub, Mul, Madd, Msub, Max, Mini, Opmsub, Opmula };
enum class Form { Broadcast, Q, I, Full };
struct UpperForm {
  Kind kind;
  Form form;
};

// Below 28 the opcodes come in groups of four, one for each broadcast lane: 9 / 4 = 2 picks Madd,
// and the caller takes lane 9 & 3 = 1, which is y. The accumulator forms share this table through
// isAccumulatorArithmetic. The default stands for 47 alone, since no caller passes a larger value.
UpperForm firstTable(uint32_t opcode) {
  if (opcode < 28) {
    static const Kind kinds[7] = {Kind::Add, Kind::Sub, Kind::Madd, Kind::Msub, Kind::Max, Kind::Mini, Kind::Mul};
    return {kinds[opcode / 4], Form::Broadcast};
  }
  switch (opcode) {
    case 28: return {Kind::Mul, Form::Q};
    case 29: return {Kind::Max, Form::I};
    case 30: return {Kind::Mul, Form::I};
    case 31: return {Kind::Mini, Form::I};
    case 32: return {Kind::Add, Form::Q};
    case 33: return {Kind::Madd, Form::Q};
    case 34: return {Kind::Add, Form::I};
    case 35: return {Kind::Madd, Form::I};
    case 36: return {Kind::Sub, Form::Q};
    case 37: return {Kind::Msub, Form::Q};
    case 38: return {Kind::Sub, Form::I};
    case 39: return {Kind::Msub, Form::I};
    case 40: return {Kind::Add, Form::Full};
    case 41: return {Kind::Madd, Form::Full};
    case 42: return {Kind::Mul, Form::Full};
    case 43: return {Kind::Max, Form::Full};
    case 44: return {Kind::Sub, Form::Full};
    case 45: return {Kind::Msub, Form::Full};
    case 46: return {Kind::Opmsub, Form::Full};
    default: return {Kind::Mini, Form::Full};
  }
}

bool isAccumulatorArithmetic(uint32_t index) {
  // These indexes of the second table mean the same operation as in firstTable but write the
  // accumulator. The conversions, ABS and CLIP lie in the gaps (16 to 23, 29, 31) and go to
  // emitUpperSecondTable; 46 is OPMULA and is caught before this test.
  return index <= 15 || (index >= 24 && index <= 28) || index == 30 || (index >= 32 && index <= 42) ||
         index == 44 || index == 45;
}

// Holds the image by reference, so the image must outlive it. The name sets, shadow lanes and flag
// mark only grow, so one Emitter serves one program.
class Emitter {
 public:
  Emitter(const CodeImage& image, const std::string& name) : image_(image), name_(name) {}

  std::string run() {
    // These three scans must come before the first emitPair: visibleSource and emitShadowUpdate
    // depend on the shadow lanes, pushFlag on flagsRead_, and emitIssue on the bounds. A pair
    // emitted earlier would lack checks it needs.
    findUndeclaredReads();
    findFlagReads();
    boundOutstandingWrites();
    std::ostringstream body;
    for (const CodeRange& r : image_.ranges()) {
      startBlock();
      for (uint32_t pc = r.start; pc < r.end; pc += 8) {
        emitPair(body, pc);
        emitAfterDelaySlot(body, pc);
      }
      // Reached by running off the end of the range. The mask turns an end of 0x4000 into 0, so
      // the program wraps to the start as the address does; an address that is no entry leads from
      // dispatch to bail.
      body << "  pc = 0x" << hex4(r.end & kPcMask) << "u;\n  goto dispatch;\n";
    }
    std::ostringstream out;
    emitHead(out);
    out << body.str();
    emitExits(out);
    return out.str();
  }

 private:
  // ---- names ----
  std::string vf(uint32_t reg) {
    // Asking for a name also records it, and emitHead declares just the recorded ones. Any text
    // that mentions a register must therefore get its name here. Register 0 is the constant v0 and
    // is not recorded, so it is not loaded from the state.
    if (reg == 0) return "v0";
    vfUsed_.insert(reg);
    return "v" + std::to_string(reg);
  }
  std::string vi(uint32_t reg) {
    if (reg == 0) return "0";
    viUsed_.insert(reg);
    return "i" + std::to_string(reg);
  }
  std::string vfReady(uint32_t reg, int lane) {
    // emitExits takes these names apart again: rv12z is read as a vf name by its second letter,
    // register 12 by the digits and lane 2 by the last letter. A change of the format has to be
    // made in both places.
    const std::string n = "rv" + std::to_string(reg) + kLaneLetters[lane];
    readyUsed_.insert(n);
    return n;
  }
  std::string viReady(uint32_t reg) {
    const std::string n = "ri" + std::to_string(reg);
    readyUsed_.insert(n);
    return n;
  }
  std::string accReady(int lane) {
    const std::string n = std::string("ra") + kLaneLetters[lane];
    readyUsed_.insert(n);
    return n;
  }
  // A branch's integer operand, through the branch backup of the pair before.
  std::string branchOperand(uint32_t reg) {
    // bbReg is 0 when the pair before left no backup. Comparing register 0 with it would then
    // match and give a stale bbOld, so register 0 is written as a plain zero. For others, a match
    // means the branch must see the value from before that write.
    if (reg == 0) return "0u";
    return "(bbReg == " + std::to_string(reg) + "u ? vu1n::u16(bbOld) : vu1n::u16(" + vi(reg) + "))";
  }

  // ---- the function around the pairs ----
  void emitHead(std::ostringstream& out) {
    out << "// vu1gen: native VU1 program " << name_ << ", image " << hashText() << ".\n"
        << "// Ranges:";
    for (const CodeRange& r : image_.ranges()) out << " [0x" << hex4(r.start) << ", 0x" << hex4(r.end) << ")";
    out << "; entries:";
    for (uint32_t e : image_.entries()) out << " 0x" << hex4(e);
    out << ".\n#include \"native_vu1_codegen.h\"\n\n"
        << "int32_t VU1GEN_PROGRAM(Vu1State* s, uint8_t* data, uint32_t startPc, const KickSink* sink) {\n"
        << "  switch (startPc) {\n";
    // The entries fall through to the break. Any other start address returns 0 before registers
    // are loaded or anything is changed; the other results are 1 for a finished run and 2 for a
    // handover.
    for (uint32_t e : image_.entries()) out << "    case 0x" << hex4(e) << "u:\n";
    out << "      break;\n    default:\n      return 0;\n  }\n"
        << "  const vu1n::RoundTowardZero roundTowardZero;\n"
        << "  const __m128 v0 = vu1n::vf0();\n";
    for (uint32_t r : vfUsed_) out << "  __m128 v" << r << " = vu1n::load(s->vf[" << r << "]);\n";
    for (uint32_t r : viUsed_) out << "  int32_t i" << r << " = s->vi[" << r << "];\n";
    for (uint32_t r = 1; r < 32; ++r) {
      // Every earlier write counts as landed at the start of a run, so the shadow begins equal to
      // the register. The register must be among the used ones, or the v it copies would not be
      // declared.
      if (shadowLanes_[r] != 0 && vfUsed_.count(r)) out << "  __m128 sv" << r << " = v" << r << ";\n";
    }
    for (uint32_t r : vfUsed_) out << "  __m128 c" << r << " = vu1n::clamp(v" << r << ");\n";
    out << "  __m128 acc = vu1n::load(s->acc);\n"
        << "  __m128 cacc = vu1n::clamp(acc);\n"
        << "  float Q = s->Q, P = s->P, I = s->I;\n"
        << "  uint32_t R = s->R;\n"
        << "  vu1n::Flags fl{s->MAC, s->clip, s->status};\n"
        << "  uint32_t pendingClip = s->clip & 0xFFFFFFu;\n"
        << "  FlagQueue fq;\n  fq.head = fq.tail = 0;\n"
        << "  vu1n::PendingQ q{false, 0, 0, 0.0f};\n"
        << "  EfuQueue pq;\n  pq.count = 0;\n"
        << "  vu1n::PendingKick kick;\n  kick.pending = false;\n  kick.logged = 0;\n"
        << "  uint64_t cyc = 0, branches = 0, efuBusy = 0, kickBusy = 0;\n"
        << "  uint32_t bbReg = 0, brTarget = 0, pc = startPc;\n"
        << "  uint32_t lastTarget = s->branchTarget;  // the interpreter keeps the last jump's target\n"
        << "  int32_t bbOld = 0, result = 0;\n"
        << "  bool brTaken = false, eTail = false;\n";
    // Cycle counting starts at 0 in each run, so a ready cycle of 0 means the register can be read
    // at once.
    for (const std::string& r : readyUsed_) out << "  uint64_t " << r << " = 0;\n";
    out << "  const Vu1WriteTrace trace = VU1GEN_TRACED ? vu1WriteTraceHook.load(std::memory_order_relaxed) : nullptr;\n"
        << "dispatch:\n  switch (pc) {\n";
    for (uint32_t e : image_.entries()) out << "    case 0x" << hex4(e) << "u: goto " << label(e) << ";\n";
    out << "    default: goto bail;\n  }\n";
  }

  void emitExits(std::ostringstream& out) {
    // The two ways out differ in the time they settle to. An ended run passes kNever, so no queued
    // result is left waiting. A bail passes cyc, so only what is due by then takes effect, and the
    // rest is copied into the handover with its ready cycles for the interpreter to finish.
    out << "ended:\n"
        << "  vu1n::settleQ(q, fq, fl, Q, vu1n::kNever);\n"
        << "  vu1n::drainFlags(fq, fl, vu1n::kNever);\n"
        << "  vu1n::settleP(pq, P, vu1n::kNever);\n"
        << "  vu1n::sendKick(kick, sink, data);\n"
        << "  result = 1;\n  goto leave;\n"
        << "bail:\n"
        << "  vu1n::settleQ(q, fq, fl, Q, cyc);\n"
        << "  vu1n::drainFlags(fq, fl, cyc);\n"
        << "  vu1n::settleP(pq, P, cyc);\n"
        << "  vu1n::sendKick(kick, sink, data);\n"
        << "  {\n"
        << "    NativeVu1Handover& h = nativeVu1ThreadState().handover;\n"
        << "    std::memset(&h, 0, sizeof h);\n"
        << "    h.cycle = cyc;\n";
    for (const std::string& r : readyUsed_) {
      if (r[1] == 'v') {
        const std::string reg = r.substr(2, r.size() - 3);
        const int lane = static_cast<int>(std::string(kLaneLetters).find(r.back()));
        out << "    h.vfReady[" << reg << "][" << lane << "] = " << r << ";\n";
      } else if (r[1] == 'i') {
        out << "    h.viReady[" << r.substr(2) << "] = " << r << ";\n";
      } else {
        out << "    h.accReady[" << std::string(kLaneLetters).find(r.back()) << "] = " << r << ";\n";
      }
    }
    // Head and tail are running counters and only the remainder is a slot number, so the loop also
    // holds when the entries wrap round the end of the queue. They are copied oldest first, which
    // keeps the order of updates.
    out << "    for (uint32_t n = fq.head; n != fq.tail; ++n) {\n"
        << "      const uint32_t i = n % FlagQueue::kSize;\n"
        << "      h.flagReady[h.flagCount] = fq.ready[i];\n"
        << "      h.flagValue[h.flagCount] = fq.value[i];\n"
        << "      h.flagKind[h.flagCount] = fq.kind[i];\n"
        << "      ++h.flagCount;\n"
        << "    }\n"
        << "    h.pendingClip = pendingClip;\n"
        << "    h.qPending = q.pending;\n    h.qFlags = q.flags;\n    h.qReady = q.ready;\n    h.qValue = q.value;\n"
        << "    h.efuCount = pq.count;\n"
        << "    for (uint32_t n = 0; n < pq.count; ++n) {\n"
        << "      h.efuReady[n] = pq.ready[n];\n      h.efuValue[n] = pq.value[n];\n    }\n"
        << "    h.efuBusyUntil = efuBusy;\n    h.kickBusyUntil = kickBusy;\n"
        << "    h.branchBackupReg = static_cast<uint8_t>(bbReg);\n    h.branchBackupValue = bbOld;\n"
        << "    h.valid = 1;\n"
        << "  }\n"
        << "  result = 2;\n"
        << "leave:\n";
    // Only registers that some pair writes go back to the state; the others still have their
    // loaded value there. Both ways out pass here, so a new kind of write must be recorded in
    // these sets too.
    for (uint32_t r : vfWritten_) out << "  vu1n::store(s->vf[" << r << "], v" << r << ");\n";
    for (uint32_t r : viWritten_) out << "  s->vi[" << r << "] = i" << r << ";\n";
    out << "  vu1n::store(s->acc, acc);\n"
        << "  vu1n::store(s->vf[0], v0);\n"
        << "  s->vi[0] = 0;\n"
        << "  s->Q = Q;\n  s->P = P;\n  s->I = I;\n  s->R = R;\n"
        << "  s->MAC = fl.mac;\n  s->clip = fl.clip;\n  s->status = fl.status;\n"
        << "  s->TPC = pc & 0x3FFFu;\n"
        << "  s->branchTarget = lastTarget;\n"
        << "  return result;\n}\n";
  }

  std::string hashText() const {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(image_.hash()));
    return text;
  }

  // ---- one pair ----
  void emitPair(std::ostringstream& out, uint32_t pc) {
    const PairInfo& info = image_.pairAt(pc);
    const VuDecodedPair& p = info.pair;
    if (info.label) {
      // A label can be reached from elsewhere, so what was known about clamped lanes on the path
      // above no longer holds.
      out << label(pc) << ":\n";
      startBlock();
    }
    out << "  {  // " << hex4(pc) << ": upper " << hex8(p.upper) << " lower " << hex8(p.lower) << "\n";
    if (info.stop != StopReason::None) {
      // The bail comes before any effect of the pair, with pc at the pair itself, so the
      // interpreter executes it whole.
      out << "    pc = 0x" << hex4(pc) << "u;  // stops: " << stopText(info.stop) << "\n    goto bail;\n  }\n";
      return;
    }
    emitStopChecks(out, pc, p);
    currentPc_ = pc;
    out << "    uint64_t t = cyc;\n";
    emitIssue(out, p);
    // The halves are written to separate buffers and leave their results in temporaries (uw, ua,
    // lw, lvi). Registers change only in emitCommit, so both halves read the values from before
    // the pair, even when one writes what the other reads.
    PairCode code;
    emitUpper(code, pc, p);
    if (p.iBit) {
      code.lower << "    I = vuFloat(" << hex8(vuClampBits(p.lower)) << ");\n";
    } else {
      emitLower(code, pc, p);
    }
    out << code.upper.str() << code.lower.str();
    emitCommit(out, pc, p, code);
    // The next pair issues at least one cycle later; t already includes the stalls of this one.
    // Issued at 12 after a wait from 10, the pair leaves cyc at 13.
    out << "    cyc = t + 1;\n";
    if (p.eBit) out << "    eTail = true;\n";
    out << "  }\n";
  }

  // An enabled D or T bit, here or (for a branch or E bit) in the delay
  // slot, and the branch limit: the interpreter takes over before the pair.
  void emitStopChecks(std::ostringstream& out, uint32_t pc, const VuDecodedPair& p) {
    std::vector<std::string> conditions;
    auto addBits = [&](const VuDecodedPair& q) {
      if (q.dBit) conditions.push_back("s->dEnable");
      if (q.tBit) conditions.push_back("s->tEnable");
    };
    addBits(p);
    // The delay slot's bits are tested before the branch, because a bail between the two would
    // lose the pending jump: the handover has no place for brTaken or eTail.
    if ((p.eBit || CodeImage::isBranch(p)) && image_.translated(pc + 8)) addBits(image_.pairAt(pc + 8).pair);
    if (!conditions.empty()) {
      out << "    if (";
      for (size_t i = 0; i < conditions.size(); ++i) out << (i ? " || " : "") << conditions[i];
      out << ") {\n      pc = 0x" << hex4(pc) << "u;\n      goto bail;\n    }\n";
    }
    if (CodeImage::isBranch(p)) {
      // Tested before the count goes up and before the pair has any effect, so a bail leaves the
      // branch undone for the interpreter. The limit also keeps a loop that never ends from
      // holding the native code forever.
      out << "    if (branches == vu1n::kBranchLimit) {\n      pc = 0x" << hex4(pc)
          << "u;\n      goto bail;\n    }\n    ++branches;\n";
    }
  }

  // The issue cycle: the ready cycles of what both halves read, the FDIV,
  // EFU and XGKICK units.
  void emitIssue(std::ostringstream& out, const VuDecodedPair& p) {
    // A set, so a lane read by both halves is checked once. Each check moves t forward to the
    // ready cycle if that is later: with t at 10 and rv3x at 12 the pair issues at 12. Reads that
    // outstanding() rules out get no check, which is where most of the saving comes from.
    std::set<std::string> reads;
    for (const VuDecodedOp* op : {&p.upperOp, &p.lowerOp}) {
      for (uint8_t i = 0; i < op->vfReadCount; ++i) {
        const VuVfAccess& r = op->vfRead[i];
        if (r.reg == 0) continue;
        for (int lane = 0; lane < 4; ++lane) {
          if ((r.mask & vuLaneBit(lane)) && outstanding(currentPc_, vfLane(r.reg, lane))) {
            reads.insert(vfReady(r.reg, lane));
          }
        }
      }
      // Bit n stands for vi n; the mask drops vi0, which cannot be awaited. Each round takes the
      // lowest bit and clears it, so 0x000A gives registers 1 and 3.
      for (uint32_t bits = op->viRead & 0xFFFEu; bits; bits &= bits - 1) {
        const uint32_t reg = static_cast<uint32_t>(std::countr_zero(bits));
        if (outstanding(currentPc_, viLane(reg))) reads.insert(viReady(reg));
      }
      for (int lane = 0; lane < 4; ++lane) {
        if ((op->accRead & vuLaneBit(lane)) && outstanding(currentPc_, accLane(lane))) reads.insert(accReady(lane));
      }
    }
    for (const std::string& r : reads) out << "    t = vu1n::later(t, " << r << ");\n";
    const VuDecodedOp& lower = p.lowerOp;
    // A new divide waits for the one in flight, since q holds a single pending result. The EFU and
    // the kick keep only a busy-until cycle, which their own operations set in emitLower.
    if (lower.unitClass == VuUnitClass::Fdiv) out << "    if (q.pending) t = vu1n::later(t, q.ready);\n";
    if (lower.unitClass == VuUnitClass::Efu) out << "    t = vu1n::later(t, efuBusy);\n";
    if (lower.waitP) out << "    t = vu1n::later(t, vu1n::pReadyAll(pq));\n";
    if (lower.unitClass == VuUnitClass::Xgkick) out << "    t = vu1n::later(t, kickBusy);\n";
  }

  // What emitUpper and emitLower leave for emitCommit. A temporary is declared in the generated
  // block only when its flag is set, so emitCommit must test the flag before it names one.
  struct PairCode {
    std::ostringstream upper;
    std::ostringstream lower;
    bool upperClamped = false;  // the upper's written lanes hold values clamping keeps
    uint8_t lowerClamped = 0;   // lanes of the lower's register it leaves clamped
    bool upperVector = false;  // uw holds the upper's register
    bool upperAcc = false;     // ua holds the accumulator
    bool lowerVector = false;  // lw holds the lower's register
    bool lowerInteger = false; // lvi holds the lower's integer result
  };

  // A register as an upper operation's operand: clamped, unless every lane
  // is known to hold a value that clamping leaves as it is.
  // The clamped copy cN follows every write of vN (the compiler drops the
  // copies nothing reads).
  std::string clamped(uint32_t reg) {
    if (reg == 0 || clampedLanes_[reg] == 15) return vf(reg);
    // Called only to record the register: emitHead declares both v and c from that set.
    vf(reg);
    return "c" + std::to_string(reg);
  }
  std::string clampedAcc() const { return accClamped_ == 15 ? "acc" : "cacc"; }

  std::string operandB(Form form, uint32_t ft, uint32_t bc) {
    switch (form) {
      case Form::Broadcast: return "vu1n::broadcast<" + std::to_string(bc) + ">(" + clamped(ft) + ")";
      case Form::Q: return "_mm_set1_ps(vu1n::clampScalar(Q))";
      case Form::I: return "_mm_set1_ps(vu1n::clampScalar(I))";
      case Form::Full: break;
    }
    return clamped(ft);
  }

  void emitUpper(PairCode& code, uint32_t pc, const VuDecodedPair& p) {
    (void)pc;
    const uint32_t word = p.upper;
    const uint32_t opcode = word & 63;
    const uint32_t dest = (word >> 21) & 15;
    const uint32_t ft = (word >> 16) & 31;
    const uint32_t fs = (word >> 11) & 31;
    const uint32_t fd = (word >> 6) & 31;
    const uint32_t bc = word & 3;
    std::ostringstream& o = code.upper;
    // FSSET and FCSET in the lower half take precedence over the flag update of the upper half in
    // the same pair. An FSSET reduces the upper's update to MAC alone; an FCSET drops a CLIP
    // altogether.
    const bool lowerFsset = !p.iBit && (p.lower >> 25) == 0x15;
    const bool lowerFcset = !p.iBit && (p.lower >> 25) == 0x11;

    UpperForm form{};
    bool toAcc = false;
    if (opcode < 48) {
      form = firstTable(opcode);
    } else if (opcode >= 60) {
      // Opcodes 60 to 63 lead to the second table, indexed by bits 6 to 10 and the low two bits.
      // Opcode 62 with 11 in that field gives 11 * 4 + 2 = 46, which is OPMULA.
      const uint32_t index = ((word >> 6) & 31) * 4 + (word & 3);
      if (index == 46) {
        form = {Kind::Opmula, Form::Full};
        toAcc = true;
      } else if (isAccumulatorArithmetic(index)) {
        form = firstTable(index);
        toAcc = true;
      } else {
        emitUpperSecondTable(code, index, dest, ft, fs, lowerFcset);
        return;
      }
    } else {
      return;  // illegal: the pair stops before it
    }
    if (dest == 0) return;  // no lane written, no flags
    const std::string d = std::to_string(dest);
    const bool outer = form.kind == Kind::Opmsub || form.kind == Kind::Opmula;
    // For the outer products fs may still be in flight in lanes nobody waited for. When
    // visibleSource has built fsv, that is clamped on the spot, as the copy cN belongs to the
    // newest write. The call writes its lines into the text at once, so it must come before the
    // operation.
    const std::string source = outer ? visibleSource(o, fs, dest) : vf(fs);
    const std::string a = outer ? "vu1n::outerLeft(" + (source == "fsv" ? "vu1n::clamp(fsv)" : clamped(fs)) + ")"
                                : clamped(fs);
    const std::string b = outer ? "vu1n::outerRight(" + clamped(ft) + ")" : operandB(form.form, ft, bc);
    // The operand text in b is already built but not yet written, so in the generated code Q is
    // settled to t before it is read.
    if (form.form == Form::Q) o << "    vu1n::settleQ(q, fq, fl, Q, t);\n";
    const std::string target = toAcc ? "acc" : vf(fd);
    const std::string merged = toAcc ? "ua" : "uw";
    auto assign = [&](const std::string& value) {
      // A write to vf0 is dropped, but the operation is still emitted and its flags are pushed,
      // since a program may run it for the flags alone.
      if (!toAcc && fd == 0) return;
      o << "    const __m128 " << merged << " = vu1n::merge<" << d << ">(" << target << ", " << value << ");\n";
      (toAcc ? code.upperAcc : code.upperVector) = true;
    };
    code.upperClamped = true;
    if (form.kind == Kind::Max || form.kind == Kind::Mini) {
      assign(std::string(form.kind == Kind::Max ? "vu1n::opMax(" : "vu1n::opMini(") + a + ", " + b + ")");
      // Maximum and minimum leave the flags alone, so they return before the push below.
      return;
    }
    std::string call;
    const std::string accOperand = clampedAcc();
    switch (form.kind) {
      case Kind::Add: call = "vu1n::opAdd<" + d + ">(" + a + ", " + b + ")"; break;
      case Kind::Sub: call = "vu1n::opSub<" + d + ">(" + a + ", " + b + ")"; break;
      case Kind::Mul: call = "vu1n::opMul<" + d + ">(" + a + ", " + b + ")"; break;
      case Kind::Madd: call = "vu1n::opMadd<" + d + ">(" + a + ", " + b + ", " + accOperand + ")"; break;
      case Kind::Msub: call = "vu1n::opMsub<" + d + ">(" + a + ", " + b + ", " + accOperand + ")"; break;
      case Kind::Opmsub: call = "vu1n::opOpmsub<" + d + ">(" + a + ", " + b + ", " + accOperand + ")"; break;
      case Kind::Opmula: call = "vu1n::opOpmula<" + d + ">(" + a + ", " + b + ")"; break;
      default: break;
    }
    o << "    const vu1n::Result ur = " << call << ";\n";
    assign("ur.lanes");
    o << "    " << pushFlag(lowerFsset ? "kNativeFlagMacOnly" : "kNativeFlagMacStatus", "vu1n::macStatusValue(ur)")
      << "\n";
  }

  void emitUpperSecondTable(PairCode& code, uint32_t index, uint32_t dest, uint32_t ft, uint32_t fs, bool lowerFcset) {
    std::ostringstream& o = code.upper;
    const std::string d = std::to_string(dest);
    // In this table the destination is ft, not fd as in the first. With ft 0 or an empty mask
    // nothing is emitted.
    auto assign = [&](const std::string& value) {
      if (ft == 0 || dest == 0) return;
      o << "    const __m128 uw = vu1n::merge<" << d << ">(" << vf(ft) << ", " << value << ");\n";
      code.upperVector = true;
    };
    // The four forms stand for 0, 4, 12 and 15 fraction bits. Index 18 scales by 1/4096, so the
    // integer 4096 becomes 1.0; index 21 scales by 16, so 1.5 becomes 24.
    static const char* kItofScales[4] = {"1.0f", "0.0625f", "0.000244140625f", "0.000030517578125f"};
    static const char* kFtoiScales[4] = {"1.0f", "16.0f", "4096.0f", "32768.0f"};
    if (index >= 16 && index <= 19) {
      code.upperClamped = true;
      assign("vu1n::opItof(" + vf(fs) + ", " + kItofScales[index - 16] + ")");
    } else if (index >= 20 && index <= 23) {
      // upperClamped stays false here: the result is an integer, whose bits need not form a float
      // that clamping keeps. A later arithmetic read must go through the clamped copy.
      assign("vu1n::opFtoi(" + vf(fs) + ", " + kFtoiScales[index - 20] + ")");
    } else if (index == 29) {
      code.upperClamped = true;
      assign("vu1n::opAbs(" + vf(fs) + ")");
    } else if (index == 31) {
      // FCSET in the same pair replaces the judgement's clip update.
      if (lowerFcset) return;
      // Each CLIP shifts in 6 new bits, so 24 bits keep the last four judgements. The shift works
      // on pendingClip rather than fl.clip, because fl.clip may lag behind the queue: two CLIPs
      // close together would otherwise both build on the same old value.
      o << "    pendingClip = ((pendingClip << 6) & 0xFFFFFFu) | vu1n::opClip(" << vf(fs) << ", " << vf(ft) << ");\n"
        << "    " << pushFlag("kNativeFlagClip", "pendingClip") << "\n";
    }
  }

  void emitLower(PairCode& code, uint32_t pc, const VuDecodedPair& p) {
    const uint32_t w = p.lower;
    // Neither word has an effect. The second decodes to the move at index 0x30 below with an empty
    // mask and register 0 on both sides.
    if (w == 0 || w == 0x8000033Cu) return;
    std::ostringstream& o = code.lower;
    const uint32_t is = (w >> 11) & 15, it = (w >> 16) & 15, id = (w >> 6) & 15;
    const uint32_t fs = (w >> 11) & 31, ft = (w >> 16) & 31;
    const uint32_t dest = (w >> 21) & 15;
    const uint32_t fsf = (w >> 21) & 3, ftf = (w >> 23) & 3;
    // Shifting left first drops the upper bits and the arithmetic shift back extends the sign:
    // imm11 runs from -1024 to 1023, and imm5, from bits 6 to 10, from -16 to 15. imm15 and imm12
    // are unsigned and take their high bits from the dest field, which those instructions do not
    // use as a mask.
    const int32_t imm11 = static_cast<int32_t>(w << 21) >> 21;
    const uint32_t imm15 = (((w >> 21) & 15) << 11) | (w & 0x7FF);
    const uint32_t imm12 = (((w >> 21) & 1) << 11) | (w & 0x7FF);
    const uint32_t imm24 = w & 0xFFFFFF;
    const int32_t imm5 = static_cast<int32_t>(w << 21) >> 27;
    const std::string d = std::to_string(dest);
    // Taken from the decoder. Without a register to write, vector and integer emit nothing, while
    // side effects a case writes to the text itself still happen.
    const bool vfOut = p.lowerOp.vfWrite.mask != 0;
    const bool viOut = (p.lowerOp.viWrite & 0xFFFEu) != 0;
    auto vector = [&](const std::string& value) {
      if (!vfOut) return;
      o << "    const __m128 lw = vu1n::merge<" << d << ">(" << vf(ft) << ", " << value << ");\n";
      code.lowerVector = true;
    };
    auto integer = [&](const std::string& value) {
      if (!viOut) return;
      o << "    const int32_t lvi = " << value << ";\n";
      code.lowerInteger = true;
    };
    auto offset = [&](uint32_t base) { return std::to_string(imm11) + " + " + vi(base); };
    auto drain = [&] { o << "    vu1n::drainFlags(fq, fl, t);\n"; };
    // A status read settles Q before it drains the queue, because a finished divide brings status
    // flags of its own. MAC and clip reads need only the drain.
    auto settleStatus = [&] { o << "    vu1n::settleQ(q, fq, fl, Q, t);\n    vu1n::drainFlags(fq, fl, t);\n"; };
    auto branch = [&](const std::string& condition, const std::string& target) {
      o << "    brTaken = " << condition << ";\n    brTarget = " << target << ";\n";
    };
    const std::string relative = "0x" + hex4(CodeImage::relativeTarget(pc, w)) + "u";
    // The return address is kept as a pair number, past the branch and its delay slot: at pc 0x10
    // it is 0x20 / 8 = 4. A register jump multiplies by 8 again and gets 0x20.
    const std::string link = "vu1n::sx16(" + std::to_string((pc + 16) / 8) + "u)";

    switch (w >> 25) {
      case 0x00: vector("vu1n::loadQuad(data, " + offset(is) + ")"); return;
      case 0x01:
        o << "    vu1n::storeQuad<" << d << ">(kick, sink, data, " << offset(it) << ", " << vf(fs) << ", t);\n";
        return;
      case 0x04: integer("vu1n::loadInteger<" + d + ">(data, " + offset(is) + ")"); return;
      case 0x05:
        o << "    vu1n::storeInteger<" << d << ">(kick, sink, data, " << offset(is) << ", " << vi(it) << ", t);\n";
        return;
      // Integer registers are 16 bits wide but held sign-extended in an int32_t. The sum is made
      // unsigned and then narrowed, so 0x7FFF + 1 wraps to -32768 without signed overflow.
      case 0x08: integer("vu1n::sx16(vu1n::u16(" + vi(is) + ") + " + std::to_string(imm15) + "u)"); return;
      case 0x09: integer("vu1n::sx16(vu1n::u16(" + vi(is) + ") - " + std::to_string(imm15) + "u)"); return;
      case 0x10:
        drain();
        integer("(fl.clip & 0xFFFFFFu) == " + hex8(imm24) + " ? 1 : 0");
        return;
      case 0x11:
        // Sets pendingClip as well as pushing the flag, so a later CLIP shifts its bits into this
        // value.
        o << "    pendingClip = " << hex8(imm24) << ";\n    " << pushFlag("kNativeFlagClip", "pendingClip") << "\n";
        return;
      case 0x12:
        drain();
        integer("(fl.clip & " + hex8(imm24) + ") != 0 ? 1 : 0");
        return;
      case 0x13:
        drain();
        integer("((fl.clip | " + hex8(imm24) + ") & 0xFFFFFFu) == 0xFFFFFFu ? 1 : 0");
        return;
      case 0x14:
        settleStatus();
        integer("(fl.status & 0xFFFu) == " + std::to_string(imm12) + "u ? 1 : 0");
        return;
      case 0x15:
        // Pushed straight into the queue, without the choice pushFlag makes: findFlagReads counts
        // this instruction, so flagsRead_ is set whenever this line is reached. Only the six upper
        // bits of the constant are kept.
        o << "    vu1n::pushFlag(fq, fl, t + 4, kNativeFlagSticky, " << hex8(imm12 & 0xFC0u) << ");\n";
        return;
      case 0x16:
        settleStatus();
        integer("vu1n::sx16(fl.status & " + std::to_string(imm12) + "u)");
        return;
      case 0x17:
        settleStatus();
        integer("vu1n::sx16((fl.status | " + std::to_string(imm12) + "u) & 0xFFFu)");
        return;
      case 0x18:
        drain();
        integer("(fl.mac & 0xFFFFu) == vu1n::u16(" + vi(is) + ") ? 1 : 0");
        return;
      case 0x1A:
        drain();
        integer("vu1n::sx16(vu1n::u16(" + vi(is) + ") & fl.mac)");
        return;
      case 0x1B:
        drain();
        integer("vu1n::sx16(vu1n::u16(" + vi(is) + ") | fl.mac)");
        return;
      case 0x1C:
        drain();
        integer("vu1n::sx16(fl.clip & 0xFFFu)");
        return;
      case 0x20: branch("true", relative); return;
      case 0x21:
        integer(link);
        branch("true", relative);
        return;
      case 0x24: branch("true", "(8u * vu1n::u16(" + vi(is) + ")) & 0x3FFFu"); return;
      case 0x25:
        // The target is worked out from the register before emitCommit stores the link, so a jump
        // through the register that receives the link still goes to the old address.
        branch("true", "(8u * vu1n::u16(" + vi(is) + ")) & 0x3FFFu");
        integer(link);
        return;
      case 0x28: branch(branchOperand(is) + " == " + branchOperand(it), relative); return;
      case 0x29: branch(branchOperand(is) + " != " + branchOperand(it), relative); return;
      // branchOperand yields an unsigned 16-bit value, so the cast is what makes 0x8000 and above
      // count as negative.
      case 0x2C: branch("static_cast<int16_t>(" + branchOperand(is) + ") < 0", relative); return;
      case 0x2D: branch("static_cast<int16_t>(" + branchOperand(is) + ") > 0", relative); return;
      case 0x2E: branch("static_cast<int16_t>(" + branchOperand(is) + ") <= 0", relative); return;
      case 0x2F: branch("static_cast<int16_t>(" + branchOperand(is) + ") >= 0", relative); return;
      case 0x40: break;
      default: return;  // illegal: the pair stops before it
    }
    switch (w & 63) {
      case 0x30: integer("vu1n::sx16(vu1n::u16(" + vi(is) + ") + vu1n::u16(" + vi(it) + "))"); return;
      case 0x31: integer("vu1n::sx16(vu1n::u16(" + vi(is) + ") - vu1n::u16(" + vi(it) + "))"); return;
      case 0x32:
        integer("vu1n::sx16(vu1n::u16(" + vi(is) + ") + static_cast<uint32_t>(" + std::to_string(imm5) + "))");
        return;
      case 0x34: integer("vu1n::sx16(static_cast<uint32_t>(" + vi(is) + " & " + vi(it) + "))"); return;
      case 0x35: integer("vu1n::sx16(static_cast<uint32_t>(" + vi(is) + " | " + vi(it) + "))"); return;
      case 0x3C: case 0x3D: case 0x3E: case 0x3F: break;
      default: return;
    }
    (void)id;
    const uint32_t index = ((w >> 6) & 31) * 4 + (w & 3);
    switch (index) {
      case 0x30:
        code.lowerClamped = clampedLanes_[fs];
        vector(vf(fs));
        return;
      case 0x31: {
        const uint8_t k = fs == 0 ? 15 : clampedLanes_[fs];  // x from y, y from z, z from w, w from x
        // The lane bits are x 8, y 4, z 2 and w 1, so the marks rotate along with the lanes. If
        // only y is known clamped, k is 4 and the result is 8: x, which takes its value from y.
        code.lowerClamped = static_cast<uint8_t>(((k << 1) & 14) | ((k >> 3) & 1));
        vector("_mm_shuffle_ps(" + vf(fs) + ", " + vf(fs) + ", _MM_SHUFFLE(0, 3, 2, 1))");
        return;
      }
      case 0x34:
        // The load uses the address from before the increment, and the new address goes to lvi.
        // The register itself changes only in emitCommit.
        vector("vu1n::loadQuad(data, " + vi(is) + ")");
        integer("vu1n::sx16(vu1n::u16(" + vi(is) + ") + 1u)");
        return;
      case 0x36:
        // The address is lowered first, and the same value serves the load and the register. With
        // vi0 as base it stays 0, as vi0 cannot change.
        o << "    const int32_t down = " << (is == 0 ? "0" : "vu1n::sx16(vu1n::u16(" + vi(is) + ") - 1u)") << ";\n";
        vector("vu1n::loadQuad(data, down)");
        integer("down");
        return;
      case 0x35:
        o << "    vu1n::storeQuad<" << d << ">(kick, sink, data, " << vi(it) << ", " << vf(fs) << ", t);\n";
        integer("vu1n::sx16(vu1n::u16(" + vi(it) + ") + 1u)");
        return;
      case 0x37:
        o << "    const int32_t down = " << (it == 0 ? "0" : "vu1n::sx16(vu1n::u16(" + vi(it) + ") - 1u)") << ";\n"
          << "    vu1n::storeQuad<" << d << ">(kick, sink, data, down, " << vf(fs) << ", t);\n";
        integer("down");
        return;
      case 0x38:
        // emitIssue has already moved t past a pending result, so settling here puts the earlier
        // quotient into Q before opDiv uses q for the new one.
        o << "    vu1n::settleQ(q, fq, fl, Q, t);\n    vu1n::opDiv(q, t, vu1n::laneFloat(" << vf(fs) << ", " << fsf
          << "), vu1n::laneFloat(" << vf(ft) << ", " << ftf << "));\n";
        return;
      case 0x39:
        o << "    vu1n::settleQ(q, fq, fl, Q, t);\n    vu1n::opSqrt(q, t, vu1n::laneFloat(" << vf(ft) << ", " << ftf
          << "));\n";
        return;
      case 0x3A:
        o << "    vu1n::settleQ(q, fq, fl, Q, t);\n    vu1n::opRsqrt(q, t, vu1n::laneFloat(" << vf(fs) << ", " << fsf
          << "), vu1n::laneFloat(" << vf(ft) << ", " << ftf << "));\n";
        return;
      case 0x3B: return;  // WAITQ: the issue waited
      case 0x3C: integer("vu1n::sx16(vu1n::lane(" + vf(fs) + ", " + std::to_string(fsf) + ") & 0xFFFFu)"); return;
      case 0x3D: vector("vu1n::fromBits(static_cast<uint32_t>(vu1n::sx16(vu1n::u16(" + vi(is) + "))))"); return;
      case 0x3E: integer("vu1n::loadInteger<" + d + ">(data, " + vi(is) + ")"); return;
      case 0x3F:
        o << "    vu1n::storeInteger<" << d << ">(kick, sink, data, " << vi(is) << ", " << vi(it) << ", t);\n";
        return;
      case 0x40:
        // R steps forward even when the result has no register to go to, because this line is
        // written outside vector.
        o << "    R = vu1n::randomNext(R);\n";
        code.lowerClamped = 15;
        vector("vu1n::fromBits(R)");
        return;
      case 0x41:
        code.lowerClamped = 15;
        vector("vu1n::fromBits(R)");
        return;
      case 0x42: o << "    R = vu1n::randomWithMantissa(vu1n::lane(" << vf(fs) << ", " << fsf << "));\n"; return;
      case 0x43: o << "    R = vu1n::randomWithMantissa(vu1n::lane(" << vf(fs) << ", " << fsf << ") ^ R);\n"; return;
      case 0x64:
        o << "    vu1n::settleP(pq, P, t);\n";
        vector("_mm_set1_ps(P)");
        return;
      case 0x68: integer("vu1n::sx16(s->TOP & 0x3FFu)"); return;
      case 0x69: integer("vu1n::sx16(s->ITOP & 0x3FFu)"); return;
      case 0x6C:
        o << "    kickBusy = vu1n::startKick(kick, sink, data, vu1n::u16(" << vi(is) << "), t);\n";
        return;
      case 0x7B: return;  // WAITP: the issue waited
      default: break;
    }
    // A latency of 0 means the index is no EFU operation, and nothing is emitted. The unit is free
    // one cycle before its result is ready: a latency of 12 puts the result at t + 12 and lets the
    // next EFU operation issue at t + 11.
    const int latency = vuEfuLatency(index);
    if (latency > 0) {
      o << "    {\n      const float r = vu1n::efu(0x" << hex4(index) << "u, " << vf(fs) << ", " << fsf
        << "u);\n      vu1n::pushP(pq, P, r, t + " << latency << ", t);\n      efuBusy = t + " << latency - 1
        << ";\n    }\n";
    }
  }

  // Without an instruction that reads MAC, status or clip, or FSSET (which
  // replaces the sticky bits), only the flags' final values can be seen,
  // and an update can take effect at once instead of waiting in the queue:
  // MAC and clip keep the last update, status the same fold of all of them,
  // here and in an interpreter that finishes the run.
  void findFlagReads() {
    for (const CodeRange& r : image_.ranges()) {
      for (uint32_t pc = r.start; pc < r.end; pc += 8) {
        const VuDecodedPair& p = image_.pairAt(pc).pair;
        if (p.iBit) continue;
        const uint32_t op = p.lower >> 25;
        // 0x11 is left out because it only writes clip. An instruction added to emitLower that
        // reads flags must be added here too, or it would see updates before their four cycles are
        // over.
        if (op == 0x10 || (op >= 0x12 && op <= 0x18) || op == 0x1A || op == 0x1B || op == 0x1C) flagsRead_ = true;
      }
    }
  }
  std::string pushFlag(const std::string& kind, const std::string& value) const {
    if (flagsRead_) return "vu1n::pushFlag(fq, fl, t + 4, " + kind + ", " + value + ");";
    return "nativeVu1ApplyFlag(fl.mac, fl.clip, fl.status, " + kind + ", " + value + ");";
  }

  // OPMSUB and OPMULA with part of a mask read fs lanes they do not wait for:
  // x reads fs.y, y fs.z, z fs.x. For those lanes the program keeps what the
  // interpreter would show, the value of the last write that has landed.
  void findUndeclaredReads() {
    for (const CodeRange& r : image_.ranges()) {
      for (uint32_t pc = r.start; pc < r.end; pc += 8) {
        const uint32_t w = image_.pairAt(pc).pair.upper;
        const uint32_t opcode = w & 63;
        const bool opmsub = opcode == 46;
        const bool opmula = opcode >= 60 && ((w >> 6) & 31) * 4 + (w & 3) == 46;
        if (!opmsub && !opmula) continue;
        const uint32_t dest = (w >> 21) & 15, fs = (w >> 11) & 31;
        // Only lanes outside the mask need a shadow, since the others are waited for. A mask of x
        // alone (8) reads y, so y is shadowed; the full xyz mask (14) reads just the lanes it
        // names, and nothing is kept.
        if (fs != 0) shadowLanes_[fs] |= static_cast<uint8_t>(outerReads(dest) & ~dest);
      }
    }
  }
  static uint32_t outerReads(uint32_t dest) {
    uint32_t lanes = 0;
    if (dest & 8) lanes |= 4;  // x reads y
    if (dest & 4) lanes |= 2;  // y reads z
    if (dest & 2) lanes |= 8;  // z reads x
    return lanes;
  }
  // Before a write of `mask` lanes of reg at t: a shadowed lane whose last
  // write has landed by t shows that value from now on.
  void emitShadowUpdate(std::ostringstream& out, uint32_t reg, uint32_t mask) {
    const uint32_t lanes = shadowLanes_[reg] & mask;
    for (int lane = 0; lane < 4; ++lane) {
      if (!(lanes & vuLaneBit(lane))) continue;
      // The blend constant counts lanes from the low end (x is 1), unlike the mask bits of the
      // instruction (x is 8). The line must stand before the assignment to the register and its
      // new ready cycle, as it needs the old values of both.
      out << "    if (" << vfReady(reg, lane) << " <= t) sv" << reg << " = _mm_blend_ps(sv" << reg << ", " << vf(reg)
          << ", " << (1 << lane) << ");\n";
    }
  }
  // fs as the interpreter sees it at t: the shadowed lanes still in flight
  // show their last landed value.
  std::string visibleSource(std::ostringstream& out, uint32_t reg, uint32_t dest) {
    const uint32_t lanes = outerReads(dest) & ~dest & shadowLanes_[reg];
    if (reg == 0 || lanes == 0) return vf(reg);
    out << "    __m128 fsv = " << vf(reg) << ";\n";
    for (int lane = 0; lane < 4; ++lane) {
      if (!(lanes & vuLaneBit(lane))) continue;
      // Say y was written at cycle 10 and is ready at 14: an outer product issued at 12 takes y
      // from the shadow, one issued at 14 takes the register.
      out << "    if (t < " << vfReady(reg, lane) << ") fsv = _mm_blend_ps(fsv, sv" << reg << ", " << (1 << lane)
          << ");\n";
    }
    return "fsv";
  }

  // Results written in the interpreter's order (upper register, the lower's
  // when it stands, accumulator, integer), each stamped with its ready cycle;
  // then the branch backup for the next pair and the check mode's trace.
  void emitCommit(std::ostringstream& out, uint32_t pc, const VuDecodedPair& p, const PairCode& code) {
    const VuDecodedOp& upper = p.upperOp;
    const VuDecodedOp& lower = p.lowerOp;
    const bool upperWrites = code.upperVector && upper.vfWrite.mask != 0;
    const uint32_t upperReg = upper.vfWrite.reg;
    // The lower's value is dropped when the decoder marks its register as discarded, or when the
    // upper half writes the same register in this pair, whatever the lanes.
    const bool lowerStands = code.lowerVector && lower.vfWrite.mask != 0 && lower.vfWrite.reg != p.discardReg &&
                             !(upperWrites && lower.vfWrite.reg == upperReg);
    const uint32_t lowerReg = lower.vfWrite.reg;
    uint32_t viDest = 0;
    // integer() declared lvi only after checking that a register above 0 is written, so there is a
    // bit to find here.
    if (code.lowerInteger) viDest = static_cast<uint32_t>(std::countr_zero(static_cast<uint32_t>(lower.viWrite & 0xFFFEu)));

    if (upperWrites) {
      const uint8_t m = upper.vfWrite.mask;
      // The clamp marks follow the write: the upper half marks or clears its lanes together, the
      // lower lane by lane. A plain load into x of a fully marked register leaves 15 & ~8 = 7, so
      // later reads go back to the clamped copy.
      clampedLanes_[upperReg] = static_cast<uint8_t>(code.upperClamped ? (clampedLanes_[upperReg] | m)
                                                                        : (clampedLanes_[upperReg] & ~m));
      emitShadowUpdate(out, upperReg, upper.vfWrite.mask);
      out << "    " << vf(upperReg) << " = uw;\n    c" << upperReg << " = vu1n::clamp(uw);\n";
      vfWritten_.insert(upperReg);
      for (int lane = 0; lane < 4; ++lane) {
        if (!(upper.vfWrite.mask & vuLaneBit(lane))) continue;
        out << "    " << vfReady(upperReg, lane) << " = t + 4;\n";
      }
    }
    if (lowerStands) {
      const uint8_t m = lower.vfWrite.mask;
      clampedLanes_[lowerReg] =
          static_cast<uint8_t>((clampedLanes_[lowerReg] & ~m) | (code.lowerClamped & m));
      emitShadowUpdate(out, lowerReg, lower.vfWrite.mask);
      out << "    " << vf(lowerReg) << " = lw;\n    c" << lowerReg << " = vu1n::clamp(lw);\n";
      vfWritten_.insert(lowerReg);
    }
    // Stamped apart from the value: when both halves write one register and it is not discarded,
    // the lower's latency still counts. afterPair uses the same condition, and the two must agree,
    // or a read that can stall would go unchecked.
    if (lower.vfWrite.mask != 0 && lower.vfWrite.reg != p.discardReg) {
      for (int lane = 0; lane < 4; ++lane) {
        if (lower.vfWrite.mask & vuLaneBit(lane)) {
          out << "    " << vfReady(lowerReg, lane) << " = t + " << int{lower.latency} << ";\n";
        }
      }
    }
    if (code.upperAcc) {
      accClamped_ = static_cast<uint8_t>(accClamped_ | upper.accWrite);
      out << "    acc = ua;\n    cacc = vu1n::clamp(ua);\n";
      for (int lane = 0; lane < 4; ++lane) {
        if (!(upper.accWrite & vuLaneBit(lane))) continue;
        // Ready for the very next pair, so the accumulator causes no stall and its bound in
        // afterPair stays 0. The stamp still goes into the handover.
        out << "    " << accReady(lane) << " = t + 1;\n";
      }
    }
    const bool backup = viDest != 0 && lower.branchBackup;
    // The old value is saved before lvi replaces it. Every other pair sets bbReg to 0, so a backup
    // reaches just the pair that follows.
    if (backup) out << "    bbOld = " << vi(viDest) << ";\n    bbReg = " << viDest << "u;\n";
    else out << "    bbReg = 0;\n";
    if (viDest != 0) {
      out << "    " << vi(viDest) << " = lvi;\n";
      viWritten_.insert(viDest);
      // An instruction can load a vector and step its address register at once; the stepped
      // address is then ready after one cycle, though the loaded lanes take longer.
      const int latency = lower.incrementLatency1 ? 1 : int{lower.latency};
      out << "    " << viReady(viDest) << " = t + " << latency << ";\n";
    }
    if (upperWrites || lowerStands || code.upperAcc || viDest != 0) {
      // Stands after the assignments, so the trace sees each register as the pair left it. The
      // accumulator is traced as register 32, just past the last vf.
      out << "    if (VU1GEN_TRACED && trace) {\n";
      if (upperWrites) {
        out << "      vu1n::traceVector(trace, 0x" << hex4(pc) << "u, t, " << upperReg << ", " << int{upper.vfWrite.mask}
            << ", " << vf(upperReg) << ");\n";
      }
      if (lowerStands) {
        out << "      vu1n::traceVector(trace, 0x" << hex4(pc) << "u, t, " << lowerReg << ", " << int{lower.vfWrite.mask}
            << ", " << vf(lowerReg) << ");\n";
      }
      if (code.upperAcc) {
        out << "      vu1n::traceVector(trace, 0x" << hex4(pc) << "u, t, 32, " << int{upper.accWrite} << ", acc);\n";
      }
      if (viDest != 0) {
        out << "      vu1n::traceInteger(trace, 0x" << hex4(pc) << "u, t, " << viDest << ", " << vi(viDest) << ");\n";
      }
      out << "    }\n";
    }
  }

  // After a branch's or an E bit's delay slot: the run ends, or jumps.
  void emitAfterDelaySlot(std::ostringstream& out, uint32_t slot) {
    if (slot < 8) return;
    const uint32_t pc = slot - 8;
    const PairInfo& info = image_.pairAt(pc);
    // A pair that stops has bailed before its delay slot, so there is no jump to finish. For the
    // first pair of a range the pair before is out of range and also ends here.
    if (!info.inRange || info.stop != StopReason::None) return;
    const VuDecodedPair& p = info.pair;
    const bool branch = CodeImage::isBranch(p);
    if (p.eBit) {
      const std::string next = "0x" + hex4((pc + 16) & kPcMask) + "u";
      // eTail is tested at run time because the slot may itself be a jump target: a run that
      // enters there without the E bit pair must go on. A branch that shares its pair with the E
      // bit does not jump, but it decides where pc is left.
      out << "  if (eTail) {\n    eTail = false;\n    pc = " << (branch ? "brTaken ? brTarget : " + next : next)
          << ";\n" << (branch ? "    if (brTaken) lastTarget = brTarget;\n" : "")
          << "    brTaken = false;\n    goto ended;\n  }\n";
    }
    if (!branch) return;
    // The jump waits until the slot has run, which is why the branch only notes it in brTaken.
    // Clearing it keeps a later arrival at this slot from jumping again.
    out << "  if (brTaken) {\n    brTaken = false;\n    lastTarget = brTarget;\n";
    if (CodeImage::isRelativeBranch(p.lower)) {
      const uint32_t target = CodeImage::relativeTarget(pc, p.lower);
      // findEntries gave each translated target a label, so a plain goto is enough. A target
      // outside the ranges bails with pc set to it, and the interpreter goes on from there. A jump
      // through a register goes by way of dispatch, which knows only the entries.
      if (image_.translated(target)) out << "    goto " << label(target) << ";\n";
      else out << "    pc = 0x" << hex4(target) << "u;\n    goto bail;\n";
    } else {
      out << "    pc = brTarget;\n    goto dispatch;\n";
    }
    out << "  }\n";
  }

  const CodeImage& image_;
  std::string name_;
  std::set<uint32_t> vfUsed_, viUsed_, vfWritten_, viWritten_;
  std::set<std::string> readyUsed_;
  uint8_t shadowLanes_[32] = {};
  bool flagsRead_ = false;

  // Which lanes hold values that clamping keeps, known within a block of
  // pairs that control enters only at its first (a label starts a new one).
  void startBlock() {
    for (uint8_t& c : clampedLanes_) c = 0;
    accClamped_ = 0;
  }

  // How long a write may still be outstanding. For every pair, a bound on the
  // cycles from its issue until each lane's last write is ready: a write of
  // latency L leaves L - 1 for the next pair (pairs issue at least a cycle
  // apart), every pair takes one off, and where paths meet the largest
  // counts. A native run starts with every write ready, and so does every
  // entry reached from outside; a jump through the central dispatch may land
  // on any entry. A read whose bound is 0 cannot stall and is not checked.
  static constexpr int kLanes = 148;  // vf lanes, vi1-vi15 (at 128 + n), ACC lanes (at 144 + lane)
  // All lanes share one numbering: z of vf3 is 14, vi5 is 133 and w of the accumulator is 147, the
  // last of the 148.
  static int vfLane(uint32_t reg, int lane) { return static_cast<int>(reg) * 4 + lane; }
  static int viLane(uint32_t reg) { return 128 + static_cast<int>(reg); }
  static int accLane(int lane) { return 144 + lane; }
  using LaneBounds = std::array<uint8_t, kLanes>;

  static void join(LaneBounds& into, const LaneBounds& from, bool& changed) {
    for (int i = 0; i < kLanes; ++i) {
      // Bounds only rise and cannot pass the largest latency less one, so the passes in
      // boundOutstandingWrites come to an end.
      if (from[i] > into[i]) {
        into[i] = from[i];
        changed = true;
      }
    }
  }

  // The bounds after the pair at pc, from those before it.
  LaneBounds afterPair(uint32_t pc, LaneBounds b) const {
    // One cycle is taken off before this pair's own writes are added. A write of latency 4 gives
    // bounds of 3, 2 and 1 to the next three pairs and 0 to the fourth, which needs no check.
    for (uint8_t& v : b) v = v > 0 ? static_cast<uint8_t>(v - 1) : 0;
    const PairInfo& info = image_.pairAt(pc);
    // A stopped pair is left to the interpreter, so none of its writes count here.
    if (info.stop != StopReason::None) return b;
    const VuDecodedPair& p = info.pair;
    const VuDecodedOp& upper = p.upperOp;
    const VuDecodedOp& lower = p.lowerOp;
    auto wrote = [&b](int lane, int latency) {
      if (latency > 0) b[lane] = static_cast<uint8_t>(std::max<int>(b[lane], latency - 1));
    };
    for (int lane = 0; lane < 4; ++lane) {
      if (upper.vfWrite.mask & vuLaneBit(lane)) wrote(vfLane(upper.vfWrite.reg, lane), 4);
      if ((lower.vfWrite.mask & vuLaneBit(lane)) && lower.vfWrite.reg != p.discardReg) {
        wrote(vfLane(lower.vfWrite.reg, lane), lower.latency);
      }
      if (upper.accWrite & vuLaneBit(lane)) wrote(accLane(lane), 1);
    }
    for (uint32_t bits = lower.viWrite & 0xFFFEu; bits; bits &= bits - 1) {
      wrote(viLane(static_cast<uint32_t>(std::countr_zero(bits))), lower.incrementLatency1 ? 1 : lower.latency);
    }
    return b;
  }

  void boundOutstandingWrites() {
    // Starts with no write outstanding and repeats until a whole pass changes nothing, since a
    // backward branch or the dispatch can raise the bound of a pair already visited.
    bounds_.assign(kPairCount, LaneBounds{});
    LaneBounds atDispatch{};  // what a jump through the central dispatch brings
    for (bool changed = true; changed;) {
      changed = false;
      for (const CodeRange& r : image_.ranges()) {
        for (uint32_t pc = r.start; pc < r.end; pc += 8) {
          const PairInfo& info = image_.pairAt(pc);
          if (info.entry) join(bounds_[pc / 8], atDispatch, changed);
          const LaneBounds after = afterPair(pc, bounds_[pc / 8]);
          const uint32_t next = pc + 8;
          // The way into the next pair is counted even after a branch that is always taken. That
          // can only raise a bound and cost a needless check; too low a bound would drop a stall.
          if (next < r.end) join(bounds_[next / 8], after, changed);
          else join(atDispatch, after, changed);  // running past the range
          // After a delay slot: the branch's target, or the dispatch.
          if (pc < 8) continue;
          const PairInfo& branch = image_.pairAt(pc - 8);
          if (!branch.inRange || branch.stop != StopReason::None || !CodeImage::isBranch(branch.pair)) continue;
          if (!CodeImage::isRelativeBranch(branch.pair.lower)) {
            join(atDispatch, after, changed);
            continue;
          }
          const uint32_t target = CodeImage::relativeTarget(pc - 8, branch.pair.lower);
          // A target outside the ranges leaves the native program, so there is no bound to raise.
          if (image_.translated(target)) join(bounds_[target / 8], after, changed);
        }
      }
    }
  }

  // Answers for the moment before the pair at pc issues; emitIssue passes currentPc_, which
  // emitPair sets just before calling it.
  bool outstanding(uint32_t pc, int lane) const { return bounds_[pc / 8][lane] > 0; }

  std::vector<LaneBounds> bounds_;
  uint32_t currentPc_ = 0;
  uint8_t clampedLanes_[32] = {};
  uint8_t accClamped_ = 0;
};

}  // namespace

// Each call builds its own Emitter, so nothing recorded for one program reaches the next. The
// image must have passed fromBytes without errors, as its pairs are read directly.
std::string emitProgramBody(const CodeImage& image, const std::string& name) { return Emitter(image, name).run(); }

}  // namespace vu1gen
