/*
 * Checks the emulator object directly on a fake host: how EE time turns into IOP time, which
 * addresses its memory operations accept, and what loading and RPC answer when nothing is there to
 * load or serve. The emulator tests each build their own host and emulator, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "fake_iop_host.h"
#include "iop_emulator_impl.h"

namespace kiln::iop::detail {
namespace {

using kiln::iop::testing::FakeIopHost;

TEST(IopEmulator, TurnsEeCyclesIntoIopCyclesInRunsOf512) {
    FakeIopHost host;
    IopEmulator::Impl emulator(host);
    // Eight EE cycles make one IOP cycle. 4095 of them give 511 whole IOP cycles, short of a run
    // of 512, so all stay in the remainder until one more makes 4096.
    emulator.advance(4095);
    EXPECT_EQ(emulator.cycles(), 0u);
    EXPECT_EQ(emulator.eeCycleRemainder(), 4095u);
    emulator.advance(1);
    EXPECT_EQ(emulator.cycles(), 512u);
    EXPECT_EQ(emulator.eeCycleRemainder(), 0u);
    emulator.advance(4103);
    EXPECT_EQ(emulator.cycles(), 1024u);
    EXPECT_EQ(emulator.eeCycleRemainder(), 7u);
    // The 7 cycles carried over bring this to 8000, which is 1000 IOP cycles: 1024 + 1000 = 2024.
    emulator.advance(8000 - 7);
    EXPECT_EQ(emulator.cycles(), 2024u) << "idle time passes in one step";
    EXPECT_EQ(emulator.counters().cycles, 2024u);
    EXPECT_EQ(emulator.counters().instructions, 0u);

    emulator.reset();
    EXPECT_EQ(emulator.counters().cycles, 0u);
    EXPECT_EQ(emulator.eeCycleRemainder(), 0u);
}

TEST(IopEmulator, MemoryOperationsUseTheFrontEndRangeRule) {
    FakeIopHost host;
    IopEmulator::Impl emulator(host);
    uint32_t word = 0x12345678;
    EXPECT_TRUE(emulator.writeMemory(0xA0001000, &word, 4));
    // 0xA0001000 and, below, 0x80001000 both reach the RAM byte at 0x1000.
    EXPECT_EQ(emulator.memory().read32(0x1000), word);
    EXPECT_FALSE(emulator.writeMemory(0x20001000, &word, 4)) << "only the three 2 MiB windows";
    // A length of 0 does not excuse an address outside RAM.
    EXPECT_FALSE(emulator.readMemory(0x200000, &word, 0));
    EXPECT_TRUE(emulator.zeroMemory(0x80001000, 4));
    EXPECT_EQ(emulator.memory().read32(0x1000), 0u);
    EXPECT_EQ(emulator.allocate(0, 0), 0xA0000u);
}

TEST(IopEmulator, LoadsWithoutAnImageFailAndNoServersExistYet) {
    FakeIopHost host;
    IopEmulator::Impl emulator(host);
    IopModuleLoadResult loaded = emulator.loadModule("cdrom0:\\MODULES\\LIBSD.IRX;1", nullptr, 0);
    EXPECT_TRUE(loaded.handled);
    EXPECT_EQ(loaded.moduleId, -1);
    EXPECT_EQ(emulator.loadModuleFromBuffer(0x100000, nullptr, 0).moduleId, -1);
    EXPECT_FALSE(emulator.hasGuestRpcServer(0x80000701));
    EXPECT_EQ(emulator.callRpcServer(IopRpcRequest{}).handled, 0);
}

TEST(IopValidRange, CoversTheThreeWindowsOfRam) {
    struct Case {
        uint32_t address;
        size_t length;
        bool valid;
    };
    // The end may touch the end of RAM but not pass it: 0x1FFFF0 + 16 is exactly 0x200000.
    const Case cases[] = {
        {0x00000000, 0x200000, true}, {0x001FFFF0, 16, true},  {0x001FFFF0, 17, false},
        {0xA01FFFF0, 16, true},       {0xA01FFFF0, 17, false}, {0x801FFFFF, 1, true},
        {0x00200000, 0, false},       {0x20000000, 4, false},  {0xBFC00000, 4, false},
        {0x1F800000, 4, false},       {0xE0000000, 0, false},  {0x00000000, 0x200001, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidIopRange(c.address, c.length), c.valid) << std::hex << c.address << " +" << c.length;
    }
}

}  // namespace
}  // namespace kiln::iop::detail
