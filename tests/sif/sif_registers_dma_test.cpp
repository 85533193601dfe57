// The SIF register table and the EE-to-IOP DMA call: reset values, the
// checks that refuse a descriptor array before anything moves, the copy with
// its notices to the IOP, the DMAC interrupt and the transfer ids, and the
// syscall numbers that installSif adds to the kernel's table.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "kiln/iop/iop_system.h"
#include "ee_interrupt_syscalls.h"
#include "guest_pointer.h"
#include "kiln/iop/detail/iop_service.h"
#include "ps2_iop_host_adapter.h"
#include "sif_install.h"
#include "sif_registers_dma.h"
#include "syscall_fixture.h"

namespace {

using namespace ps2_syscalls;
using kiln::iop::IopSifDmaNotice;

// Records the notices the IOP side is sent.
class NoticeProbe final : public kiln::iop::detail::IopService {
 public:
  std::vector<IopSifDmaNotice> notices;

  std::string_view name() const override { return "sif-dma-probe"; }
  std::span<const uint32_t> rpcServerIds() const override { return {}; }
  std::span<const std::string_view> moduleNames() const override { return {}; }
  void reset() override {}
  int32_t rpcArgumentLayout(const kiln::iop::IopRpcLayoutQuery&) override { return kiln::iop::kRpcLayoutNoOpinion; }
  kiln::iop::IopRpcReply handleRpc(const kiln::iop::IopRpcRequest&) override { return {}; }
  void tick(const IopSifDmaNotice& notice) override { notices.push_back(notice); }
  void describe(std::vector<kiln::iop::IopServiceMetric>&) override {}
};

bool sameNotice(const IopSifDmaNotice& a, const IopSifDmaNotice& b) {
  return a.direction == b.direction && a.phase == b.phase && a.source == b.source &&
         a.destination == b.destination && a.byteCount == b.byteCount;
}

struct Descriptor {
  uint32_t source, destination, size, attribute;
};

class SifSyscalls : public SyscallFixture {
 protected:
  static constexpr uint32_t kArray = kScratch;
  static constexpr uint32_t kSource = kScratch + 0x1000;
  static constexpr uint32_t kIopTarget = 0x00010000;

  void SetUp() override {
    SyscallFixture::SetUp();
    installSif(runtime);
    // The process keeps one register table; each test starts from its reset.
    SifCommandState::instance().reset();
    auto owned = std::make_unique<NoticeProbe>();
    probe = owned.get();
    std::vector<std::unique_ptr<kiln::iop::detail::IopService>> services;
    services.push_back(std::move(owned));
    runtime.replaceIopFrontEnd(std::make_unique<kiln::iop::IopSystem>(runtime.iopHost(), std::move(services)));
    for (uint32_t i = 0; i < 0x100; ++i) rdram[kSource + i] = static_cast<uint8_t>(i ^ 0x5A);
    // A DMAC handler on the SIF's cause, so that each interrupt queues one guest call.
    ASSERT_GT(v0(AddDmacHandler, {5, kernel_guest::kHandler, 0, 9}), 0);
    call(EnableDmac, {5});
    ASSERT_EQ(s->pendingInvocationCount(), 0u);
  }

  void writeDescriptors(std::initializer_list<Descriptor> list) {
    uint32_t at = kArray;
    for (const Descriptor& d : list) {
      writeWords(at, {d.source, d.destination, d.size, d.attribute});
      at += 16;
    }
  }

  std::vector<uint8_t> iopBytes(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_TRUE(runtime.readIopMemory(address, bytes.data(), length));
    return bytes;
  }
  std::vector<uint8_t> eeBytes(uint32_t address, uint32_t length) const {
    return std::vector<uint8_t>(rdram + address, rdram + address + length);
  }
  bool iopUntouched(uint32_t address, uint32_t length) {
    return iopBytes(address, length) == std::vector<uint8_t>(length, 0);
  }

  NoticeProbe* probe = nullptr;
};

TEST_F(SifSyscalls, RegistersStartAtTheirResetValuesAndResetRestoresThem) {
  SifCommandState& state = SifCommandState::instance();
  SifCommandState fresh;
  EXPECT_EQ(fresh.readRegister(4), 0x20000u);
  EXPECT_EQ(v0(sceSifGetReg, {4}), 0x20000);
  EXPECT_EQ(v0(sceSifSetReg, {4, 7}), 0x20000);
  EXPECT_EQ(v0(sceSifGetReg, {4}), 7);
  // An absent register reads 0 and answers 0 when first set.
  EXPECT_EQ(v0(sceSifGetReg, {0x1234}), 0);
  EXPECT_EQ(v0(sceSifSetReg, {0x1234, 0x80000001u}), 0);
  for (uint32_t reg : {0x80000000u, 0x80000001u, 0x80000002u}) EXPECT_EQ(v0(sceSifSetReg, {reg, 3}), 0) << reg;

  // Results are sign-extended into v0 and its upper half is cleared.
  caller.gpr[ee_reg::kV0] = _mm_set1_epi32(0x3C3C3C3C);
  call(sceSifGetReg, {0x1234});
  alignas(16) std::array<uint64_t, 2> lanes;
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes.data()), caller.gpr[ee_reg::kV0]);
  EXPECT_EQ(lanes[0], 0xFFFFFFFF80000001ull);
  EXPECT_EQ(lanes[1], 0u);

  state.reset();
  EXPECT_EQ(v0(sceSifGetReg, {4}), 0x20000);
  EXPECT_EQ(v0(sceSifGetReg, {0x1234}), 0);
  EXPECT_EQ(v0(sceSifGetReg, {0x80000001u}), 0);

  // Another record is not the process's.
  EXPECT_EQ(fresh.setRegister(4, 1), 0x20000u);
  EXPECT_EQ(state.readRegister(4), 0x20000u);
}

// Each refusal is decided before anything is copied: no notice, no byte in
// IOP memory, no interrupt, and no id used up. The calls count on ids of
// their own so that the first success is known to answer 1.
TEST_F(SifSyscalls, ARefusedDescriptorArrayMovesNothing) {
  const Descriptor good{kSource, kIopTarget, 0x40, 0};
  struct Case {
    const char* what;
    std::vector<Descriptor> array;
    uint32_t address, count;
  };
  const std::vector<Case> cases = {
      {"count 0", {good}, kArray, 0},
      {"count 33", {good}, kArray, 33},
      {"no array", {good}, 0, 1},
      {"second too large", {good, {kSource, kIopTarget + 0x100, 0x2000001, 0}}, kArray, 2},
      {"second from an unmapped EE range", {good, {0x40000000, kIopTarget + 0x100, 0x10, 0}}, kArray, 2},
      {"second from above KSEG1", {good, {0xC0000000, kIopTarget + 0x100, 0x10, 0}}, kArray, 2},
      {"second wraps the address space", {good, {0xFFFFFFF0, kIopTarget + 0x100, 0x20, 0}}, kArray, 2},
      {"second runs past IOP memory", {good, {kSource, 0x001FFFF0, 0x20, 0}}, kArray, 2},
      {"second into the scratchpad's bit-31 window", {good, {0xF0000000, kIopTarget + 0x100, 0x10, 0}}, kArray,
       2},
  };
  SifDmaTransferIds ids;
  for (const Case& c : cases) {
    uint32_t at = kArray;
    for (const Descriptor& d : c.array) {
      writeWords(at, {d.source, d.destination, d.size, d.attribute});
      at += 16;
    }
    EXPECT_EQ(setSifDma(rdram, &runtime, c.address, c.count, ids), 0u) << c.what;
    EXPECT_TRUE(probe->notices.empty()) << c.what;
    EXPECT_TRUE(iopUntouched(kIopTarget, 0x200)) << c.what;
    EXPECT_EQ(s->pendingInvocationCount(), 0u) << c.what;
  }
  // Without a runtime nothing can be checked against IOP memory.
  writeDescriptors({good});
  EXPECT_EQ(setSifDma(rdram, nullptr, kArray, 1, ids), 0u);
  // None of the refusals took an id.
  writeDescriptors({good});
  EXPECT_EQ(setSifDma(rdram, &runtime, kArray, 1, ids), 1u);
  EXPECT_EQ(setSifDma(rdram, &runtime, kArray, 1, ids), 2u);
}

TEST_F(SifSyscalls, TransfersCopyInOrderBetweenNoticesAndRaiseOneInterrupt) {
  // A 32-entry array: two transfers, the rest skipped for a size of 0 or less.
  for (uint32_t i = 0; i < 32; ++i) writeWords(kArray + 16 * i, {kSource, kIopTarget, i % 2 ? 0u : 0xFFFFFFFCu, 0});
  writeWords(kArray + 16 * 3, {kSource, kIopTarget, 0x30, 0x1234});
  writeWords(kArray + 16 * 20, {kSource + 0x80, kIopTarget + 0x1000 + 3, 0x21, 0});
  const int32_t id = v0(sceSifSetDma, {kArray, 32});
  ASSERT_GT(id, 0);

  EXPECT_EQ(iopBytes(kIopTarget, 0x30), eeBytes(kSource, 0x30));
  EXPECT_EQ(iopBytes(kIopTarget + 0x1000 + 3, 0x21), eeBytes(kSource + 0x80, 0x21));
  EXPECT_TRUE(iopUntouched(kIopTarget + 0x30, 0x10));
  const std::vector<IopSifDmaNotice> expected = {
      {0, 0, kSource, kIopTarget, 0x30},
      {0, 1, kSource, kIopTarget, 0x30},
      {0, 0, kSource + 0x80, kIopTarget + 0x1003, 0x21},
      {0, 1, kSource + 0x80, kIopTarget + 0x1003, 0x21},
  };
  ASSERT_EQ(probe->notices.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(sameNotice(probe->notices[i], expected[i])) << i;
  EXPECT_EQ(s->pendingInvocationCount(), 1u);

  // The next transfer takes the next id; the source can be a KSEG0 address.
  writeDescriptors({{0x80000000u | kSource, kIopTarget + 0x2000, 4, 0}});
  EXPECT_EQ(v0(sceSifSetDma, {kArray, 1}), id + 1);
  EXPECT_EQ(iopBytes(kIopTarget + 0x2000, 4), eeBytes(kSource, 4));
  EXPECT_EQ(s->pendingInvocationCount(), 2u);
  EXPECT_EQ(v0(sceSifDmaStat, {static_cast<uint32_t>(id)}), -1);
}

TEST(SifDmaTransferIds, NeverHandsOutZero) {
  SifDmaTransferIds ids(0xFFFFFFFFu);
  EXPECT_EQ(ids.take(), 0xFFFFFFFFu);
  EXPECT_EQ(ids.take(), 1u);
  EXPECT_EQ(ids.take(), 2u);
}

TEST(SifEeRange, ResolvesOnlyWhereTheGuestAddressRuleHasMemory) {
  std::vector<uint8_t> ram(16);
  const uint8_t* rdram = ram.data();
  struct Case {
    uint32_t address, length;
    bool valid;
  };
  const Case cases[] = {
      {0, 0, true},
      {0xFFFFFFFFu, 0, true},
      {0x00100000, 0x2000000, true},        // folds through RDRAM's mask
      {0x1FFFFFF0, 0x20, true},             // KUSEG into the 0x20000000 mirror
      {0x3FFFFFF0, 0x20, false},            // runs into 0x40000000
      {0x9FFFFFF0, 0x20, true},             // KSEG0 into KSEG1
      {0xBFFFFFF0, 0x20, false},            // runs into 0xC0000000
      {0xFFFFFFF0, 0x11, false},            // wraps
      {0x6FFFFFF0, 0x10, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSifEeRangeValid(rdram, c.address, c.length), c.valid) << std::hex << c.address << "+" << c.length;
  }
  EXPECT_FALSE(isSifEeRangeValid(nullptr, 0x1000, 4));

  // The scratchpad window counts only while a scratchpad is in place.
  std::vector<uint8_t> scratchpad(0x4000);
  uint8_t* const saved = scratchpadBase;
  scratchpadBase = scratchpad.data();
  EXPECT_TRUE(isSifEeRangeValid(rdram, 0x70003FF0, 0x10));
  scratchpadBase = nullptr;
  EXPECT_FALSE(isSifEeRangeValid(rdram, 0x70003FF0, 0x10));
  EXPECT_FALSE(isSifEeRangeValid(rdram, 0x6FFFFFFF, 0x10));
  scratchpadBase = saved;
}

TEST_F(SifSyscalls, ASourceInTheScratchpadWindowIsCopiedFromTheScratchpad) {
  ASSERT_NE(scratchpadBase, nullptr);
  EXPECT_TRUE(isSifEeRangeValid(rdram, 0x70000000, 0x4000));
  EXPECT_FALSE(isSifEeRangeValid(rdram, 0x70000000, 0x4001));
  EXPECT_FALSE(isSifEeRangeValid(rdram, 0x6FFFFFFF, 2));
  for (uint32_t i = 0; i < 8; ++i) scratchpadBase[0x3FF8 + i] = static_cast<uint8_t>(0xA0 + i);
  writeDescriptors({{0x70003FF8, kIopTarget, 8, 0}});
  ASSERT_GT(v0(sceSifSetDma, {kArray, 1}), 0);
  EXPECT_EQ(iopBytes(kIopTarget, 8), std::vector<uint8_t>(scratchpadBase + 0x3FF8, scratchpadBase + 0x4000));
}

// The numbers and their interrupt forms reach the same handlers.
TEST_F(SifSyscalls, TheSyscallNumbersReachTheHandlers) {
  // Written from the kernel's list of numbers.
  const std::pair<int32_t, SyscallHandler> rows[] = {
      {0x76, sceSifDmaStat}, {-0x76, sceSifDmaStat}, {0x77, sceSifSetDma}, {-0x77, sceSifSetDma},
      {0x79, sceSifSetReg},  {-0x79, sceSifSetReg},  {0x7A, sceSifGetReg}, {-0x7A, sceSifGetReg},
  };
  for (const auto& [number, handler] : rows) EXPECT_EQ(findSyscallHandler(number), handler) << number;
  // Installing again adds no row twice.
  const size_t rowCount = syscallTable().size();
  installSif(runtime);
  EXPECT_EQ(syscallTable().size(), rowCount);

  uint32_t lastId = 0;
  for (int32_t sign : {1, -1}) {
    guest_shape::setGpr32(&caller, ee_reg::kV0, 0x55);
    ASSERT_TRUE(dispatchSyscallNumber(sign * 0x76, rdram, &caller, &runtime));
    EXPECT_EQ(static_cast<int32_t>(gprLow32(caller, ee_reg::kV0)), -1) << sign;

    guest_shape::setGpr32(&caller, ee_reg::kA0, 0x30);
    guest_shape::setGpr32(&caller, ee_reg::kA0 + 1, sign > 0 ? 9 : 10);
    ASSERT_TRUE(dispatchSyscallNumber(sign * 0x79, rdram, &caller, &runtime));
    EXPECT_EQ(gprLow32(caller, ee_reg::kV0), sign > 0 ? 0u : 9u) << sign;
    guest_shape::setGpr32(&caller, ee_reg::kV0, 0x55);
    ASSERT_TRUE(dispatchSyscallNumber(sign * 0x7A, rdram, &caller, &runtime));
    EXPECT_EQ(gprLow32(caller, ee_reg::kV0), sign > 0 ? 9u : 10u) << sign;

    writeDescriptors({{kSource, kIopTarget + 0x10 * (sign + 1), 4, 0}});
    guest_shape::setGpr32(&caller, ee_reg::kA0, kArray);
    guest_shape::setGpr32(&caller, ee_reg::kA0 + 1, 1);
    ASSERT_TRUE(dispatchSyscallNumber(sign * 0x77, rdram, &caller, &runtime));
    const uint32_t id = gprLow32(caller, ee_reg::kV0);
    EXPECT_NE(id, 0u) << sign;
    if (lastId != 0) {
      EXPECT_EQ(id, lastId + 1);
    }
    lastId = id;
  }
  EXPECT_EQ(iopBytes(kIopTarget, 4), eeBytes(kSource, 4));
  EXPECT_EQ(iopBytes(kIopTarget + 0x20, 4), eeBytes(kSource, 4));
}

}  // namespace
