/*
 * Gathers window events into one input state per poll and publishes finished copies to other
 * threads. A poll is beginPoll, the on... handlers, then endPoll, which adds injected events and
 * gamepads, raises the sequence and publishes. The collector's working state has no lock, so those
 * calls belong on one thread; the inject functions go through a mutex-guarded queue and may come
 * from others. Readers take whole copies from the hub and tell them apart by sequence.
 */
#include "platform/input.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kiln::platform {

InputHub& InputHub::processDefault() {
    // Built on the first call and shared by the whole process; C++ makes that first call
    // thread-safe.
    static InputHub hub;
    return hub;
}

void InputHub::publish(const InputState& state) {
    {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    // Notified after the lock is released, so a woken reader does not at once block on it again.
    published_.notify_all();
}

// Returns as soon as the state is newer than the given sequence, immediately if it already is. At
// the deadline it returns the state as it stands, so the caller must compare sequences to tell the
// two apart.
InputState InputHub::awaitPublishAfter(std::uint64_t sequence, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    published_.wait_until(lock, deadline, [&] { return state_.sequence > sequence; });
    return state_;
}

InputState InputHub::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::uint64_t InputHub::sequence() const {
    std::lock_guard lock(mutex_);
    return state_.sequence;
}

InputCollector::InputCollector(InputHub& hub) : hub_(hub) {}

// Records edges against the held state: a second down for a held key adds no press, and a tap
// within one poll sets both edges and ends up not held. The filter sees the state before the event
// and drops the event by returning true; it also sees injected keys.
void InputCollector::onKey(int key, bool down, bool repeat) {
    if (key < 0 || key >= kKeyCount) return;  // GLFW_KEY_UNKNOWN (-1) and anything odd
    if (keyFilter_ && keyFilter_(key, down, repeat, state_)) return;
    if (repeat) {
        state_.keysRepeated.set(key);
        return;
    }
    if (down && !state_.keysDown.test(key)) state_.keysPressed.set(key);
    if (!down && state_.keysDown.test(key)) state_.keysReleased.set(key);
    state_.keysDown.set(key, down);
}

void InputCollector::onText(char32_t codePoint) {
    // Characters beyond the capacity are dropped until the next beginPoll empties the buffer.
    if (state_.textCount < kTextCapacity) state_.text[state_.textCount++] = codePoint;
}

void InputCollector::onMouseMove(float x, float y) {
    // One bad coordinate discards the whole move, so x and y always come from the same event.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    state_.mouseX = x;
    state_.mouseY = y;
}

void InputCollector::onMouseButton(int button, bool down) {
    if (button < 0 || button >= kMouseButtonCount) return;
    if (down && !state_.mouseDown.test(button)) state_.mousePressed.set(button);
    if (!down && state_.mouseDown.test(button)) state_.mouseReleased.set(button);
    state_.mouseDown.set(button, down);
}

// Sums all wheel events of a poll. The axes are checked separately, so a non-finite dx does not
// lose a valid dy.
void InputCollector::onWheel(float dx, float dy) {
    if (std::isfinite(dx)) state_.wheelX += dx;
    if (std::isfinite(dy)) state_.wheelY += dy;
}

void InputCollector::onFocus(bool focused) { state_.focused = focused; }
void InputCollector::onMouseInside(bool inside) { state_.mouseInside = inside; }

// Clears what belongs to a single poll. Held keys and buttons, mouse position, focus and the pads'
// held buttons carry over, as the next edges are measured against them.
void InputCollector::beginPoll() {
    state_.keysPressed.reset();
    state_.keysReleased.reset();
    state_.keysRepeated.reset();
    state_.textCount = 0;
    state_.mousePressed.reset();
    state_.mouseReleased.reset();
    state_.wheelX = state_.wheelY = 0;
    for (GamepadState& pad : state_.gamepads) {
        pad.pressed.reset();
        pad.released.reset();
    }
}

void InputCollector::endPoll() {
    applyInjected();
    readGamepads();
    // Raised before publishing, so waiters in awaitPublishAfter see a newer number with each poll.
    ++state_.sequence;
    hub_.publish(state_);
}

void InputCollector::applyInjected() {
    std::vector<InjectedEvent> events;
    {
        std::lock_guard lock(injectMutex_);
        // Takes the whole queue under the lock and replays it without. A key filter may therefore
        // inject from inside its callback without deadlock; such events wait for the next poll.
        events.swap(injected_);
    }
    for (const InjectedEvent& e : events) {
        switch (e.kind) {
            case InjectedEvent::Key: onKey(e.code, e.down, false); break;
            case InjectedEvent::Text: onText(e.character); break;
            case InjectedEvent::MouseMove: onMouseMove(e.a, e.b); break;
            case InjectedEvent::MouseButton: onMouseButton(e.code, e.down); break;
            case InjectedEvent::Wheel: onWheel(e.a, e.b); break;
            case InjectedEvent::Focus: onFocus(e.down); break;
        }
    }
}

// The injected readings are copied under the lock first, so the source callback runs without it.
// An injected slot wins over the real pad.
void InputCollector::readGamepads() {
    std::array<bool, kGamepadSlots> injected{};
    std::array<GamepadReading, kGamepadSlots> injection;
    {
        std::lock_guard lock(injectMutex_);
        injected = padInjected_;
        injection = padInjection_;
    }
    for (int slot = 0; slot < kGamepadSlots; ++slot) {
        GamepadReading reading;
        if (injected[slot]) reading = injection[slot];
        else if (gamepadSource_) reading = gamepadSource_(slot);

        GamepadState& pad = state_.gamepads[slot];
        std::bitset<kGamepadButtonCount> buttons = reading.connected ? reading.buttons : std::bitset<kGamepadButtonCount>{};
        if (reading.connected) {
            for (int i = 0; i < kGamepadAxisCount; ++i) {
                const float v = reading.axes[i];
                // Keeps axes in -1 to 1: 1.7 becomes 1 and NaN becomes 0.
                pad.axes[i] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
            }
            // The analogue triggers double as buttons, so they get press and release edges like
            // the rest.
            if (pad.axes[4] > kTriggerPressedAbove) buttons.set(kPadLeftTrigger);
            if (pad.axes[5] > kTriggerPressedAbove) buttons.set(kPadRightTrigger);
        } else {
            pad.axes.fill(0.0f);
        }
        // Edges come from comparing old and new buttons: down 011 and buttons 110 give pressed 100
        // and released 001. A disconnected pad has no buttons, so those held are reported as
        // released.
        pad.pressed |= buttons & ~pad.down;
        pad.released |= pad.down & ~buttons;
        pad.down = buttons;
        pad.connected = reading.connected;
        pad.name.fill('\0');
        if (reading.connected) {
            // Leaves the last byte zero, so a long name is cut but stays terminated.
            const std::size_t n = std::min(reading.name.size(), pad.name.size() - 1);
            std::memcpy(pad.name.data(), reading.name.data(), n);
        }
    }
}

void InputCollector::injectKey(int key, bool down) {
    std::lock_guard lock(injectMutex_);
    injected_.push_back({InjectedEvent::Key, key, down, 0, 0, 0});
}

void InputCollector::injectText(char32_t codePoint) {
    std::lock_guard lock(injectMutex_);
    injected_.push_back({InjectedEvent::Text, 0, false, 0, 0, codePoint});
}

void InputCollector::injectMouseMove(float x, float y) {
    std::lock_guard lock(injectMutex_);
    injected_.push_back({InjectedEvent::MouseMove, 0, false, x, y, 0});
}

void InputCollector::injectMouseButton(int button, bool down) {
    std::lock_guard lock(injectMutex_);
    injected_.push_back({InjectedEvent::MouseButton, button, down, 0, 0, 0});
}

void InputCollector::injectWheel(float dx, float dy) {
    std::lock_guard lock(injectMutex_);
    injected_.push_back({InjectedEvent::Wheel, 0, false, dx, dy, 0});
}

void InputCollector::injectFocus(bool focused) {
    std::lock_guard lock(injectMutex_);
    injected_.push_back({InjectedEvent::Focus, 0, focused, 0, 0, 0});
}

// Unlike the queued events, this reading holds for every poll until it is replaced or
// clearInjectedGamepad hands the slot back to the source.
void InputCollector::injectGamepad(int slot, const GamepadReading& reading) {
    if (slot < 0 || slot >= kGamepadSlots) return;
    std::lock_guard lock(injectMutex_);
    padInjected_[slot] = true;
    padInjection_[slot] = reading;
}

void InputCollector::clearInjectedGamepad(int slot) {
    if (slot < 0 || slot >= kGamepadSlots) return;
    std::lock_guard lock(injectMutex_);
    padInjected_[slot] = false;
    padInjection_[slot] = GamepadReading{};
}

}  // namespace kiln::platform
