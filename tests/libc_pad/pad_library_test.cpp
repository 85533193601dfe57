// The pad library: ports, modes, the 32-byte blocks and the records.
#include <gtest/gtest.h>

#include <cstring>

#include "handler_fixture.h"
#include "pad_library.h"

namespace {

namespace kp = kiln::platform;

// Drives the pad library with made-up input: a test publishes key or gamepad states to a hub,
// opens a port, reads a 32-byte block into guest memory and checks its bytes along with the
// library's snapshot. A read delivers nothing until its port has been opened, and init closes the
// ports again. The fixture's tests each own their hub, sampler and library, so nothing carries
// over between them. The last test instead goes through the guest handlers, which work on
// process-wide state.
constexpr uint32_t kBuffer = 0x200000;
constexpr int kKeyX = 88, kKeyD = 68, kKey1 = 49, kKeyW = 87;

class PadLibraryTest : public HandlerTest {
 protected:
  // Works on a copy because the sequence number is set here: it rises by one per publish, starting
  // at 1, and replaces whatever the caller's state carried.
  void publish(const kp::InputState& state) {
    kp::InputState s = state;
    s.sequence = ++polls;
    hub.publish(s);
  }
  void holdKeys(std::initializer_list<int> keys) {
    kp::InputState s;
    for (int k : keys) s.keysDown.set(size_t(k));
    publish(s);
  }
  // The low byte comes first and a pressed button is a 0 bit. With only Cross (0x4000) held the
  // bytes are FF BF, giving 0xBFFF.
  uint16_t buttonsAt(uint32_t address) const { return uint16_t(rdram[address + 2] | rdram[address + 3] << 8); }
  uint32_t readPad(uint32_t port, uint32_t slot, uint32_t buffer, PS2Runtime* rt) {
    return pads.read(rdram, &ctx, rt, port, slot, buffer);
  }

  kp::InputHub hub;
  // The lookup finds no variable, so scripts set in the real environment cannot reach these tests.
  // Members are built in declaration order, so hub must stay above sampler, and both above pads.
  PadSampler sampler{hub, [](const char*) -> const char* { return nullptr; }, PadClockSources{}};
  PadLibrary pads{sampler, hub};
  uint64_t polls = 0;
};

TEST_F(PadLibraryTest, ReadsNeedAValidOpenPort) {
  // The 0xAB pattern shows whether a refused read wrote anything.
  std::memset(rdram + kBuffer, 0xAB, 32);
  EXPECT_EQ(readPad(0, 0, kBuffer, &runtime), 0u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(rdram[kBuffer + i], 0xAB);

  EXPECT_EQ(pads.portOpen(rdram, 0, 0, 0), 1u);
  EXPECT_EQ(pads.portOpen(rdram, 1, 0, 0x100000), 1u);
  EXPECT_EQ(pads.portOpen(rdram, 2, 0, 0), 0u);
  EXPECT_EQ(pads.portOpen(rdram, 0, 1, 0), 0u);
  EXPECT_EQ(readPad(0, 1, kBuffer, &runtime), 0u);
  EXPECT_EQ(readPad(2, 0, kBuffer, &runtime), 0u);
  // Taken as a signed number this port is -1, which an upper bound check alone would let through.
  EXPECT_EQ(readPad(0xFFFFFFFF, 0, kBuffer, &runtime), 0u);
  EXPECT_EQ(rdram[kBuffer], 0xAB);

  EXPECT_EQ(readPad(0, 0, kBuffer, &runtime), 1u);
  // Byte 1 is 0x41 in digital mode, the two 0xFF bytes mean no button is pressed, and the four
  // 0x80 bytes are centred sticks.
  const uint8_t neutral[8] = {0x00, 0x41, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80};
  EXPECT_EQ(std::memcmp(rdram + kBuffer, neutral, 8), 0);
  for (int i = 8; i < 32; ++i) EXPECT_EQ(rdram[kBuffer + i], 0) << i;

  const PadSnapshot s = pads.snapshot();
  EXPECT_TRUE(s.ports[0].open);
  EXPECT_TRUE(s.ports[0].lastFromHost);
  EXPECT_FALSE(s.ports[0].lastFromOverride);
  EXPECT_EQ(s.ports[0].readCount, 1u);
  EXPECT_EQ(s.ports[0].lastReadAddress, kBuffer);
  // The buffer given to portOpen is kept apart from the address of the last read, so it stays 0
  // although the read went to kBuffer.
  EXPECT_EQ(s.ports[0].dmaBuffer, 0u);
  EXPECT_EQ(s.ports[1].dmaBuffer, 0x100000u);
  EXPECT_EQ(std::memcmp(s.ports[0].lastBlock.data(), rdram + kBuffer, 32), 0);
  EXPECT_EQ(readPad(0, 0, kBuffer + 64, &runtime), 1u);
  EXPECT_EQ(pads.snapshot().ports[0].readCount, 2u);
  EXPECT_EQ(pads.snapshot().ports[0].lastReadAddress, kBuffer + 64);
  EXPECT_FALSE(s.overrideActive);
}

TEST_F(PadLibraryTest, BuffersAtRegionEndsAreRefused) {
  // A block needs 32 bytes of one region.
  EXPECT_EQ(pads.portOpen(rdram, 0, 0, kRdramEnd - 16), 0u);
  EXPECT_FALSE(pads.snapshot().ports[0].open);
  EXPECT_EQ(pads.portOpen(rdram, 0, 0, 0x70003FF0), 0u);
  EXPECT_EQ(pads.portOpen(rdram, 0, 0, 0x10000000), 0u);
  // 0x3FE0 + 32 is 0x4000, so the block ends exactly with the scratchpad. This is the last address
  // that fits.
  EXPECT_EQ(pads.portOpen(rdram, 0, 0, 0x70003FE0), 1u);
  // Only 31 bytes are left here; one byte lower, at kRdramEnd - 32, the read succeeds.
  EXPECT_EQ(readPad(0, 0, kRdramEnd - 31, &runtime), 0u);
  EXPECT_EQ(readPad(0, 0, 0xF0003FFC, &runtime), 0u);
  EXPECT_EQ(readPad(0, 0, kRdramEnd - 32, &runtime), 1u);
  EXPECT_EQ(readPad(0, 0, 0x70003FE0, &runtime), 1u);
  EXPECT_EQ(scratchpad[0x3FE1], 0x41);
}

TEST_F(PadLibraryTest, OpenClearsTheBufferAndTheModes) {
  // Filling 40 bytes leaves 8 beyond the block, which show that the clearing stops after 32.
  std::memset(rdram + kBuffer, 0x11, 40);
  ASSERT_EQ(pads.portOpen(rdram, 0, 0, kBuffer), 1u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(rdram[kBuffer + i], 0);
  EXPECT_EQ(rdram[kBuffer + 32], 0x11);

  EXPECT_EQ(pads.setAnalogMode(0, 0, 1), 1u);
  EXPECT_EQ(pads.enterPressureMode(0, 0), 1u);
  // Only the low 16 bits of a mask are kept, so 0x12345 reads back as 0x2345.
  EXPECT_EQ(pads.setButtonMask(0, 0, 0x12345), 1u);
  EXPECT_EQ(pads.getButtonMask(0, 0), 0x2345u);
  // Opening a port that is already open starts it afresh: modes off, full mask, and no mode change
  // left to report.
  ASSERT_EQ(pads.portOpen(rdram, 0, 0, kBuffer), 1u);
  const PadSnapshot s = pads.snapshot();
  EXPECT_FALSE(s.ports[0].analog);
  EXPECT_FALSE(s.ports[0].pressure);
  EXPECT_EQ(s.ports[0].mask, 0xFFFF);
  EXPECT_EQ(pads.takeRequestState(0, 0), kPadRequestSettled);
}

TEST_F(PadLibraryTest, RequestsAndModes) {
  // Closed ports.
  EXPECT_EQ(pads.setAnalogMode(0, 0, 1), 0u);
  EXPECT_EQ(pads.enterPressureMode(0, 0), 0u);
  // On a closed port setButtonMask and setReq answer 1 yet store nothing, as the getters after
  // them show.
  EXPECT_EQ(pads.setButtonMask(0, 0, 0x1), 1u);
  EXPECT_EQ(pads.getButtonMask(0, 0), 0xFFFFu);
  EXPECT_EQ(pads.setReq(0, 0, 1), 1u);
  EXPECT_EQ(pads.getReq(0, 0), 0u);
  EXPECT_EQ(pads.takeRequestState(0, 0), 0u);
  EXPECT_EQ(pads.isPortOpen(0, 0), 0u);
  // Invalid pairs.
  EXPECT_EQ(pads.getDmaBuffer(3, 0, 0x1234), 0x1234u);
  EXPECT_EQ(pads.getButtonMask(3, 0), 0xFFFFu);
  EXPECT_EQ(pads.getReq(0, 1), 0u);

  ASSERT_EQ(pads.portOpen(rdram, 0, 0, kBuffer), 1u);
  EXPECT_EQ(pads.isPortOpen(0, 0), 1u);
  // The third argument is only a fallback: an invalid port hands it back, an open one gives its
  // own buffer.
  EXPECT_EQ(pads.getDmaBuffer(0, 0, 0x1234), kBuffer);
  // The request reads back as 1, not as the 7 passed in, and the mode change that follows sets it
  // back to 0.
  EXPECT_EQ(pads.setReq(0, 0, 7), 1u);
  EXPECT_EQ(pads.getReq(0, 0), 1u);
  EXPECT_EQ(pads.setAnalogMode(0, 0, 1), 1u);
  EXPECT_EQ(pads.getReq(0, 0), 0u);
  // A mode change is reported once; taking the state consumes it, and later calls see it settled.
  EXPECT_EQ(pads.takeRequestState(0, 0), kPadRequestChanged);
  EXPECT_EQ(pads.takeRequestState(0, 0), kPadRequestSettled);
  EXPECT_EQ(pads.takeRequestState(0, 0), kPadRequestSettled);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(readPad(0, 0, kBuffer, &runtime), 1u);
    EXPECT_EQ(rdram[kBuffer + 1], 0x73);
  }
  EXPECT_EQ(pads.init(), 1u);
  EXPECT_EQ(pads.isPortOpen(0, 0), 0u);
  EXPECT_EQ(pads.snapshot().ports[0].readCount, 0u);
}

TEST_F(PadLibraryTest, PressureBytesFollowModeAndMask) {
  ASSERT_EQ(pads.portOpen(rdram, 0, 0, kBuffer), 1u);
  holdKeys({kKeyX});  // Cross
  ASSERT_EQ(readPad(0, 0, kBuffer, &runtime), 1u);
  EXPECT_EQ(buttonsAt(kBuffer), 0xFFFF & ~pad_bits::kCross);
  for (int i = 8; i < 20; ++i) EXPECT_EQ(rdram[kBuffer + i], 0) << i;  // not in pressure mode

  ASSERT_EQ(pads.enterPressureMode(0, 0), 1u);
  ASSERT_EQ(readPad(0, 0, kBuffer, &runtime), 1u);
  for (int i = 8; i < 20; ++i) EXPECT_EQ(rdram[kBuffer + i], i == 14 ? 0xFF : 0x00) << i;

  // The mask governs the pressure bytes alone. With Cross masked out byte 14 drops to 0 while the
  // button word still shows the press.
  ASSERT_EQ(pads.setButtonMask(0, 0, 0xFFFF & ~pad_bits::kCross), 1u);
  ASSERT_EQ(readPad(0, 0, kBuffer, &runtime), 1u);
  EXPECT_EQ(rdram[kBuffer + 14], 0);
  EXPECT_EQ(buttonsAt(kBuffer) & pad_bits::kCross, 0);  // still pressed in the button word

  // Each pressure byte belongs to its button.
  ASSERT_EQ(pads.setButtonMask(0, 0, 0xFFFF), 1u);
  struct Case {
    int key;
    int byte;
  } cases[] = {{262, 8}, {263, 9}, {265, 10}, {264, 11}, {86, 12}, {67, 13}, {88, 14},
               {90, 15}, {81, 16}, {340, 17}, {69, 18}, {344, 19}};
  // holdKeys publishes a fresh state, so the previous case's key is released before the next is
  // checked.
  for (const Case& c : cases) {
    holdKeys({c.key});
    ASSERT_EQ(readPad(0, 0, kBuffer, &runtime), 1u);
    for (int i = 8; i < 20; ++i) EXPECT_EQ(rdram[kBuffer + i], i == c.byte ? 0xFF : 0) << c.key << " " << i;
  }
}

// A null runtime selects a second mapping with its own keys: 1 presses L2, and W and D move the
// stick without pressing a direction.
TEST_F(PadLibraryTest, WithoutARuntimeTheSimpleMappingIsUsed) {
  ASSERT_EQ(pads.portOpen(rdram, 0, 0, kBuffer), 1u);
  // No window has published input: the neutral state.
  ASSERT_EQ(readPad(0, 0, kBuffer, nullptr), 1u);
  EXPECT_EQ(buttonsAt(kBuffer), 0xFFFF);
  EXPECT_FALSE(pads.snapshot().ports[0].lastFromHost);

  holdKeys({kKey1, kKeyD, kKeyW});
  ASSERT_EQ(readPad(0, 0, kBuffer, nullptr), 1u);
  EXPECT_EQ(buttonsAt(kBuffer), 0xFFFF & ~pad_bits::kL2);  // W and D press nothing here
  EXPECT_EQ(rdram[kBuffer + 6], 0x80);                     // digital mode: no stick from keys
  ASSERT_EQ(pads.setAnalogMode(0, 0, 1), 1u);
  // Each axis goes to its full value here, 255 and 0, with no shortening of the diagonal.
  ASSERT_EQ(readPad(0, 0, kBuffer, nullptr), 1u);
  EXPECT_EQ(rdram[kBuffer + 6], 255);  // LX
  EXPECT_EQ(rdram[kBuffer + 7], 0);    // LY

  kp::InputState s;
  s.gamepads[2].connected = true;
  s.gamepads[2].down.set(kp::kPadA);
  // The bytes fit (axis + 1) * 127.5, rounded: 0.5 gives 191.25 and so 191, 0 gives 127.5 and so
  // 128. The left stick comes first in the axes but last in the block.
  s.gamepads[2].axes = {0.0f, 1.0f, -1.0f, 0.5f, -1.0f, -1.0f};
  publish(s);
  ASSERT_EQ(readPad(0, 0, kBuffer, nullptr), 1u);
  EXPECT_EQ(buttonsAt(kBuffer), 0xFFFF & ~pad_bits::kCross);
  const uint8_t sticks[4] = {0, 191, 128, 255};  // RX, RY, LX, LY: no deadzone, rounded
  EXPECT_EQ(std::memcmp(rdram + kBuffer + 4, sticks, 4), 0);
}

// The handlers over the default library and sampler.
TEST_F(HandlerTest, PadHandlersAnswerInV0) {
  using namespace ps2_stubs;
  // The library behind the handlers outlives a test, so init must come first to close the ports;
  // the read of port 0 then fails.
  call(padInit);
  EXPECT_EQ(v0(), 1u);
  EXPECT_EQ(gprHigh(2), 0u);
  call(scePadRead, 0, 0, kBuffer);
  EXPECT_EQ(v0(), 0u);
  call(padPortOpen, 1, 0, kBuffer);
  EXPECT_EQ(v0(), 1u);
  call(padSetAnalogMode, 1, 0, 1);
  EXPECT_EQ(v0(), 1u);
  call(padTakeRequestState, 1, 0);
  EXPECT_EQ(v0(), 5u);
  call(padGetDmaBuffer, 1, 0, 0);
  EXPECT_EQ(v0(), kBuffer);

  kp::InputState s;
  s.sequence = 1;
  s.keysDown.set(257);  // Enter: Start
  // This fixture has no hub of its own, so the input has to go through the process default for the
  // handlers to see it.
  kp::InputHub::processDefault().publish(s);
  call(scePadRead, 1, 0, kBuffer);
  EXPECT_EQ(v0(), 1u);
  EXPECT_EQ(rdram[kBuffer + 1], 0x73);
  EXPECT_EQ(rdram[kBuffer + 2] | rdram[kBuffer + 3] << 8, 0xFFFF & ~pad_bits::kStart);
  EXPECT_EQ(padSnapshot().ports[1].readCount, 1u);
  call(padIsPortOpen, 1, 0);
  EXPECT_EQ(v0(), 1u);
  call(padGetButtonMask, 1, 0);
  EXPECT_EQ(v0(), 0xFFFFu);
  call(padSetButtonMask, 1, 0, 0xF);
  call(padGetButtonMask, 1, 0);
  EXPECT_EQ(v0(), 0xFu);
  call(padSetReq, 1, 0, 1);
  call(padGetReq, 1, 0);
  EXPECT_EQ(v0(), 1u);
  call(padEnterPressureMode, 1, 0);
  EXPECT_EQ(v0(), 1u);
}

}  // namespace
