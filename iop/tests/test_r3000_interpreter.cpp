/*
 * Runs short instruction sequences on an R3000 interpreter and compares registers, memory and COP0
 * state with expected values. Each test builds a machine from a list of instruction words, seeds
 * its inputs, steps it, then reads the result. Code starts at 0x1000 unless a second constructor
 * argument gives another address, so expected links, targets and EPC values are counted from
 * there. Step counts matter: loads land one instruction late and branches act after their delay
 * slot, so one step more or less observes a different state.
 */
#include <gtest/gtest.h>

#include "r3000_assembler.h"

namespace kiln::iop::detail::testing {
namespace {

// Word-aligned and clear of the code at 0x1000 and the jump target 0x1800, so the offset in each
// load or store alone decides its alignment.
constexpr uint32_t kData = 0x2000;

TEST(R3000LoadDelay, TheNextInstructionSeesTheOldValueAndTheLoadLandsAfterIt) {
    R3000Machine m({LW(t0, 0, a0), ADDU(t1, t0, zero), ADDU(t2, t0, zero)});
    m.memory.write32(kData, 0xCAFEF00D);
    m[a0] = kData;
    m[t0] = 0x11111111;
    m.step(2);
    EXPECT_EQ(m[t1], 0x11111111u) << "the delay slot reads the register before the load";
    EXPECT_EQ(m[t0], 0xCAFEF00Du) << "the load landed after the delay slot";
    m.step();
    EXPECT_EQ(m[t2], 0xCAFEF00Du);
}

TEST(R3000LoadDelay, AWriteInTheDelaySlotWinsOverThePendingLoad) {
    // The trailing NOP gives a wrongly surviving load one more instruction in which to overwrite
    // the 5 with 0xCAFEF00D.
    R3000Machine m({LW(t0, 0, a0), ORI(t0, zero, 5), NOP});
    m.memory.write32(kData, 0xCAFEF00D);
    m[a0] = kData;
    m.step(3);
    EXPECT_EQ(m[t0], 5u);
}

TEST(R3000LoadDelay, LoadsIntoR0AndMfc0FollowTheSameRules) {
    R3000Machine m({LW(zero, 0, a0), ADDU(t1, zero, zero), MFC0(t2, 12), ADDU(t3, t2, zero), NOP});
    m.memory.write32(kData, 0xFFFFFFFF);
    m[a0] = kData;
    m.context.cop0[kCop0Status] = 0x401;
    // The old value that the ADDU right after MFC0 must still see; 0x401 reaches t2 once that ADDU
    // has run.
    m[t2] = 7;
    m.step(2);
    EXPECT_EQ(m[zero], 0u);
    EXPECT_FALSE(m.context.loadPending) << "a load into r0 leaves nothing pending";
    m.step(2);
    EXPECT_EQ(m[t3], 7u) << "MFC0 has the load delay";
    EXPECT_EQ(m[t2], 0x401u);
}

// The usual unaligned pair, back to back, in either order, at every misalignment.
TEST(R3000LoadDelay, LwlAndLwrBackToBackAssembleTheWholeUnalignedWord) {
    for (uint32_t misalignment = 0; misalignment < 4; ++misalignment) {
        for (bool leftFirst : {true, false}) {
            // Little-endian pairing: LWR takes the low bytes from the address, LWL the high bytes
            // from the address plus 3. At misalignment 1, LWR supplies 0x11, 0x12 and 0x13 and LWL
            // supplies 0x14, giving 0x14131211. The second load has to merge with the first one's
            // pending value, since the register itself is still stale.
            uint32_t left = LWL(t0, 3, a0), right = LWR(t0, 0, a0);
            R3000Machine m({leftFirst ? left : right, leftFirst ? right : left, NOP});
            for (uint32_t i = 0; i < 8; ++i) m.memory.write8(kData + i, 0x10 + i);
            m[a0] = kData + misalignment;
            // Any byte the pair fails to replace shows up as part of this pattern.
            m[t0] = 0xDEADBEEF;
            m.step(3);
            uint32_t expected = m.memory.read8(kData + misalignment) | (m.memory.read8(kData + misalignment + 1) << 8) |
                                (m.memory.read8(kData + misalignment + 2) << 16) |
                                (m.memory.read8(kData + misalignment + 3) << 24);
            EXPECT_EQ(m[t0], expected) << "misalignment " << misalignment << (leftFirst ? " LWL first" : " LWR first");
        }
    }
}

TEST(R3000Branches, AJumpInADelaySlotIsIgnoredButItsLinkIsWritten) {
    // 0x1000 BEQ zero, zero, +3 (to 0x1010); 0x1004 JAL 0x1800 (delay slot)
    R3000Machine m({BEQ(zero, zero, 3), JAL(0x1800), NOP, NOP, ORI(t0, zero, 1)});
    // Runs the BEQ and its slot. The target is 0x1004 + 3 * 4 = 0x1010, and the JAL at 0x1004
    // links to 0x1004 + 8 = 0x100C.
    m.step(2);
    EXPECT_EQ(m.context.pc, 0x1010u) << "control goes to the BEQ target";
    EXPECT_EQ(m[ra], 0x100Cu) << "the JAL in the delay slot still links";
    EXPECT_FALSE(m.context.branchPending);
    // Executes the ORI at 0x1010, which proves that the dropped jump to 0x1800 does not take
    // effect late.
    m.step();
    EXPECT_EQ(m[t0], 1u);
}

TEST(R3000Branches, JalrLinksIntoRdAndRdZeroDiscardsTheLink) {
    R3000Machine m({JALR(t1, t0), NOP});
    m[t0] = 0x1800;
    // A marker showing that JALR with an explicit rd leaves ra alone.
    m[ra] = 0x4444;
    m.step(2);
    EXPECT_EQ(m.context.pc, 0x1800u);
    EXPECT_EQ(m[t1], 0x1008u);
    EXPECT_EQ(m[ra], 0x4444u);

    R3000Machine discard({JALR(zero, t0), NOP});
    discard[t0] = 0x1800;
    discard[ra] = 0x4444;
    discard.step(2);
    EXPECT_EQ(discard.context.pc, 0x1800u);
    EXPECT_EQ(discard[ra], 0x4444u) << "rd = 0 links nowhere, as the architecture defines";
    EXPECT_EQ(discard[zero], 0u);
}

TEST(R3000Branches, BltzalWritesTheLinkBeforeReadingRs) {
    // In KSEG0 the link address is negative, so BLTZAL ra compares it and is taken.
    R3000Machine m({BLTZAL(ra, 3), NOP}, 0x80001000);
    // Positive on purpose: comparing this old value would leave the branch untaken and end at
    // 0x80001008 instead of 0x80001010.
    m[ra] = 1;
    m.step(2);
    EXPECT_EQ(m[ra], 0x80001008u);
    EXPECT_EQ(m.context.pc, 0x80001010u);

    R3000Machine untaken({BLTZAL(t0, 3), NOP});
    untaken[t0] = 1;
    untaken.step(2);
    EXPECT_EQ(untaken[ra], 0x1008u) << "the link is written even when the branch is not taken";
    EXPECT_EQ(untaken.context.pc, 0x1008u);
}

TEST(R3000Arithmetic, DivisionEdgesAndHiLoWithoutDelay) {
    struct Case {
        uint32_t instruction;
        uint32_t rs;
        uint32_t rt;
        uint32_t lo;
        uint32_t hi;
    };
    // Division by zero does not trap: HI gets the dividend, and LO gets all ones, or 1 for a
    // negative signed dividend. 0x80000000 / -1 has no 32-bit quotient and wraps to 0x80000000, a
    // case where plain signed division in C++ is undefined. Other signed quotients truncate
    // towards zero, so -7 / 2 gives -3 remainder -1.
    const Case cases[] = {
        {DIV(t0, t1), static_cast<uint32_t>(-7), 0, 1, static_cast<uint32_t>(-7)},
        {DIV(t0, t1), 7, 0, 0xFFFFFFFF, 7},
        {DIV(t0, t1), 0x80000000, static_cast<uint32_t>(-1), 0x80000000, 0},
        {DIV(t0, t1), static_cast<uint32_t>(-7), 2, static_cast<uint32_t>(-3), static_cast<uint32_t>(-1)},
        {DIVU(t0, t1), 0x80000000, 0, 0xFFFFFFFF, 0x80000000},
        {DIVU(t0, t1), 0xFFFFFFF9, 2, 0x7FFFFFFC, 1},
        {MULT(t0, t1), 0x80000000, 0x80000000, 0, 0x40000000},
        {MULT(t0, t1), static_cast<uint32_t>(-3), 5, static_cast<uint32_t>(-15), 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // MFLO follows directly, with no filler instruction, so the result must be readable at
        // once.
        R3000Machine m({c.instruction, MFLO(t2), MFHI(t3)});
        m[t0] = c.rs;
        m[t1] = c.rt;
        m.step(3);
        EXPECT_EQ(m[t2], c.lo) << std::hex << c.rs << " / " << c.rt;
        EXPECT_EQ(m[t3], c.hi) << std::hex << c.rs << " / " << c.rt;
    }
}

TEST(R3000Exceptions, SignedOverflowLeavesRdAndEntersTheVector) {
    // Each instruction crosses the signed range by one: 0x7FFFFFFF + 1 twice, then 0x80000000 - 1.
    for (uint32_t instruction : {ADD(t2, t0, t1), ADDI(t2, t0, 1), SUB(t2, t3, t1)}) {
        R3000Machine m({instruction});
        m[t0] = 0x7FFFFFFF;
        m[t1] = 1;
        m[t3] = 0x80000000;
        m[t2] = 0x5555;
        m.step();
        EXPECT_EQ(m[t2], 0x5555u);
        EXPECT_TRUE(m.context.exceptionRaised);
        EXPECT_EQ(m.exceptionCode(), 12u);
        EXPECT_EQ(m.context.pc, kIopGeneralVector);
        EXPECT_EQ(m.context.cop0[kCop0Epc], 0x1000u);
    }
    // The same operands through ADDU wrap without an exception.
    R3000Machine wraps({ADDU(t2, t0, t1)});
    wraps[t0] = 0x7FFFFFFF;
    wraps[t1] = 1;
    wraps.step();
    EXPECT_EQ(wraps[t2], 0x80000000u);
    EXPECT_FALSE(wraps.context.exceptionRaised);
}

TEST(R3000Exceptions, MisalignedStoreInADelaySlotPointsEpcAtTheBranch) {
    R3000Machine plain({SW(t0, 2, a0)});
    plain[a0] = kData;
    plain.step();
    EXPECT_EQ(plain.exceptionCode(), 5u);
    EXPECT_EQ(plain.context.cop0[kCop0BadVAddr], kData + 2);
    EXPECT_EQ(plain.context.cop0[kCop0Epc], 0x1000u);
    EXPECT_EQ(plain.cause() & kCauseBranchDelay, 0u);
    EXPECT_EQ(plain.memory.read32(kData), 0u) << "nothing was stored";

    // The store sits at 0x1004, but EPC must name the branch at 0x1000 with the branch-delay bit
    // set. Resuming at the store alone would lose the branch.
    R3000Machine slot({BEQ(zero, zero, 4), SW(t0, 2, a0)});
    slot[a0] = kData;
    slot.step(2);
    EXPECT_EQ(slot.exceptionCode(), 5u);
    EXPECT_EQ(slot.context.cop0[kCop0Epc], 0x1000u);
    EXPECT_NE(slot.cause() & kCauseBranchDelay, 0u);
    EXPECT_EQ(slot.context.pc, kIopGeneralVector);
    EXPECT_FALSE(slot.context.branchPending) << "the branch is dropped";

    // A misaligned load reports code 4, where the stores above report 5.
    R3000Machine load({LH(t0, 1, a0)});
    load[a0] = kData;
    load.step();
    EXPECT_EQ(load.exceptionCode(), 4u);
    EXPECT_EQ(load.context.cop0[kCop0BadVAddr], kData + 1);
}

TEST(R3000Exceptions, ReservedInstructionsSyscallAndBreak) {
    struct Case {
        uint32_t instruction;
        uint32_t code;
    };
    // COP2 and LWC2 are expected to raise the same reserved-instruction code 10 as undefined
    // encodings, not the coprocessor-unusable code 11.
    const Case cases[] = {
        {18u << 26, 10},                // COP2
        {REGIMM(t0, 2, 0), 10},         // REGIMM rt = 2
        {special(0, 0, 0, 0, 1), 10},   // SPECIAL function 1
        {(16u << 26) | (2u << 21), 10},  // COP0 rs = 2
        {0x42000011, 10},               // COP0 CO with a function other than RFE
        {50u << 26, 10},                // LWC2
        {SYSCALL(), 8},
        {BREAK(), 9},
    };
    for (const Case& c : cases) {
        R3000Machine m({c.instruction});
        m.step();
        EXPECT_TRUE(m.context.exceptionRaised) << std::hex << c.instruction;
        EXPECT_EQ(m.exceptionCode(), c.code) << std::hex << c.instruction;
        EXPECT_EQ(m.context.cop0[kCop0Epc], 0x1000u);
    }
}

TEST(R3000Exceptions, TheKuIeStackPushesAndRfeRestoresIt) {
    R3000Machine m({SYSCALL()});
    m.context.cop0[kCop0Status] = 0x0000000D;  // old/previous bits set, interrupts on, user mode off
    // Status bits 8 to 15 are clear, so these pending bits are masked and cannot raise an
    // interrupt before the SYSCALL.
    m.context.cop0[kCop0Cause] = 0x00000300;   // pending software interrupt bits stay
    m.step();
    // Entry shifts the low six bits left by two: 0x0D becomes 0x34, leaving the current pair 00,
    // which is kernel mode with interrupts off.
    EXPECT_EQ(m.context.cop0[kCop0Status], 0x00000034u);
    EXPECT_EQ(m.cause(), 0x00000300u | (8u << 2));
    // The pc now stands at the vector, so the next step executes this RFE. It shifts the pairs
    // back down, and the check covers four bits because the oldest pair was pushed out on entry.
    m.memory.write32(kIopGeneralVector, RFE());
    m.step();
    EXPECT_EQ(m.context.cop0[kCop0Status] & 0xF, 0xDu) << "interrupt enable and mode as before the exception";
    EXPECT_FALSE(m.context.exceptionRaised);

    R3000Machine boot({BREAK()});
    // With BEV set, the exception goes to the boot vector instead of the general one.
    boot.context.cop0[kCop0Status] = kStatusBev;
    boot.step();
    EXPECT_EQ(boot.context.pc, kIopBootGeneralVector);
}

TEST(R3000Exceptions, AFaultDropsTheLoadStillInFlight) {
    R3000Machine m({LW(t0, 0, a0), BREAK()});
    m.memory.write32(kData, 0xCAFEF00D);
    m[a0] = kData;
    // BREAK occupies the load's delay slot, so t0 keeps its initial 0 and nothing remains pending
    // to land inside the handler.
    m.step(2);
    EXPECT_EQ(m[t0], 0u);
    EXPECT_FALSE(m.context.loadPending);
}

TEST(R3000Registers, R0StaysZeroAndCop0IsPlainStorage) {
    R3000Machine m({ORI(zero, zero, 0x1234), LUI(t0, 0xABCD), MTC0(t0, 3), MFC0(t1, 3), NOP, LB(t2, 0, a0)});
    m.memory.write8(kData, 0x80);
    m[a0] = kData;
    // Stops right after LB, whose value is still in flight; the seventh step below lets it land.
    m.step(6);
    EXPECT_EQ(m[zero], 0u);
    EXPECT_EQ(m.context.cop0[3], 0xABCD0000u) << "MTC0 writes at once";
    EXPECT_EQ(m[t1], 0xABCD0000u);
    m.step();
    EXPECT_EQ(m[t2], 0xFFFFFF80u) << "LB sign-extends";
}

}  // namespace
}  // namespace kiln::iop::detail::testing
