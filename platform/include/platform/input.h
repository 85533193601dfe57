#pragma once
// Keyboard, text, mouse and gamepad input.
//
// GLFW may only be asked on the main thread, so the window polls it there once per
// frame (InputCollector) and publishes the result as one InputState (InputHub);
// every other thread reads a copy. A state mixes nothing: it is the whole picture
// after one poll. Key codes are GLFW's (GLFW_KEY_*: 32 space, 65..90 letters,
// 256 escape, 262..265 arrows, 340..347 modifiers, ...).

#include <array>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kiln::platform {

inline constexpr int kKeyCount = 349;          // GLFW_KEY_LAST + 1
inline constexpr int kMouseButtonCount = 8;    // 0 left, 1 right, 2 middle, 3 back, 4 forward, ...
inline constexpr int kGamepadSlots = 4;        // GLFW joysticks 0..3
inline constexpr int kGamepadAxisCount = 6;    // GLFW order: left x, left y, right x, right y, left trigger, right trigger
inline constexpr int kTextCapacity = 64;       // characters kept per poll; more are dropped
inline constexpr int kGamepadNameCapacity = 64;

// GLFW's gamepad buttons, then the two analog triggers seen as buttons.
enum GamepadButton : int {
    kPadA = 0, kPadB, kPadX, kPadY,
    kPadLeftBumper, kPadRightBumper,
    kPadBack, kPadStart, kPadGuide,
    kPadLeftThumb, kPadRightThumb,
    kPadDpadUp, kPadDpadRight, kPadDpadDown, kPadDpadLeft,
    kPadLeftTrigger, kPadRightTrigger,
    kGamepadButtonCount
};
// A trigger axis (-1 released .. 1 fully pulled) counts as a pressed button beyond this.
inline constexpr float kTriggerPressedAbove = 0.0f;

struct GamepadState {
    bool connected = false;
    std::array<char, kGamepadNameCapacity> name{};  // NUL-terminated
    std::bitset<kGamepadButtonCount> down;
    std::bitset<kGamepadButtonCount> pressed;   // went down since the previous poll
    std::bitset<kGamepadButtonCount> released;  // went up since the previous poll
    std::array<float, kGamepadAxisCount> axes{};
};

struct InputState {
    std::uint64_t sequence = 0;  // number of polls published so far

    std::bitset<kKeyCount> keysDown;
    std::bitset<kKeyCount> keysPressed;   // went down since the previous poll (a tap inside one poll sets both edges)
    std::bitset<kKeyCount> keysReleased;
    std::bitset<kKeyCount> keysRepeated;  // the system's key repeat fired

    std::array<char32_t, kTextCapacity> text{};  // characters typed since the previous poll, in order
    int textCount = 0;

    bool focused = false;
    bool mouseInside = false;
    float mouseX = 0, mouseY = 0;  // window coordinates
    std::bitset<kMouseButtonCount> mouseDown;
    std::bitset<kMouseButtonCount> mousePressed;
    std::bitset<kMouseButtonCount> mouseReleased;
    float wheelX = 0, wheelY = 0;  // scrolled since the previous poll

    std::array<GamepadState, kGamepadSlots> gamepads{};

    bool keyDown(int key) const { return key >= 0 && key < kKeyCount && keysDown.test(key); }
    bool keyPressed(int key) const { return key >= 0 && key < kKeyCount && keysPressed.test(key); }
    bool keyReleased(int key) const { return key >= 0 && key < kKeyCount && keysReleased.test(key); }
};

// What a gamepad reports at one poll, from GLFW or injected by a test.
struct GamepadReading {
    bool connected = false;
    std::string name;
    std::bitset<kGamepadButtonCount> buttons;
    std::array<float, kGamepadAxisCount> axes{};
};

// The published copy. Written by the main thread after each poll, read by any thread.
class InputHub {
public:
    static InputHub& processDefault();

    void publish(const InputState& state);
    InputState snapshot() const;
    std::uint64_t sequence() const;
    // Blocks until a poll after the `sequence`th is published, or until the
    // deadline: the copy then. For threads that wait on the next poll.
    InputState awaitPublishAfter(std::uint64_t sequence, std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable published_;
    InputState state_;
};

// Builds the next InputState from events. Lives on the main thread; the only
// members safe from other threads are the inject* calls, which queue events for
// the next poll exactly as if GLFW had delivered them.
class InputCollector {
public:
    using GamepadSource = std::function<GamepadReading(int slot)>;
    // Sees every key event, real or injected, before the state does, with the
    // state as it was before the event; answering true keeps the event from
    // the state (and so from every reader of the input). Main thread.
    using KeyFilter = std::function<bool(int key, bool down, bool repeat, const InputState& before)>;

    explicit InputCollector(InputHub& hub = InputHub::processDefault());

    // Where physical gamepads are read at each poll (GLFW in a window; none by default).
    void setGamepadSource(GamepadSource source) { gamepadSource_ = std::move(source); }
    // None by default; an empty function removes the filter.
    void setKeyFilter(KeyFilter filter) { keyFilter_ = std::move(filter); }

    // Event entry points, called from GLFW callbacks during a poll.
    void onKey(int key, bool down, bool repeat);
    void onText(char32_t codePoint);
    void onMouseMove(float x, float y);
    void onMouseButton(int button, bool down);
    void onWheel(float dx, float dy);
    void onFocus(bool focused);
    void onMouseInside(bool inside);

    // A poll is beginPoll(), the event callbacks, then endPoll(), which reads the
    // gamepads, applies injected input and publishes.
    void beginPoll();
    void endPoll();

    // Test and script input, safe from any thread. A held injected key stays down
    // until injected up, like a real one. An injected gamepad replaces the
    // physical pad of that slot until clearInjectedGamepad.
    void injectKey(int key, bool down);
    void injectText(char32_t codePoint);
    void injectMouseMove(float x, float y);
    void injectMouseButton(int button, bool down);
    void injectWheel(float dx, float dy);
    // As if the window gained or lost the input focus (a hidden window never has it).
    void injectFocus(bool focused);
    void injectGamepad(int slot, const GamepadReading& reading);
    void clearInjectedGamepad(int slot);

    // The state being built (main thread): after endPoll, the state just published.
    const InputState& current() const { return state_; }
    InputHub& hub() { return hub_; }

private:
    struct InjectedEvent {
        enum Kind : std::uint8_t { Key, Text, MouseMove, MouseButton, Wheel, Focus } kind;
        int code = 0;
        bool down = false;
        float a = 0, b = 0;
        char32_t character = 0;
    };

    void applyInjected();
    void readGamepads();

    InputHub& hub_;
    InputState state_;
    GamepadSource gamepadSource_;
    KeyFilter keyFilter_;

    std::mutex injectMutex_;
    std::vector<InjectedEvent> injected_;
    std::array<bool, kGamepadSlots> padInjected_{};
    std::array<GamepadReading, kGamepadSlots> padInjection_{};
};

}  // namespace kiln::platform
