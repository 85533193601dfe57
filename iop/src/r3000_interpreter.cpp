/*
 * Runs R3000 code one instruction at a time. interpretR3000 fetches the word at pc and has
 * InstructionStep execute it: registers and memory change at once, while a load or a taken branch
 * is just noted in StepEffects. interpretR3000 then settles the delay slots, whose state lives in
 * the context between steps (loadPending, branchPending and their values). A fault goes through
 * raiseIopException, which sets pc and the cop0 registers itself, so the rest of the step is
 * skipped.
 */
#include "kiln/iop/detail/r3000_interpreter.h"

#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail {
namespace {

// What one instruction did, applied by the step once the instruction is done:
// the register it wrote at once, the load it started, the branch it decided.
struct StepEffects {
    uint32_t writtenRegister = 0;  // 0: none (writes to r0 are dropped)
    bool loads = false;
    uint32_t loadRegister = 0;
    uint32_t loadValue = 0;
    bool branches = false;
    uint32_t target = 0;
    // When set, the exception has already chosen the next pc, and the other fields are not
    // applied.
    bool faulted = false;
};

// Little-endian merges of the unaligned word loads, by address & 3.
constexpr uint32_t kLwlMask[4] = {0x00FFFFFF, 0x0000FFFF, 0x000000FF, 0x00000000};
constexpr uint32_t kLwlShift[4] = {24, 16, 8, 0};
constexpr uint32_t kLwrMask[4] = {0x00000000, 0xFF000000, 0xFFFF0000, 0xFFFFFF00};
constexpr uint32_t kLwrShift[4] = {0, 8, 16, 24};

class InstructionStep {
public:
    // pc is copied here because a fault rewrites the one in the context, while links, targets and
    // the exception itself need the address of this instruction.
    InstructionStep(IopMemory& memory, IopCpuContext& context, uint32_t word, bool delaySlot)
        : memory_(memory), c_(context), word_(word), pc_(context.pc), delaySlot_(delaySlot) {}

    // Decodes by the top six bits. The instruction sees the registers as they were before a load
    // still pending from the previous step has landed, since interpretR3000 settles that load
    // afterwards.
    StepEffects execute() {
        switch (opcode()) {
        case 0: special(); break;
        case 1: regimm(); break;
        case 2: jumpTo(jumpTarget()); break;
        case 3:
            // The link skips the delay slot: a call at 0x1000 returns to 0x1008.
            write(31, pc_ + 8);
            jumpTo(jumpTarget());
            break;
        case 4: branchIf(reg(rs()) == reg(rt())); break;
        case 5: branchIf(reg(rs()) != reg(rt())); break;
        case 6: branchIf(static_cast<int32_t>(reg(rs())) <= 0); break;
        case 7: branchIf(static_cast<int32_t>(reg(rs())) > 0); break;
        case 8: addChecked(rt(), reg(rs()), simm()); break;
        // Same sum as opcode 8, but it wraps silently where that one raises an overflow exception.
        case 9: write(rt(), reg(rs()) + simm()); break;
        case 10: write(rt(), static_cast<int32_t>(reg(rs())) < static_cast<int32_t>(simm()) ? 1 : 0); break;
        // The immediate is sign-extended first and then compared unsigned: 0xFFFF stands for
        // 0xFFFFFFFF, so every register value except that one is below it.
        case 11: write(rt(), reg(rs()) < simm() ? 1 : 0); break;
        case 12: write(rt(), reg(rs()) & uimm()); break;
        case 13: write(rt(), reg(rs()) | uimm()); break;
        case 14: write(rt(), reg(rs()) ^ uimm()); break;
        case 15: write(rt(), uimm() << 16); break;
        case 16: cop0(); break;
        case 32: load(rt(), signExtend8(memory_.read8(address()))); break;
        case 33: loadHalf(true); break;
        case 34: loadWordLeft(); break;
        case 35: loadWord(); break;
        case 36: load(rt(), memory_.read8(address())); break;
        case 37: loadHalf(false); break;
        case 38: loadWordRight(); break;
        case 40: memory_.write8(address(), reg(rt())); break;
        case 41: storeHalf(); break;
        case 42: storeWordLeft(); break;
        case 43: storeWord(); break;
        case 46: storeWordRight(); break;
        default: fault(kIopExcReservedInstr); break;
        }
        return effects_;
    }

private:
    uint32_t opcode() const { return word_ >> 26; }
    uint32_t rs() const { return (word_ >> 21) & 31; }
    uint32_t rt() const { return (word_ >> 16) & 31; }
    uint32_t rd() const { return (word_ >> 11) & 31; }
    uint32_t sa() const { return (word_ >> 6) & 31; }
    uint32_t function() const { return word_ & 63; }
    uint32_t uimm() const { return word_ & 0xFFFF; }
    // Goes through int16_t to copy the sign bit upwards: 0xFFFC becomes 0xFFFFFFFC, which adds as
    // -4.
    uint32_t simm() const { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word_ & 0xFFFF))); }
    uint32_t address() const { return reg(rs()) + simm(); }
    // Counted in words from the delay slot: at pc 0x1000 an immediate of 0xFFFF gives 0x1000 + 4 -
    // 4, a branch to itself.
    uint32_t branchTarget() const { return pc_ + 4 + (simm() << 2); }
    // The top four bits come from the address of the delay slot, so a jump stays within that 256
    // MB region.
    uint32_t jumpTarget() const { return ((pc_ + 4) & 0xF0000000u) | ((word_ & 0x03FFFFFF) << 2); }

    static uint32_t signExtend8(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v))); }
    static uint32_t signExtend16(uint32_t v) {
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
    }

    uint32_t reg(uint32_t r) const { return c_.gpr[r]; }

    void write(uint32_t r, uint32_t value) {
        if (r == 0) return;
        c_.gpr[r] = value;
        // Noted so that interpretR3000 can drop a pending load into the same register, which would
        // otherwise overwrite this newer value.
        effects_.writtenRegister = r;
    }

    // A load into r0 still reads memory but leaves nothing pending.
    void load(uint32_t r, uint32_t value) {
        if (r == 0) return;
        effects_.loads = true;
        effects_.loadRegister = r;
        effects_.loadValue = value;
    }

    // Notes the target without touching pc, because the instruction in the delay slot has to run
    // first.
    void jumpTo(uint32_t target) {
        effects_.branches = true;
        effects_.target = target;
    }

    void branchIf(bool taken) {
        if (taken) jumpTo(branchTarget());
    }

    void fault(uint32_t code, std::optional<uint32_t> badAddress = std::nullopt) {
        raiseIopException(c_, code, pc_, delaySlot_, badAddress);
        effects_.faulted = true;
    }

    // On overflow the destination keeps its old value: 0x7FFFFFFF + 1 raises the exception and
    // writes nothing.
    void addChecked(uint32_t destination, uint32_t a, uint32_t b) {
        int32_t sum;
        if (__builtin_add_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &sum)) {
            fault(kIopExcOverflow);
            return;
        }
        write(destination, static_cast<uint32_t>(sum));
    }

    void subtractChecked(uint32_t destination, uint32_t a, uint32_t b) {
        int32_t difference;
        if (__builtin_sub_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &difference)) {
            fault(kIopExcOverflow);
            return;
        }
        write(destination, static_cast<uint32_t>(difference));
    }

    void special() {
        // Both operands are read before anything is written, so a jump-and-link whose rd equals rs
        // still jumps to the old value.
        uint32_t s = reg(rs());
        uint32_t t = reg(rt());
        switch (function()) {
        case 0: write(rd(), t << sa()); break;
        case 2: write(rd(), t >> sa()); break;
        // The signed cast makes the shift copy the sign bit: 0x80000000 shifted by 4 gives
        // 0xF8000000.
        case 3: write(rd(), static_cast<uint32_t>(static_cast<int32_t>(t) >> sa())); break;
        // Five bits of the register count. A shift by 32 or more would also be undefined in C++.
        case 4: write(rd(), t << (s & 31)); break;
        case 6: write(rd(), t >> (s & 31)); break;
        case 7: write(rd(), static_cast<uint32_t>(static_cast<int32_t>(t) >> (s & 31))); break;
        case 8: jumpTo(s); break;
        case 9:
            // The link goes to rd as encoded; rd = 0 discards it like any
            // other write to r0 (assemblers encode a plain "jalr rs" as rd = 31).
            write(rd(), pc_ + 8);
            jumpTo(s);
            break;
        case 12: fault(kIopExcSyscall); break;
        case 13: fault(kIopExcBreakpoint); break;
        case 16: write(rd(), c_.hi); break;
        case 17: c_.hi = s; break;
        case 18: write(rd(), c_.lo); break;
        case 19: c_.lo = s; break;
        case 24: {
            // Both factors are sign-extended to 64 bits first, or the high half would be lost: -1
            // times 1 leaves 0xFFFFFFFF in hi and in lo.
            int64_t product = int64_t{static_cast<int32_t>(s)} * int64_t{static_cast<int32_t>(t)};
            c_.lo = static_cast<uint32_t>(product);
            c_.hi = static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32);
            break;
        }
        case 25: {
            uint64_t product = uint64_t{s} * uint64_t{t};
            c_.lo = static_cast<uint32_t>(product);
            c_.hi = static_cast<uint32_t>(product >> 32);
            break;
        }
        case 26: divideSigned(s, t); break;
        case 27:
            // A zero divisor raises no exception on this CPU; it leaves fixed values in lo and hi.
            // The test also keeps the C++ division from being undefined.
            if (t == 0) {
                c_.lo = 0xFFFFFFFF;
                c_.hi = s;
            } else {
                c_.lo = s / t;
                c_.hi = s % t;
            }
            break;
        case 32: addChecked(rd(), s, t); break;
        case 33: write(rd(), s + t); break;
        case 34: subtractChecked(rd(), s, t); break;
        case 35: write(rd(), s - t); break;
        case 36: write(rd(), s & t); break;
        case 37: write(rd(), s | t); break;
        case 38: write(rd(), s ^ t); break;
        case 39: write(rd(), ~(s | t)); break;
        case 42: write(rd(), static_cast<int32_t>(s) < static_cast<int32_t>(t) ? 1 : 0); break;
        case 43: write(rd(), s < t ? 1 : 0); break;
        default: fault(kIopExcReservedInstr); break;
        }
    }

    // The quotient goes to lo and is rounded towards zero; the remainder goes to hi and takes the
    // dividend's sign: -7 / 2 leaves -3 and -1.
    void divideSigned(uint32_t s, uint32_t t) {
        int32_t dividend = static_cast<int32_t>(s);
        int32_t divisor = static_cast<int32_t>(t);
        if (divisor == 0) {
            // The quotient for a zero divisor depends on the dividend's sign: 1 for a negative
            // one, -1 otherwise.
            c_.lo = dividend < 0 ? 1 : 0xFFFFFFFF;
            c_.hi = s;
        } else if (s == 0x80000000u && divisor == -1) {
            c_.lo = 0x80000000u;
            c_.hi = 0;
        } else {
            c_.lo = static_cast<uint32_t>(dividend / divisor);
            c_.hi = static_cast<uint32_t>(dividend % divisor);
        }
    }

    void regimm() {
        switch (rt()) {
        case 0: branchIf(static_cast<int32_t>(reg(rs())) < 0); break;
        case 1: branchIf(static_cast<int32_t>(reg(rs())) >= 0); break;
        case 16:
            write(31, pc_ + 8);  // before rs is read: rs = r31 compares the link
            branchIf(static_cast<int32_t>(reg(rs())) < 0);
            break;
        case 17:
            write(31, pc_ + 8);
            branchIf(static_cast<int32_t>(reg(rs())) >= 0);
            break;
        default: fault(kIopExcReservedInstr); break;
        }
    }

    void cop0() {
        switch (rs()) {
        // Goes through load, so the value arrives after the next instruction, as with a memory
        // load.
        case 0: load(rt(), c_.cop0[rd()]); break;
        case 4: c_.cop0[rd()] = reg(rt()); break;
        case 16:
            // Takes back the shift that raiseIopException made: the low four status bits are
            // refilled from the two pairs above, and bits 4 and 5 keep their value. A status of
            // 0x0C becomes 0x03.
            if (function() == 16) {
                uint32_t status = c_.cop0[kCop0Status];
                c_.cop0[kCop0Status] = (status & ~0xFu) | ((status >> 2) & 0xFu);
            } else {
                fault(kIopExcReservedInstr);
            }
            break;
        default: fault(kIopExcReservedInstr); break;
        }
    }

    void loadHalf(bool signExtend) {
        uint32_t a = address();
        // Tested before the read, so a misaligned access faults without touching memory.
        if ((a & 1) != 0) {
            fault(kIopExcAddressLoad, a);
            return;
        }
        uint32_t value = memory_.read16(a);
        load(rt(), signExtend ? signExtend16(value) : value);
    }

    void loadWord() {
        uint32_t a = address();
        if ((a & 3) != 0) {
            fault(kIopExcAddressLoad, a);
            return;
        }
        load(rt(), memory_.read32(a));
    }

    // The merge starts from the value a load still in flight into rt would
    // leave there, so that back-to-back LWL/LWR assemble the whole word.
    uint32_t mergeBase() const {
        uint32_t r = rt();
        // Relies on interpretR3000 clearing loadPending after execute, not before.
        return c_.loadPending && c_.pendingLoadRegister == r ? c_.pendingLoadValue : reg(r);
    }

    // Needs no alignment, so it cannot fault on the address. With memory word 0x44332211, rt
    // 0xAABBCCDD and address & 3 = 1, the lower half of rt stays and the result is 0x2211CCDD.
    void loadWordLeft() {
        uint32_t a = address();
        uint32_t k = a & 3;
        uint32_t w = memory_.read32(a & ~3u);
        load(rt(), (mergeBase() & kLwlMask[k]) | (w << kLwlShift[k]));
    }

    // The counterpart that fills the low end: the same values give 0xAA443322, the top byte of rt
    // staying.
    void loadWordRight() {
        uint32_t a = address();
        uint32_t k = a & 3;
        uint32_t w = memory_.read32(a & ~3u);
        load(rt(), (mergeBase() & kLwrMask[k]) | (w >> kLwrShift[k]));
    }

    void storeHalf() {
        uint32_t a = address();
        if ((a & 1) != 0) {
            fault(kIopExcAddressStore, a);
            return;
        }
        memory_.write16(a, reg(rt()));
    }

    void storeWord() {
        uint32_t a = address();
        if ((a & 3) != 0) {
            fault(kIopExcAddressStore, a);
            return;
        }
        memory_.write32(a, reg(rt()));
    }

    // Reads the aligned word, replaces its low bytes with the high bytes of rt and writes it back.
    // With memory word 0x44332211, rt 0xAABBCCDD and address & 3 = 1 the word becomes 0x4433AABB.
    void storeWordLeft() {
        uint32_t a = address();
        uint32_t aligned = a & ~3u;
        uint32_t w = memory_.read32(aligned);
        uint32_t t = reg(rt());
        switch (a & 3) {
        case 0: w = (w & 0xFFFFFF00u) | (t >> 24); break;
        case 1: w = (w & 0xFFFF0000u) | (t >> 16); break;
        case 2: w = (w & 0xFF000000u) | (t >> 8); break;
        default: w = t; break;
        }
        memory_.write32(aligned, w);
    }

    // Replaces the high bytes of the aligned word with the low bytes of rt: the same values give
    // 0xBBCCDD11.
    void storeWordRight() {
        uint32_t a = address();
        uint32_t aligned = a & ~3u;
        uint32_t w = memory_.read32(aligned);
        uint32_t t = reg(rt());
        switch (a & 3) {
        case 0: w = t; break;
        case 1: w = (t << 8) | (w & 0xFFu); break;
        case 2: w = (t << 16) | (w & 0xFFFFu); break;
        default: w = (t << 24) | (w & 0xFFFFFFu); break;
        }
        memory_.write32(aligned, w);
    }

    IopMemory& memory_;
    IopCpuContext& c_;
    uint32_t word_;
    uint32_t pc_;
    bool delaySlot_;
    StepEffects effects_;
};

}  // namespace

uint32_t raiseIopException(IopCpuContext& context, uint32_t code, uint32_t faultingPc, bool inDelaySlot,
                           std::optional<uint32_t> badAddress) {
    // For a delay slot the saved address is that of the branch before it, so that returning runs
    // the branch again. Returning to the slot itself would lose the jump.
    context.cop0[kCop0Epc] = inDelaySlot ? faultingPc - 4 : faultingPc;
    // Clears the old code and the branch-delay bit; the other cause bits, such as pending
    // interrupts, are kept.
    uint32_t cause = context.cop0[kCop0Cause] & ~(kCauseBranchDelay | (0x1Fu << 2));
    cause |= (code & 0x1F) << 2;
    if (inDelaySlot) cause |= kCauseBranchDelay;
    context.cop0[kCop0Cause] = cause;
    if (badAddress) context.cop0[kCop0BadVAddr] = *badAddress;
    uint32_t status = context.cop0[kCop0Status];
    // Pushes the two low pairs of mode and interrupt bits up by one pair and leaves zeros below,
    // so the handler starts in kernel mode with interrupts off: 0x03 becomes 0x0C.
    context.cop0[kCop0Status] = (status & ~0x3Fu) | ((status & 0xFu) << 2);
    context.loadPending = false;
    // A branch left pending would make the handler's first instruction count as a delay slot and
    // send pc to the old target.
    context.branchPending = false;
    context.exceptionRaised = true;
    context.pc = (context.cop0[kCop0Status] & kStatusBev) != 0 ? kIopBootGeneralVector : kIopGeneralVector;
    return context.pc;
}

// One step; answers false when the context is halted. The caller can read yieldRequested and
// exceptionRaised afterwards, as both are cleared at the start of the step.
bool interpretR3000(IopMemory& memory, IopCpuContext& context) {
    const uint32_t pc = context.pc;
    const uint32_t word = memory.read32(pc);
    // A branch decided in the previous step makes this instruction its delay slot. The flag is
    // cleared here, so it holds for one instruction.
    const bool delaySlot = context.branchPending;
    const uint32_t savedTarget = context.branchTarget;
    context.branchPending = false;
    context.yieldRequested = false;
    context.exceptionRaised = false;

    StepEffects effects = InstructionStep(memory, context, word, delaySlot).execute();
    context.gpr[0] = 0;
    // pc already points to the exception vector, so the updates below must not move it.
    if (effects.faulted) return !context.halted;

    if (context.loadPending) {
        uint32_t r = context.pendingLoadRegister & 31;
        // The load of the previous step lands now, so the instruction just run still saw the old
        // value. If that instruction wrote the same register itself, its value wins.
        if (r != 0 && r != effects.writtenRegister) context.gpr[r] = context.pendingLoadValue;
        context.loadPending = false;
    }
    // Follows the settling above, because the new load reuses the same fields; the other order
    // would lose the earlier value.
    if (effects.loads) {
        context.loadPending = true;
        context.pendingLoadRegister = effects.loadRegister;
        context.pendingLoadValue = effects.loadValue;
    }
    context.gpr[0] = 0;

    // The delay slot is done and the earlier branch takes effect. A branch inside the slot is not
    // taken up.
    if (delaySlot) {
        context.pc = savedTarget;
    } else {
        context.pc = pc + 4;
        // pc still moves to the delay slot first: a jump at 0x1000 to 0x2000 runs 0x1000, 0x1004,
        // 0x2000.
        if (effects.branches) {
            context.branchPending = true;
            context.branchTarget = effects.target;
        }
    }
    return !context.halted;
}

// Short MIPS names for the exceptions that InstructionStep raises; another code gets a general
// word, so the result is never null.
const char* iopExceptionName(uint32_t code) {
    switch (code) {
    case kIopExcAddressLoad: return "AdEL";
    case kIopExcAddressStore: return "AdES";
    case kIopExcSyscall: return "Sys";
    case kIopExcBreakpoint: return "Bp";
    case kIopExcReservedInstr: return "RI";
    case kIopExcOverflow: return "Ov";
    default: return "exception";
    }
}

}  // namespace kiln::iop::detail
