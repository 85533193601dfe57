// The IOP side of SIF: command packets and DMA into EE memory with their
// touched-range checks, the IOP-side RPC server table and the calls it
// serves for the EE.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_iop_host.h"
#include "iop_call_context.h"
#include "iop_emulator_impl.h"
#include "iop_guest_code.h"

namespace kiln::iop::detail::testing {
namespace {

using kiln::iop::testing::FakeIopHost;

constexpr uint32_t kPacket = 0xA1000;
constexpr uint32_t kExtra = 0xA2000;
constexpr uint32_t kStack = 0xA3000;  // the caller's sp: arguments 5 to 7 at +16
constexpr uint32_t kEe = 0x00300000;

// Calls the sifcmd and sifman libraries directly and checks what reaches the fake host's EE memory
// and command log.
class SifLibraries : public ::testing::Test {
protected:
    SifLibraries() : emulator(host), memory(emulator.memory()), sif(emulator.sif()) {
        // Allocating marks the whole range touched, which the source checks require. It spans
        // 0xA1000 to 0xB1000 and so covers kExtra, kStack and the server buffers at 0xA8000 and
        // 0xA9000.
        memory.allocate(0x10000, 16, kPacket);  // everything the tests write from lies in an allocation
    }

    IopCpuContext context(std::initializer_list<uint32_t> arguments, uint32_t gp = 0) {
        // The first four arguments go into registers and the rest to the stack at kStack, so
        // memory has to be passed along.
        return callContext(arguments, gp, &memory, kStack);
    }
    uint32_t sifcmd(uint32_t function, std::initializer_list<uint32_t> arguments, uint32_t gp = 0) {
        IopCpuContext c = context(arguments, gp);
        EXPECT_TRUE(sif.sifcmdHle(function, c));
        return c.gpr[kRegV0];
    }
    uint32_t sifman(uint32_t function, std::initializer_list<uint32_t> arguments) {
        IopCpuContext c = context(arguments);
        EXPECT_TRUE(sif.sifmanHle(function, c));
        return c.gpr[kRegV0];
    }
    void fill(uint32_t address, uint32_t length, uint8_t first) {
        // The value wraps at 256, so each byte identifies its offset within a run of that length.
        for (uint32_t i = 0; i < length; ++i) memory.write8(address + i, static_cast<uint8_t>(first + i));
    }

    FakeIopHost host;
    IopEmulator::Impl emulator;
    // Both references point into the emulator, so it has to be declared before them.
    IopMemory& memory;
    IopSifState& sif;
};

TEST_F(SifLibraries, CommandPacketsGoToTheEeWithTheirHeaderRewritten) {
    fill(kPacket, 16, 0x10);
    fill(kExtra, 0x40, 0x80);
    // The arguments are command id, packet, packet size, extra source, EE destination and extra
    // size; the last two travel on the stack.
    uint32_t id = sifcmd(12, {0x80000012, kPacket, 16, kExtra, kEe, 0x40});
    EXPECT_EQ(id, 1u);
    auto commands = host.sifCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].commandId, 0x80000012u);
    ASSERT_EQ(commands[0].packet.size(), 16u);
    uint32_t header[4];
    std::memcpy(header, commands[0].packet.data(), 16);
    EXPECT_EQ(header[0], 0x4010u) << "size 16, extra 0x40 << 8";
    EXPECT_EQ(header[1], kEe);
    EXPECT_EQ(header[2], 0x80000012u);
    // Bytes 12 to 15 of the fill are 1C 1D 1E 1F; only the first three words of the header are
    // rewritten.
    EXPECT_EQ(header[3], 0x1F1E1D1Cu) << "left as the module wrote it";
    for (uint32_t i = 0; i < 0x40; ++i) ASSERT_EQ(host.rdram()[kEe + i], static_cast<uint8_t>(0x80 + i)) << i;

    struct Refused {
        const char* what;
        uint32_t packet, size, extraSource, extraDestination, extraSize;
    };
    // A packet must be 16 to 112 bytes, so the first two rows sit just outside each limit. 0x50000
    // and 0x60000 lie below the allocation and were never written, and 0x0F000000 is beyond the
    // EE's 32 MiB of RAM.
    const Refused refused[] = {
        {"15 bytes", kPacket, 15, 0, 0, 0},
        {"113 bytes", kPacket, 113, 0, 0, 0},
        {"no packet", 0, 16, 0, 0, 0},
        {"a packet in memory never written", 0x50000, 16, 0, 0, 0},
        {"extra data without a source", kPacket, 16, 0, kEe, 4},
        {"extra data without a destination", kPacket, 16, kExtra, 0, 4},
        {"extra data from untouched memory", kPacket, 16, 0x60000, kEe, 4},
        {"extra data to no EE memory", kPacket, 16, kExtra, 0x0F000000, 4},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(sifcmd(13, {1, r.packet, r.size, r.extraSource, r.extraDestination, r.extraSize}), 0u) << r.what;
    }
    EXPECT_EQ(host.sifCommands().size(), 1u) << "nothing more was sent";

    // 112 is the largest size accepted. The id is 2, so the refused calls above used none up.
    EXPECT_EQ(sifcmd(13, {7, kPacket, 112, kExtra, kEe, static_cast<uint32_t>(-5)}), 2u);
    commands = host.sifCommands();
    ASSERT_EQ(commands.size(), 2u);
    std::memcpy(header, commands[1].packet.data(), 4);
    EXPECT_EQ(header[0], 112u) << "a negative extra size sends none";
    EXPECT_EQ(commands[1].packet.size(), 112u);
}

TEST_F(SifLibraries, DmaCopiesEveryDescriptorOnlyWhenAllCanBeWritten) {
    fill(kExtra, 0x80, 1);
    // Each descriptor is four words: source, EE destination, size and one more left at 0 here. The
    // first has size 0 and must neither copy nor make the call fail.
    const uint32_t descriptors[8] = {kExtra + 0x40, kEe + 0x1000, 0, 0, kExtra, kEe, 0x80, 0};
    memory.writeBlock(kPacket, descriptors, sizeof descriptors);
    EXPECT_EQ(sifman(7, {kPacket, 2}), 1u);
    EXPECT_EQ(host.rdram()[kEe], 1);
    EXPECT_EQ(host.rdram()[kEe + 0x7F], 0x80);
    EXPECT_EQ(host.rdram()[kEe + 0x1000], 0) << "the 0-byte descriptor copied nothing";

    // The good descriptor comes first on purpose: copying one by one would already have written
    // its data when the second is found bad.
    const uint32_t badDestination[8] = {kExtra, kEe + 0x2000, 0x10, 0, kExtra, 0x0F000000, 0x10, 0};
    memory.writeBlock(kPacket, badDestination, sizeof badDestination);
    EXPECT_EQ(sifman(7, {kPacket, 2}), 0u);
    EXPECT_EQ(host.rdram()[kEe + 0x2000], 0) << "no destination is written before all were probed";
    const uint32_t untouched[4] = {0x60000, kEe + 0x2000, 0x10, 0};
    memory.writeBlock(kPacket, untouched, sizeof untouched);
    EXPECT_EQ(sifman(7, {kPacket, 1}), 0u);
    // The count must be 1 to 32, so 0 and 33 are both refused, as is a null table.
    EXPECT_EQ(sifman(7, {kPacket, 0}), 0u);
    EXPECT_EQ(sifman(7, {kPacket, 33}), 0u);
    EXPECT_EQ(sifman(7, {0, 1}), 0u);

    EXPECT_EQ(sifman(8, {1}), 0xFFFFFFFFu) << "every transfer is complete";
    // Function 29 reports whether function 5 has run: 0 before it, 1 after.
    EXPECT_EQ(sifman(29, {}), 0u);
    EXPECT_EQ(sifman(5, {}), 0u);
    EXPECT_EQ(sifman(29, {}), 1u);
    // An unknown sifman number is still handled and answers 0, whereas sifcmdHle turns unknown
    // numbers down.
    EXPECT_EQ(sifman(99, {}), 0u);
    fill(kPacket + 0x100, 16, 0);
    // The one successful DMA took id 1, so the command gets 2.
    EXPECT_EQ(sifcmd(12, {1, kPacket + 0x100, 16, 0, 0, 0}), 2u) << "commands and DMA share the ids";
}

TEST_F(SifLibraries, ServersRegisterIntoTheirRecordAndTheLastOneServes) {
    constexpr uint32_t kRecord = kPacket + 0x200;
    // The arguments are the record, server id, function and buffer, with the queue as the seventh.
    // The id, function and buffer are written into the record at offsets 32, 40 and 44, and gp is
    // kept so that the function can run with its module's value.
    EXPECT_EQ(sifcmd(17, {kRecord, 0x1234, 0x5000, 0xA8000, 0, 0, 0xA9000}, 0x7000), kRecord);
    EXPECT_EQ(memory.read32(kRecord + 32), 0x1234u);
    EXPECT_EQ(memory.read32(kRecord + 40), 0x5000u);
    EXPECT_EQ(memory.read32(kRecord + 44), 0xA8000u);
    ASSERT_NE(sif.server(0x1234), nullptr);
    EXPECT_EQ(sif.server(0x1234)->gp, 0x7000u);
    EXPECT_EQ(sif.server(0x1234)->queue, 0xA9000u);
    // The same id registered again replaces the entry instead of adding one, here with a null
    // record.
    EXPECT_EQ(sifcmd(17, {0, 0x1234, 0x6000, 0xA8000, 0, 0, 0}), 0u);
    EXPECT_EQ(sif.server(0x1234)->function, 0x6000u) << "the second registration serves";
    EXPECT_EQ(sif.serverCount(), 1u);
    EXPECT_TRUE(sif.hasServer(0x1234));
    // Removal matches on the record address. The current entry was registered with record 0, so
    // kRecord no longer matches and only the next call removes it.
    sifcmd(24, {kRecord, 0});
    EXPECT_TRUE(sif.hasServer(0x1234)) << "that record no longer names an entry";
    sifcmd(24, {0, 0});
    EXPECT_FALSE(sif.hasServer(0x1234));
    // Function 19 simply answers the queue address it was given.
    EXPECT_EQ(sifcmd(19, {0xA9000, 3}), 0xA9000u);
    for (uint32_t function : {4u, 5u, 14u, 18u, 20u, 29u}) EXPECT_EQ(sifcmd(function, {1, 2, 3}), 0u) << function;
    IopCpuContext c = context({});
    EXPECT_FALSE(sif.sifcmdHle(30, c));
    EXPECT_FALSE(sif.sifcmdHle(3, c));
    // A function that is not handled must leave v0 alone, so the marker put there by callContext
    // is still in place.
    EXPECT_EQ(c.gpr[kRegV0], kUnsetV0);
}

TEST_F(SifLibraries, TheRpcLoopPutsItsThreadToSleep) {
    IopThreadManager& threads = emulator.threads();
    const uint32_t block[5] = {0, 0, 0x1000, 0x400, 10};
    memory.writeBlock(kPacket + 0x300, block, sizeof block);
    IopCpuContext c = context({kPacket + 0x300});
    threads.thbaseHle(4, c, 0);
    auto id = static_cast<int32_t>(c.gpr[kRegV0]);
    c = context({static_cast<uint32_t>(id), 0});
    threads.thbaseHle(6, c, 0);
    // Picking the thread opens a slice for it, which the sleep request needs: it applies to the
    // thread that is running.
    IopGuestThread* thread = threads.pickNextThread(0);
    ASSERT_NE(thread, nullptr);
    // Function 22 only asks for a yield; the thread counts as sleeping once finishThreadSlice has
    // closed the slice.
    EXPECT_TRUE(sif.sifcmdHle(22, thread->context));
    EXPECT_TRUE(thread->context.yieldRequested);
    threads.finishThreadSlice(*thread, kIopThreadExitAddress);
    EXPECT_EQ(threads.findThread(id)->state, kThreadSleeping);
    EXPECT_EQ(sifcmd(22, {0}), 0u) << "outside a slice nothing sleeps";
}

// Server functions run as guest calls: a0 = RPC number, a1 = buffer,
// a2 = bytes sent. This one sums the words sent into the buffer's first word
// and answers the address in the word at 0x5800 (0: the buffer).
class RpcServerCall : public SifLibraries {
protected:
    RpcServerCall() {
        GuestCode server(0x5000);
        // t0 is the running sum, t1 the read pointer and t2 the number of whole words, a2 / 4.
        server << ADDU(t0, zero, zero) << ADDU(t1, a1, zero) << SRL(t2, a2, 2);
        uint32_t loop = server.here();  // 0x500C; the loop ends at 0x502C
        // The branch offset counts from the delay slot at 0x5010: 0x5010 + 7 * 4 is 0x502C, just
        // past the loop. Adding or removing an instruction in the loop means changing the 7.
        server << BEQ(t2, zero, 7) << NOP << LW(t3, 0, t1) << ADDIU(t1, t1, 4) << ADDIU(t2, t2, -1)
               << ADDU(t0, t0, t3);
        server.branchTo(loop);
        // The sum replaces the first word sent and the RPC number the second, so a reply read from
        // the buffer shows both.
        server << SW(t0, 0, a1) << SW(a0, 4, a1);
        server.li(t4, 0x5800) << LW(v0, 0, t4) << NOP << JR(ra) << NOP;
        server.writeTo(memory);
    }

    // Data goes out from kEe and the reply comes back 0x10000 above it, so the two areas cannot
    // overlap at the sizes used here.
    IopRpcRequest request(uint32_t sid, uint32_t sendSize, uint32_t recvSize) {
        IopRpcRequest r;
        r.sid = sid;
        r.rpcNumber = 9;
        r.sendAddress = kEe;
        r.sendSize = sendSize;
        r.recvAddress = kEe + 0x10000;
        r.recvSize = recvSize;
        return r;
    }
};

TEST_F(RpcServerCall, CopiesTheDataInRunsTheServerAndCopiesTheReplyOut) {
    // The four words are 10, 20, 30 and 40, which the server adds up to 100.
    for (uint32_t i = 0; i < 4; ++i) host.setEeWord(kEe + 4 * i, 10 * (i + 1));
    sifcmd(17, {0, 0x77, 0x5000, 0xA8000, 0, 0, 0}, 0x1234);
    IopRpcReply reply = emulator.callRpcServer(request(0x77, 16, 8));
    EXPECT_EQ(reply.handled, 1);
    EXPECT_EQ(reply.replyAddress, kEe + 0x10000);
    EXPECT_EQ(reply.signalSemaphore, 1);
    EXPECT_EQ(reply.signalSemaphoreNoWait, 1);
    EXPECT_EQ(reply.servedByIop, 1u);
    EXPECT_EQ(reply.skipEndFunction, 0u);
    EXPECT_EQ(reply.eeFunction, 0u);
    EXPECT_EQ(host.eeWord(kEe + 0x10000), 100u) << "the server's answer, from its buffer";
    EXPECT_EQ(host.eeWord(kEe + 0x10004), 9u) << "a0 was the RPC number";
    EXPECT_EQ(emulator.counters().rpcServers, 1u);

    IopRpcReply none = emulator.callRpcServer(request(0x78, 16, 8));
    EXPECT_EQ(none.handled, 0);
    EXPECT_EQ(none.servedByIop, 0u);
    // An id can be registered with function 0, but a call to it counts as not handled, like a call
    // to an id nobody registered.
    sifcmd(17, {0, 0x79, 0, 0xA8000, 0, 0, 0});
    EXPECT_EQ(emulator.callRpcServer(request(0x79, 16, 8)).handled, 0) << "a server without a function";
}

TEST_F(RpcServerCall, CopiesAreCutAtTheEndOfIopRam) {
    struct Case {
        const char* what;
        uint32_t buffer;
        uint32_t replyAt;  // what the server answers as the reply address
        uint32_t sendSize, recvSize;
        uint32_t copiedIn, copiedOut;
    };
    // From 0x1FFFC0 only 0x40 bytes remain before RAM ends at 0x200000, so 0x100 sent is cut to
    // 0x40. From 0x1FFFF0 only 0x10 remain, so the other 0x30 bytes of the reply are zeroed.
    const Case cases[] = {
        {"a buffer near the end takes what fits", 0x1FFFC0, 0, 0x100, 0x40, 0x40, 0x40},
        {"a KSEG0 buffer lands in RAM", 0x800A0000, 0, 0x20, 0x20, 0x20, 0x20},
        {"a reply near the end is cut and the rest zeroed", 0xA8000, 0x1FFFF0, 0x10, 0x40, 0x10, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Word n holds n + 1 in every byte, so the last word that arrived tells how much was
        // copied: 0x40 bytes end in 0x10101010.
        for (uint32_t i = 0; i < 0x100; i += 4) host.setEeWord(kEe + i, 0x01010101u * (1 + i / 4));
        // The fill differs from both zero and the copied data, so zeroed words can be told from
        // words left alone.
        for (uint32_t i = 0; i < 0x40; i += 4) host.setEeWord(kEe + 0x10000 + i, 0xEEEEEEEE);
        memory.write32(0x5800, c.replyAt);
        // The server writes only the first two words of its buffer, so offset 8 of a separate
        // reply area needs a value of its own to check.
        if (c.replyAt != 0) memory.write32(c.replyAt + 8, 0xABCD);
        sifcmd(17, {0, 0x77, 0x5000, c.buffer, 0, 0, 0});
        IopRpcRequest r = request(0x77, c.sendSize, c.recvSize);
        r.rpcNumber = 0;
        // The server sums what it was told was sent; make it read none so
        // that it cannot run off the end of RAM.
        r.sendSize = c.sendSize;
        memory.write32(0x5008, 0x240A0000);  // addiu t2, zero, 0: no words summed
        EXPECT_EQ(emulator.callRpcServer(r).handled, 1);
        // Folds 0x800A0000 to 0xA0000, where the copied data is expected.
        uint32_t base = IopMemory::physical(c.buffer);
        EXPECT_EQ(memory.read32(base + c.copiedIn - 4), 0x01010101u * (c.copiedIn / 4)) << "last word copied in";
        uint32_t replyBase = c.replyAt == 0 ? base : c.replyAt;
        // Offset 8 is the first word the server does not overwrite with its sum and RPC number.
        EXPECT_EQ(host.eeWord(kEe + 0x10000 + 8), memory.read32(replyBase + 8));
        for (uint32_t i = c.copiedOut; i < c.recvSize; i += 4) {
            EXPECT_EQ(host.eeWord(kEe + 0x10000 + i), 0u) << "zeroed past RAM at " << i;
        }
        // Only the KSEG0 case gets here, with 0x20 bytes received. The fill is 0x40 bytes long, so
        // a reply of that size has no filled word after it to check.
        if (c.copiedOut == c.recvSize && c.recvSize < 0x40) {
            EXPECT_EQ(host.eeWord(kEe + 0x10000 + c.recvSize), 0xEEEEEEEEu) << "nothing past the receive size";
        }
    }
}

}  // namespace
}  // namespace kiln::iop::detail::testing
