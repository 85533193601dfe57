// One frame's road from a CHCR store to the GS: a cnt/ref/end chain in RDRAM
// carrying MPG, UNPACK, MSCAL and DIRECT, started by a guest store of 0x145
// to VIF1's CHCR, runs on the VIF1 worker with a real VU1 behind MSCAL; the
// GIF queue sees the packets of the three paths in path order, and the
// channel completes with one DMAC interrupt once the job's completion is
// taken on the game thread.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dma_tag.h"
#include "dma_vif_fixture.h"
#include "gif_vu1_rig.h"
#include "ps2_runtime.h"
#include "vif1_worker.h"
#include "vu_assembler.h"
#include "vu_unit.h"

namespace {

using namespace dma_vif_test;
using namespace dma_channel;
using namespace dma_tag_id;

// Doubles the qword at TOP into TOP + 1 and kicks the packet at TOP + 2.
constexpr const char* kDoubleAndKick = R"(
        nop | xtop vi1
        nop | lq.xyzw vf1, 0(vi1)
        add.xyzw vf2, vf1, vf1 | nop
        nop | sq.xyzw vf2, 1(vi1)
        nop | iaddiu vi2, vi1, 2
        nop | xgkick vi2
        nop[e] | nop
        nop | nop
)";

TEST(DmaVifEndToEndTest, AChainStartedByAGuestStoreReachesVu1AndTheGifInPathOrder) {
  PS2Runtime rt;
  PS2Memory& mem = rt.memory();
  ASSERT_TRUE(mem.initialize(0x2000000));
  uint8_t* rdram = mem.rdram();

  std::vector<int> interrupts;
  EeKernelEntries entries;
  entries.raiseDmacInterrupt = [&](uint8_t*, PS2Runtime&, int channel) { interrupts.push_back(channel); };
  rt.setKernelEntries(entries);

  GifVu1Rig rig(mem);

  const vuasm::AssembleResult program = vuasm::assemble(kDoubleAndKick, "double-and-kick");
  ASSERT_TRUE(program.ok());
  const uint32_t programQwords = (program.size + 15) / 16;

  // cnt: OFFSET and MPG of the program (STCYCL and BASE ride in the tag).
  Stream cnt;
  cnt.words({vif::offset(0x80), vif::nop(), vif::nop(), vif::mpg(programQwords * 2, 0)});
  cnt.raw(program.image.data(), programQwords * 16);
  putTag(mem, 0x10000, kCnt, uint32_t(cnt.size() / 16), 0, false, vif::stcycl(4, 4), vif::base(0x100));
  std::memcpy(rdram + 0x10010, cnt.data(), cnt.size());
  const uint32_t refTag = 0x10010 + cnt.size();

  // ref: an UNPACK kept elsewhere: the vertex, a spare qword, the kick packet.
  const Bytes kick = gifPacket(gifTag(1, true, 0, 1) , 1, 0);
  Stream unpack;
  unpack.words({vif::nop(), vif::nop(), vif::nop(), vif::unpack(3, 0, 4, 0, {false, false, true})});
  unpack.floats({1, 2, 3, 4}).words({0, 0, 0, 0});
  Bytes kickPacket = kick;
  const uint64_t adRegs = 0xE;  // A+D
  std::memcpy(kickPacket.data() + 8, &adRegs, 8);
  const uint64_t prim[2] = {6, 0};
  std::memcpy(kickPacket.data() + 16, prim, 16);
  unpack.raw(kickPacket);
  std::memcpy(rdram + 0x20000, unpack.data(), unpack.size());
  putTag(mem, refTag, kRef, unpack.size() / 16, 0x20000);

  // end: MSCAL, then a DIRECT packet of its own.
  Bytes direct = gifPacket(gifTag(1, true, 0, 1), 1, 0x2D);
  std::memcpy(direct.data() + 8, &adRegs, 8);
  Stream end;
  end.words({vif::mscal(0), vif::nop(), vif::nop(), vif::direct(2)});
  end.raw(direct);
  putTag(mem, refTag + 16, kEnd, end.size() / 16);
  std::memcpy(rdram + refTag + 32, end.data(), end.size());

  // A PATH3 packet already waits in the queue.
  const Bytes path3 = gifPacket(gifTag(1, true, 0, 1), 1, 0x33);
  mem.submitGifPacket(3, path3.data(), uint32_t(path3.size()), false, false);

  R5900Context ctx;
  rt.slowWrite32(rdram, &ctx, kVif1 + kTadr, 0x10000);
  rt.slowWrite32(rdram, &ctx, kVif1, 0x145);
  EXPECT_EQ(ctx.cop0Cause, 0u);
  EXPECT_TRUE(interrupts.empty());  // the job runs on; its completion is not taken yet

  Vif1Worker& worker = vif1Worker();
  worker.waitIdle();
  EXPECT_TRUE(interrupts.empty());
  EXPECT_EQ(mem.storedIoWord(kDStat) & 2u, 0u);
  // The scheduler's pass takes the completion and delivers its interrupt.
  ASSERT_TRUE(completeVif1Job());
  rt.deliverDmaInterrupts(rdram);
  EXPECT_EQ(interrupts, std::vector<int>{1});
  EXPECT_FALSE(completeVif1Job());
  rt.deliverDmaInterrupts(rdram);
  EXPECT_EQ(interrupts, std::vector<int>{1});

  EXPECT_EQ(mem.storedIoWord(kDStat) & 2u, 2u);
  EXPECT_EQ(mem.storedIoWord(kVif1) & kStr, 0u);
  EXPECT_EQ(mem.storedIoWord(kVif1 + kQwc), 0u);
  EXPECT_EQ(mem.storedIoWord(kVif1 + kTadr), refTag + 16);

  // VU1 data memory: the unpacked qwords from TOPS (BASE) and the program's
  // result beside them.
  auto lane = [&](uint32_t qword, int k) {
    float f;
    std::memcpy(&f, mem.vu1Data() + qword * 16 + 4 * k, 4);
    return f;
  };
  EXPECT_EQ(lane(0x100, 0), 1.0f);
  EXPECT_EQ(lane(0x100, 3), 4.0f);
  EXPECT_EQ(lane(0x101, 0), 2.0f);
  EXPECT_EQ(lane(0x101, 3), 8.0f);
  EXPECT_EQ(std::memcmp(mem.vu1Data() + 0x102 * 16, kickPacket.data(), 32), 0);
  EXPECT_EQ(mem.vif1Regs.top, 0x100u);
  EXPECT_EQ(mem.vif1Regs.tops, 0x180u);

  // The kick flushed the queue with the waiting PATH3 packet behind it; the
  // DIRECT came after.
  ASSERT_EQ(rig.seen.size(), 3u);
  EXPECT_EQ(rig.seen[0].path, 1);
  EXPECT_EQ(rig.seen[0].bytes, kickPacket);
  EXPECT_EQ(rig.seen[1].path, 3);
  EXPECT_EQ(rig.seen[1].bytes, path3);
  EXPECT_EQ(rig.seen[2].path, 2);
  EXPECT_EQ(rig.seen[2].bytes, direct);
  mem.gifQueue = nullptr;
}

}  // namespace
