#include "platform/input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kiln::platform {
namespace {

constexpr int kKeyX = 88, kKeyEnter = 257, kKeyUp = 265;

TEST(Input, EdgesLastOnePollAndTapsShowBoth) {
    InputHub hub;
    InputCollector input(hub);

    input.beginPoll();
    input.onKey(kKeyX, true, false);
    input.onKey(kKeyX, true, true);  // repeat: not a new press
    input.onText('x');
    input.onMouseButton(0, true);
    input.onWheel(0, 1.5f);
    input.endPoll();
    InputState s = hub.snapshot();
    EXPECT_EQ(s.sequence, 1u);
    EXPECT_TRUE(s.keyDown(kKeyX));
    EXPECT_TRUE(s.keyPressed(kKeyX));
    EXPECT_TRUE(s.keysRepeated.test(kKeyX));
    ASSERT_EQ(s.textCount, 1);
    EXPECT_EQ(s.text[0], U'x');
    EXPECT_TRUE(s.mousePressed.test(0));
    EXPECT_EQ(s.wheelY, 1.5f);

    input.beginPoll();
    input.endPoll();
    s = hub.snapshot();
    EXPECT_TRUE(s.keyDown(kKeyX));  // still held
    EXPECT_FALSE(s.keyPressed(kKeyX));
    EXPECT_EQ(s.textCount, 0);
    EXPECT_EQ(s.wheelY, 0.0f);
    EXPECT_TRUE(s.mouseDown.test(0));
    EXPECT_FALSE(s.mousePressed.test(0));

    // Pressed and released inside one poll: both edges, not held.
    input.beginPoll();
    input.onKey(kKeyEnter, true, false);
    input.onKey(kKeyEnter, false, false);
    input.onKey(-1, true, false);     // unknown key
    input.onKey(kKeyCount, true, false);
    input.endPoll();
    s = hub.snapshot();
    EXPECT_TRUE(s.keyPressed(kKeyEnter));
    EXPECT_TRUE(s.keyReleased(kKeyEnter));
    EXPECT_FALSE(s.keyDown(kKeyEnter));
    EXPECT_FALSE(s.keyDown(-1));

    // More characters than a poll keeps: the first ones stay, the rest are dropped.
    input.beginPoll();
    for (int i = 0; i < kTextCapacity + 10; ++i) input.onText(static_cast<char32_t>('a' + i % 26));
    input.endPoll();
    s = hub.snapshot();
    EXPECT_EQ(s.textCount, kTextCapacity);
    EXPECT_EQ(s.text[0], U'a');
}

TEST(Input, GamepadsFromTheSourceAndFromInjection) {
    InputHub hub;
    InputCollector input(hub);
    GamepadReading physical;
    physical.connected = true;
    physical.name = "Physical Pad";
    physical.buttons.set(kPadA);
    physical.axes = {0.5f, -2.0f, 0, 0, -1.0f, 0.25f};  // out-of-range axis, right trigger past half way
    input.setGamepadSource([&](int slot) { return slot == 1 ? physical : GamepadReading{}; });

    input.beginPoll();
    input.endPoll();
    InputState s = hub.snapshot();
    EXPECT_FALSE(s.gamepads[0].connected);
    ASSERT_TRUE(s.gamepads[1].connected);
    EXPECT_STREQ(s.gamepads[1].name.data(), "Physical Pad");
    EXPECT_TRUE(s.gamepads[1].down.test(kPadA));
    EXPECT_TRUE(s.gamepads[1].pressed.test(kPadA));
    EXPECT_EQ(s.gamepads[1].axes[1], -1.0f);
    EXPECT_FALSE(s.gamepads[1].down.test(kPadLeftTrigger));
    EXPECT_TRUE(s.gamepads[1].down.test(kPadRightTrigger));

    // An injected pad replaces the physical one in its slot until cleared.
    GamepadReading fake;
    fake.connected = true;
    fake.name = std::string(200, 'n');  // long names are cut, not overrun
    fake.buttons.set(kPadStart);
    input.injectGamepad(1, fake);
    input.beginPoll();
    input.endPoll();
    s = hub.snapshot();
    EXPECT_TRUE(s.gamepads[1].down.test(kPadStart));
    EXPECT_FALSE(s.gamepads[1].down.test(kPadA));
    EXPECT_TRUE(s.gamepads[1].released.test(kPadA));
    EXPECT_EQ(std::string(s.gamepads[1].name.data()).size(), kGamepadNameCapacity - 1u);

    input.clearInjectedGamepad(1);
    physical.connected = false;  // unplugged: everything it held is released
    input.beginPoll();
    input.endPoll();
    s = hub.snapshot();
    EXPECT_FALSE(s.gamepads[1].connected);
    EXPECT_TRUE(s.gamepads[1].released.test(kPadStart));
    EXPECT_TRUE(s.gamepads[1].down.none());
    input.injectGamepad(kGamepadSlots, fake);  // no such slot: ignored
}

// Injection from one thread, polling on "the main thread", reading on a third.
TEST(Input, InjectedInputReachesAnotherThreadsCopy) {
    InputHub hub;
    InputCollector input(hub);
    std::atomic<bool> stop{false};
    std::atomic<bool> sawKey{false}, sawPad{false};
    std::atomic<bool> tornRead{false};
    std::mutex sawMutex;
    std::condition_variable sawBoth;

    std::thread reader([&] {
        while (!stop.load()) {
            const InputState s = hub.snapshot();
            // A copy is one whole poll: key and pad were injected together.
            if (s.keyDown(kKeyUp) != s.gamepads[2].down.test(kPadDpadUp)) tornRead = true;
            if (s.keyDown(kKeyUp)) sawKey = true;
            if (s.gamepads[2].down.test(kPadDpadUp)) sawPad = true;
            if (sawKey && sawPad) {
                { std::lock_guard<std::mutex> lock(sawMutex); }
                sawBoth.notify_all();
            }
        }
    });
    GamepadReading pad;
    pad.connected = true;
    pad.name = "Injected";
    for (int i = 0; i < 200 && !(sawKey && sawPad); ++i) {
        const bool down = i % 2 == 0;
        pad.buttons.set(kPadDpadUp, down);
        input.injectKey(kKeyUp, down);
        input.injectGamepad(2, pad);
        input.beginPoll();
        input.endPoll();
        std::this_thread::yield();
    }
    // Leave both held so the reader cannot miss them.
    pad.buttons.set(kPadDpadUp);
    input.injectKey(kKeyUp, true);
    input.injectGamepad(2, pad);
    input.beginPoll();
    input.endPoll();
    {
        std::unique_lock<std::mutex> lock(sawMutex);
        sawBoth.wait_for(lock, std::chrono::seconds(10), [&] { return sawKey && sawPad; });
    }
    stop = true;
    reader.join();
    EXPECT_TRUE(sawKey);
    EXPECT_TRUE(sawPad);
    EXPECT_FALSE(tornRead);
}

}  // namespace
}  // namespace kiln::platform
