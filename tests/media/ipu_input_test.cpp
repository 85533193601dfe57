// The IPU side: the input slot's dump of what was pulled, and sceIpuInit,
// which makes memory ready, runs the game's own set-up routine first when the
// program has one (a guest call on the calling thread, on the real kernel)
// and then sends the library's reset sequence through the memory map.
#include <gtest/gtest.h>

#include <cstring>

#include "context_words.h"
#include "game_profile.h"
#include "supported_game_profile.h"
#include "guest_shape.h"
#include "handler_harness.h"
#include "host_files.h"
#include "ipu_byte_source.h"
#include "ipu_library_calls.h"
#include "kernel_fixture.h"
#include "scratch_dir.h"

namespace {

using ps2_map::kIpuCmd;
using ps2_map::kIpuCtrl;
using ps2_map::kIpuInFifo;

// A source over a byte string that lowers the slot's flag when it runs dry,
// as the toIPU feed does.
IpuByteSource sourceOver(IpuSourceSlot& slot, std::vector<uint8_t> bytes, uint64_t claimExtra = 0) {
  auto at = std::make_shared<size_t>(0);
  auto data = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  return [&slot, at, data, claimExtra](std::vector<uint8_t>& out, uint64_t wanted) -> uint64_t {
    const size_t n = std::min<size_t>(size_t(wanted), data->size() - *at);
    out.insert(out.end(), data->begin() + ptrdiff_t(*at), data->begin() + ptrdiff_t(*at + n));
    *at += n;
    if (*at == data->size()) slot.setActive(false);
    return n + (n != 0 ? claimExtra : 0);
  };
}

TEST(IpuInput, TheDumpHoldsExactlyTheBytesThatWerePulled) {
  kiln_test::ScratchDir dir;
  const auto path = dir / "ipu.m2v";
  IpuSourceSlot slot(path.string());
  std::vector<uint8_t> bytes(5000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  slot.setSource(sourceOver(slot, bytes));
  std::vector<uint8_t> pulled;
  EXPECT_EQ(slot.pull(pulled, 64), 0u) << "an inactive slot is not pulled";
  slot.setActive(true);
  EXPECT_TRUE(slot.active());
  EXPECT_EQ(slot.pull(pulled, 2048), 2048u);
  EXPECT_EQ(slot.pull(pulled, 2048), 2048u);
  EXPECT_EQ(slot.pull(pulled, 2048), 904u);
  EXPECT_FALSE(slot.active());
  EXPECT_EQ(slot.pull(pulled, 2048), 0u);
  EXPECT_EQ(pulled, bytes);
  EXPECT_EQ(kiln_test::readHostFile(path), bytes);
}

TEST(IpuInput, ASourceClaimingMoreThanItAppendedDumpsOnlyWhatIsThere) {
  kiln_test::ScratchDir dir;
  const auto path = dir / "ipu.m2v";
  IpuSourceSlot slot(path.string());
  slot.setSource(sourceOver(slot, {1, 2, 3}, 100));
  slot.setActive(true);
  std::vector<uint8_t> pulled{9};
  EXPECT_EQ(slot.pull(pulled, 64), 103u);
  EXPECT_EQ(kiln_test::readHostFile(path), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(IpuInput, NoDumpPathWritesNoFile) {
  kiln_test::ScratchDir dir;
  IpuSourceSlot slot;
  slot.setSource(sourceOver(slot, {1, 2, 3}));
  slot.setActive(true);
  std::vector<uint8_t> pulled;
  EXPECT_EQ(slot.pull(pulled, 64), 3u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(IpuInit, MakesMemoryReadyWhenThereIsNone) {
  PS2Runtime runtime;
  R5900Context ctx;
  ASSERT_EQ(runtime.memory().rdram(), nullptr);
  ps2_stubs::sceIpuInit(nullptr, &ctx, &runtime);
  EXPECT_NE(runtime.memory().rdram(), nullptr);
  EXPECT_EQ(gprLow32(ctx, ee_reg::kV0), 0u);
  EXPECT_EQ(runtime.memory().storedIoWord(kIpuCtrl), 0x40000000u);
}

// The game's IPU set-up routine and a caller of sceIpuInit, written by hand
// in the shape generated code has, in a table around the routine's address.
struct IpuInitLog {
  bool routineRan = false;
  uint32_t routineA0 = 0;
  uint32_t ctrlInRoutine = 0;
  uint32_t cmdInRoutine = 0;
  int64_t v0 = 0;
  bool returned = false;
};
IpuInitLog initLog;

uint32_t tableBase() { return gameProfile().dataOr("ipu-init-routine", 0) & ~0xFFFu; }
uint32_t callerPc() { return tableBase() + 0x800; }

void routine(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
  initLog.routineRan = true;
  initLog.routineA0 = guest_shape::gpr32(ctx, guest_shape::a0);
  initLog.ctrlInRoutine = rt->memory().storedIoWord(kIpuCtrl);
  initLog.cmdInRoutine = rt->memory().storedIoWord(kIpuCmd);
  rt->memory().ioWord(kIpuCmd) = 0x12345678;  // the reset sequence comes after and ends with 0
  ctx->pc = guest_shape::gpr32(ctx, guest_shape::ra);
}

// caller: jal sceIpuInit | nop ; then records v0 and stops the kernel.
void caller(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  if (ctx->pc == callerPc() + 8) goto resumed;
  ctx->pendingInstructions += 2;
  ctx->pc = callerPc();
  // What the binding wrapper does: pc = ra, then the handler.
  guest_shape::setGpr32(ctx, guest_shape::ra, callerPc() + 8);
  ctx->pc = callerPc() + 8;
  ps2_stubs::sceIpuInit(rdram, ctx, rt);
resumed:
  initLog.v0 = guest_shape::gpr64(ctx, guest_shape::v0);
  initLog.returned = true;
  eeKernelScheduler(*rt)->requestStop();
}

struct IpuInitTable {
  RecompiledFunction slots[0x400] = {};
  GuestPcTable table;
  IpuInitTable(bool withRoutine) {
    if (withRoutine) slots[(gameProfile().dataOr("ipu-init-routine", 0) - tableBase()) / 4] = &routine;
    slots[(callerPc() - tableBase()) / 4] = &caller;
    slots[(callerPc() + 8 - tableBase()) / 4] = &caller;
    table.attach(tableBase(), tableBase() + 0x1000, 0x400, slots);
  }
};

class IpuInitOnKernel : public KernelFixture {
 protected:
  void runWith(bool withRoutine) {
    // The handler finds the game's words in the carried profile, which this
    // binary carries in place of the game's generated code.
    ASSERT_TRUE(carryTheSupportedGameProfile());
    ASSERT_TRUE(gameProfile().dataValue("ipu-init-routine")) << "the profile names no IPU set-up routine";
    const std::optional<uint32_t> tables = gameProfile().dataValue("ipu-reset-quadwords");
    ASSERT_TRUE(tables);
    for (uint32_t i = 0; i < 7 * 4; ++i) {
      const uint32_t word = 0xA0000000u + i;
      std::memcpy(rdram + *tables + 4 * i, &word, 4);
    }
    initLog = {};
    IpuInitTable table(withRoutine);
    runtime.useGuestPcTable(table.table);
    boot(callerPc());
    run();
    ASSERT_TRUE(initLog.returned);
  }

  void expectResetSent() {
    EXPECT_EQ(initLog.v0, 0);
    EXPECT_EQ(runtime.memory().storedIoWord(kIpuCtrl), 0x40000000u);
    EXPECT_EQ(runtime.memory().storedIoWord(kIpuCmd), 0u);
    // The FIFO last took the seventh quadword of the library's tables.
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(runtime.memory().storedIoWord(kIpuInFifo + 4 * k), 0xA0000018u + k);
  }
};

TEST_F(IpuInitOnKernel, TheGamesRoutineRunsFirstWithA0OneThenTheResetSequence) {
  runWith(true);
  EXPECT_TRUE(initLog.routineRan);
  EXPECT_EQ(initLog.routineA0, 1u);
  EXPECT_EQ(initLog.ctrlInRoutine, 0u) << "the reset came before the routine";
  expectResetSent();
}

TEST_F(IpuInitOnKernel, WithoutTheRoutineTheResetSequenceRunsAtOnce) {
  runWith(false);
  EXPECT_FALSE(initLog.routineRan);
  expectResetSent();
}

}  // namespace
