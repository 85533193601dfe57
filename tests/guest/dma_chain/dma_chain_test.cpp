// The guest program dma_chain.c as generated code: it builds a cnt/ref/end
// chain with MPG, UNPACK, MSCAL and DIRECT in RDRAM and sends it with the DMA
// library's chain send, bound to the runtime's handler. The runtime around it
// is the one of the host-side end-to-end case (a real VU1 behind MSCAL, a GIF
// queue with a PATH3 packet waiting), and so are the checks: VU1 data memory,
// the GIF packets in path order, D_STAT bit 1, and exactly one channel-1
// completion and DMAC interrupt once the job has completed. Between passes of
// the guest runner the scheduler stand-in does what the EE scheduler's pass
// does: it takes a finished VIF1 job's completion and delivers the DMA
// interrupts on the game thread. The chain is built in RDRAM, and once more
// in the scratchpad, which the send keeps as a scratchpad address.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dma_tag.h"
#include "dma_vif_fixture.h"
#include "gif_vu1_rig.h"
#include "ee_scheduler_interface.h"
#include "eegen/elf_reader.h"
#include "guest_runner.h"
#include "vif1_completing_scheduler.h"
#include "ps2_runtime.h"
#include "vif1_worker.h"
#include "vu_assembler.h"
#include "vu_unit.h"

namespace {

using namespace dma_vif_test;
using namespace dma_channel;
using namespace dma_tag_id;

// The guest's report: "name word word ..." per line, words in hexadecimal.
std::map<std::string, std::vector<uint32_t>> parseReport(const std::string& output) {
  std::map<std::string, std::vector<uint32_t>> lines;
  std::istringstream in(output);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream fields(text);
    std::string name, word;
    fields >> name;
    std::vector<uint32_t>& words = lines[name];
    while (fields >> word) words.push_back(uint32_t(std::stoul(word, nullptr, 16)));
  }
  return lines;
}

std::string readFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct RaisedInterrupt {
  int channel;
  uint32_t dstat;
  uint32_t chcr;
  bool onGameThread;
};

// The chain the host-side case writes, at the guest's addresses.
struct ExpectedChain {
  Bytes chain;   // cnt tag and data, ref tag, end tag and data
  Bytes unpack;  // what the ref tag points at
  Bytes kickPacket;
  Bytes direct;
};

ExpectedChain expectedChain(const vuasm::AssembleResult& program, uint32_t unpackAddress) {
  ExpectedChain e;
  const uint32_t programQwords = (program.size + 15) / 16;
  const uint64_t adRegs = 0xE;

  Stream cnt;
  cnt.words({vif::offset(0x80), vif::nop(), vif::nop(), vif::mpg(programQwords * 2, 0)});
  cnt.raw(program.image.data(), programQwords * 16);

  e.kickPacket = gifPacket(gifTag(1, true, 0, 1), 1, 0);
  std::memcpy(e.kickPacket.data() + 8, &adRegs, 8);
  const uint64_t prim[2] = {6, 0};
  std::memcpy(e.kickPacket.data() + 16, prim, 16);
  Stream unpack;
  unpack.words({vif::nop(), vif::nop(), vif::nop(), vif::unpack(3, 0, 4, 0, {false, false, true})});
  unpack.floats({1, 2, 3, 4}).words({0, 0, 0, 0});
  unpack.raw(e.kickPacket);
  e.unpack = unpack.bytes;

  e.direct = gifPacket(gifTag(1, true, 0, 1), 1, 0x2D);
  std::memcpy(e.direct.data() + 8, &adRegs, 8);
  Stream end;
  end.words({vif::mscal(0), vif::nop(), vif::nop(), vif::direct(2)});
  end.raw(e.direct);

  auto tag = [](Stream& s, uint32_t id, uint32_t qwc, uint32_t addr, uint32_t w2, uint32_t w3) {
    s.words({(qwc & 0xFFFFu) | (id << 28), addr, w2, w3});
  };
  Stream chain;
  tag(chain, kCnt, cnt.size() / 16, 0, vif::stcycl(4, 4), vif::base(0x100));
  chain.raw(cnt.bytes);
  tag(chain, kRef, unpack.size() / 16, unpackAddress, 0, 0);
  tag(chain, kEnd, end.size() / 16, 0, 0, 0);
  chain.raw(end.bytes);
  e.chain = chain.bytes;
  return e;
}

uint32_t guestSymbol(const std::string& name) {
  const eegen::ElfImage elf = eegen::ElfImage::load(KILN_GUEST_ELF);
  for (const eegen::ElfSymbol& s : elf.symbols()) {
    if (s.name == name) return s.value;
  }
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

class GuestDmaChainTest : public ::testing::TestWithParam<bool> {};

TEST_P(GuestDmaChainTest, AChainSentByTheLibraryFromGeneratedCodeReachesVu1AndTheGifInPathOrder) {
  const bool inScratchpad = GetParam();
  PS2Runtime rt;
  ASSERT_TRUE(kiln_test::loadGuestProgram(rt, KILN_GUEST_ELF));
  PS2Memory& mem = rt.memory();
  uint8_t* rdram = mem.rdram();
  const uint32_t place = guestSymbol("chainInScratchpad");
  ASSERT_NE(place, 0u);
  const uint32_t one = 1;
  if (inScratchpad) std::memcpy(rdram + place, &one, 4);

  const std::thread::id gameThread = std::this_thread::get_id();
  std::vector<RaisedInterrupt> interrupts;
  EeKernelEntries entries;
  entries.raiseDmacInterrupt = [&](uint8_t*, PS2Runtime&, int channel) {
    interrupts.push_back({channel, mem.storedIoWord(kDStat), mem.storedIoWord(kVif1),
                          std::this_thread::get_id() == gameThread});
  };
  rt.setKernelEntries(entries);

  GifVu1Rig rig(mem);

  // A PATH3 packet already waits in the queue.
  const Bytes path3 = gifPacket(gifTag(1, true, 0, 1), 1, 0x33);
  mem.submitGifPacket(3, path3.data(), uint32_t(path3.size()), false, false);

  kiln_test::Vif1CompletingScheduler scheduler(rt);
  kiln_test::GuestRunner runner(rt, scheduler);
  const kiln_test::GuestRunResult r = runner.run(rt.mainContext, 5'000'000);
  ASSERT_TRUE(r.exited) << r.describe() << "\n" << r.output;
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto report = parseReport(r.output);
  auto word = [&](const char* name) {
    EXPECT_EQ(report[name].size(), 1u) << name << " in\n" << r.output;
    return report[name].empty() ? 0xDEADBEEFu : report[name][0];
  };

  // The chain in RDRAM is the host-side case's, microprogram and all.
  const vuasm::AssembleResult program = vuasm::assemble(readFile(KILN_DOUBLE_AND_KICK_VSM), "double-and-kick");
  ASSERT_TRUE(program.ok());
  const uint32_t chainAddress = word("chain");
  const uint32_t unpackAddress = word("unpack");
  const ExpectedChain expected = expectedChain(program, unpackAddress);
  const uint8_t* chainBytes = nullptr;
  if (inScratchpad) {
    ASSERT_EQ(chainAddress, 0x70000000u);
    chainBytes = mem.scratchpad();
  } else {
    ASSERT_LE(uint64_t(chainAddress) + expected.chain.size(), kRdramSize);
    chainBytes = rdram + chainAddress;
  }
  ASSERT_LE(uint64_t(unpackAddress) + expected.unpack.size(), kRdramSize);
  EXPECT_EQ(Bytes(chainBytes, chainBytes + expected.chain.size()), expected.chain);
  EXPECT_EQ(Bytes(rdram + unpackAddress, rdram + unpackAddress + expected.unpack.size()), expected.unpack);
  const uint32_t endTag = chainAddress + uint32_t(expected.chain.size()) - 64;  // the end tag and its three qwords
  EXPECT_EQ(word("endtag"), endTag);

  // The library's answers as the guest saw them.
  EXPECT_EQ(word("send"), 0u);
  EXPECT_EQ(word("poll"), 1u);
  EXPECT_EQ(word("sync"), 0u);

  // Exactly one completion of channel 1, raised on the game thread once the
  // job had completed; none after it.
  ASSERT_EQ(interrupts.size(), 1u);
  EXPECT_EQ(interrupts[0].channel, 1);
  EXPECT_EQ(interrupts[0].dstat & 2u, 2u);
  EXPECT_EQ(interrupts[0].chcr & kStr, 0u);
  EXPECT_TRUE(interrupts[0].onGameThread);
  EXPECT_FALSE(completeVif1Job());
  rt.deliverDmaInterrupts(rdram);
  EXPECT_EQ(interrupts.size(), 1u);
  EXPECT_FALSE(isVif1JobPending());

  // The channel and D_STAT, in the register file and through guest reads.
  EXPECT_EQ(mem.storedIoWord(kDStat) & 2u, 2u);
  EXPECT_EQ(word("dstat") & 2u, 2u);
  EXPECT_EQ(mem.storedIoWord(kVif1) & kStr, 0u);
  EXPECT_EQ(word("chcr") & kStr, 0u);
  EXPECT_EQ(mem.storedIoWord(kVif1 + kQwc), 0u);
  EXPECT_EQ(word("qwc"), 0u);
  EXPECT_EQ(mem.storedIoWord(kVif1 + kTadr), endTag);
  EXPECT_EQ(word("tadr"), endTag);

  // VU1 data memory: the unpacked qwords from TOPS (BASE) and the program's
  // result beside them, in the host's view and in the guest's.
  Bytes expectedData(64);
  const float vertex[4] = {1, 2, 3, 4}, doubled[4] = {2, 4, 6, 8};
  std::memcpy(expectedData.data(), vertex, 16);
  std::memcpy(expectedData.data() + 16, doubled, 16);
  std::memcpy(expectedData.data() + 32, expected.kickPacket.data(), 32);
  EXPECT_EQ(Bytes(mem.vu1Data() + 0x100 * 16, mem.vu1Data() + 0x104 * 16), expectedData);
  std::vector<uint32_t> expectedWords(16);
  std::memcpy(expectedWords.data(), expectedData.data(), 64);
  EXPECT_EQ(report["vu1"], expectedWords);
  EXPECT_EQ(mem.vif1Regs.top, 0x100u);
  EXPECT_EQ(mem.vif1Regs.tops, 0x180u);
  EXPECT_EQ(word("top"), 0x100u);
  EXPECT_EQ(word("tops"), 0x180u);

  // The kick flushed the queue with the waiting PATH3 packet behind it; the
  // DIRECT came after.
  ASSERT_EQ(rig.seen.size(), 3u);
  EXPECT_EQ(rig.seen[0].path, 1);
  EXPECT_EQ(rig.seen[0].bytes, expected.kickPacket);
  EXPECT_EQ(rig.seen[1].path, 3);
  EXPECT_EQ(rig.seen[1].bytes, path3);
  EXPECT_EQ(rig.seen[2].path, 2);
  EXPECT_EQ(rig.seen[2].bytes, expected.direct);
  mem.gifQueue = nullptr;
}

INSTANTIATE_TEST_SUITE_P(ChainPlace, GuestDmaChainTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "InTheScratchpad" : "InRdram";
                         });

}  // namespace
