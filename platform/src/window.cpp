/*
 * Runs an OpenGL window on GLFW, with input, cursors, monitors and a frame loop. open() takes a
 * share in GLFW, creates the window and context, loads the GL functions, then sets up the canvas
 * and input; close() undoes this in an order that keeps the context alive while GL objects are
 * deleted. beginFrame() points the canvas at an offscreen target, and endFrame() flushes it,
 * copies it to a visible window and polls events. GLFW callbacks find their Window through the
 * user pointer and pass events to its InputCollector. Most methods do nothing or return neutral
 * values while no window is open.
 */
#include "platform/window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace kiln::platform {

namespace {

// GLFW is initialised once for all windows and ended with the last one.
std::mutex gGlfwMutex;
// Number of holders of GLFW, changed under gGlfwMutex.
int gGlfwUsers = 0;

void onGlfwError(int code, const char* description) {
    std::fprintf(stderr, "[window] GLFW error 0x%x: %s\n", code, description ? description : "");
}

// Each success has to be matched by one releaseGlfw(). The error callback goes in before
// glfwInit(), which GLFW allows, so that a failing start is reported too. On failure the count
// stays at 0 and a later call tries again.
bool acquireGlfw() {
    std::lock_guard lock(gGlfwMutex);
    if (gGlfwUsers == 0) {
        glfwSetErrorCallback(onGlfwError);
        if (!glfwInit()) return false;
    }
    ++gGlfwUsers;
    return true;
}

void releaseGlfw() {
    std::lock_guard lock(gGlfwMutex);
    if (gGlfwUsers > 0 && --gGlfwUsers == 0) glfwTerminate();
}

// Gives the pointer open() stored with glfwSetWindowUserPointer().
Window* owner(GLFWwindow* w) { return static_cast<Window*>(glfwGetWindowUserPointer(w)); }

// Hands back an untouched reading when the slot is empty or the device has no gamepad mapping.
// InputCollector receives this function as its gamepad source.
GamepadReading readPhysicalGamepad(int slot) {
    GamepadReading reading;
    const int jid = GLFW_JOYSTICK_1 + slot;
    if (!glfwJoystickPresent(jid) || !glfwJoystickIsGamepad(jid)) return reading;
    GLFWgamepadstate state{};
    if (!glfwGetGamepadState(jid, &state)) return reading;
    reading.connected = true;
    const char* name = glfwGetGamepadName(jid);
    reading.name = name ? name : "";
    // Stops at the shorter of GLFW's button list and ours, so neither is overrun.
    for (int b = 0; b <= GLFW_GAMEPAD_BUTTON_LAST && b < kGamepadButtonCount; ++b)
        reading.buttons.set(b, state.buttons[b] == GLFW_PRESS);
    for (int a = 0; a < kGamepadAxisCount; ++a) reading.axes[a] = state.axes[a];
    return reading;
}

// Replaces surrogates and values above the Unicode range with U+FFFD, so that input receives valid
// code points.
char32_t sanitizeCodePoint(unsigned int cp) {
    return (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ? char32_t{0xFFFD} : static_cast<char32_t>(cp);
}

// Shared area of two rectangles. Ones that merely touch give 0, and checking both sides keeps two
// negative lengths from multiplying into a positive area.
int overlap(const RectI& a, const RectI& b) {
    const int w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const int h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return (w > 0 && h > 0) ? w * h : 0;
}

// The strings and mode returned by GLFW belong to it, so they are copied into the result.
MonitorInfo describeMonitor(GLFWmonitor* monitor) {
    MonitorInfo info;
    if (!monitor) return info;
    const char* name = glfwGetMonitorName(monitor);
    info.name = name ? name : "";
    int x = 0, y = 0;
    glfwGetMonitorPos(monitor, &x, &y);
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
        info.mode = {mode->width, mode->height, mode->refreshRate};
    }
    info.bounds = {x, y, info.mode.width, info.mode.height};
    int wx = 0, wy = 0, ww = 0, wh = 0;
    glfwGetMonitorWorkarea(monitor, &wx, &wy, &ww, &wh);
    // Falls back to the full bounds when the reported work area is empty.
    info.workArea = (ww > 0 && wh > 0) ? RectI{wx, wy, ww, wh} : info.bounds;
    return info;
}

}  // namespace

// Looks at the first character alone: "1" and "10" count as yes, while "true", "0" and an unset
// variable count as no.
bool hiddenWindowRequested(const char* value) { return value && value[0] == '1'; }

bool hiddenWindowRequestedByEnvironment() { return hiddenWindowRequested(std::getenv("KILN_HIDDEN")); }

// Built on the first call and destroyed at program exit, where its destructor closes the window.
Window& Window::processDefault() {
    static Window window;
    return window;
}

Window::Window() = default;

Window::~Window() { close(); }

// Closes any window already open first. Failures after GLFW has started go through close(), so a
// false result leaves nothing half open and open() may be tried again.
bool Window::open(const WindowOptions& options) {
    close();
    if (!acquireGlfw()) {
        std::fprintf(stderr, "[window] cannot open a window: GLFW does not start (no display?)\n");
        return false;
    }
    glfwHeld_ = true;
    // GLFW keeps hints from one window to the next, so they are reset before ours are set.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, options.hidden ? GLFW_FALSE : GLFW_TRUE);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    // Drawing goes to the offscreen target and the window receives just a colour copy, so it needs
    // no depth or stencil buffer.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    // GLFW refuses sizes below 1.
    const int width = std::max(options.width, 1), height = std::max(options.height, 1);
    window_ = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
    if (!window_) {
        std::fprintf(stderr, "[window] cannot open a %dx%d window with an OpenGL 3.3 core context\n", width, height);
        close();
        return false;
    }
    glfwSetWindowUserPointer(window_, this);
    glfwMakeContextCurrent(window_);
    // Our own frame clock paces the loop; the driver's vsync would fight it.
    glfwSwapInterval(0);

    // Function lookup needs a current context, so this has to follow glfwMakeContextCurrent().
    const GlLoadResult loaded = loadGlApi(currentContextResolver(), gl_);
    if (!loaded.ok) {
        std::fprintf(stderr, "[window] OpenGL unusable: %s\n", loaded.error.c_str());
        close();
        return false;
    }
    if (!canvas_.initialize(gl_)) {
        close();
        return false;
    }

    // The callbacks use input_ without checking it, so it has to exist before installCallbacks().
    // Without a hub in the options, the process-wide one is used.
    input_ = std::make_unique<InputCollector>(options.inputHub ? *options.inputHub : InputHub::processDefault());
    input_->setGamepadSource(readPhysicalGamepad);
    // The focus callback reports changes only, so a window that already has focus has to be noted
    // here.
    input_->onFocus(glfwGetWindowAttrib(window_, GLFW_FOCUSED) == GLFW_TRUE);
    installCallbacks(window_);
    fullscreen_ = false;
    return true;
}

// The resolver asks GLFW for the context current at the time it is called, not at the time it is
// made.
GlResolver currentContextResolver() {
    return [](const char* name) { return glfwGetProcAddress(name); };
}

// Gives the calling thread's context as an opaque pointer, or null if there is none. Holding the
// lock keeps GLFW from being ended between the check and the call.
const void* currentGlContext() {
    // Asking GLFW before it starts (or after the last window) is an error of its own.
    std::lock_guard lock(gGlfwMutex);
    return gGlfwUsers > 0 ? glfwGetCurrentContext() : nullptr;
}

// Can be called at any time, also after a partly failed open() or twice in a row.
void Window::close() {
    if (window_) {
        // Another context may be current, and the canvas and target have to delete their GL
        // objects in the one that owns them, before the window and its context go.
        glfwMakeContextCurrent(window_);
        canvas_.shutdown();
        target_.release();
        for (GLFWcursor*& c : cursors_) {
            if (c) glfwDestroyCursor(c);
            c = nullptr;
        }
        glfwDestroyWindow(window_);
        window_ = nullptr;
    }
    gl_ = GlApi{};
    input_.reset();
    frameOpen_ = false;
    fullscreen_ = false;
    // Tracked apart from window_, because GLFW may be held although creating the window failed.
    // The flag makes sure our share is returned just once.
    if (glfwHeld_) {
        releaseGlfw();
        glfwHeld_ = false;
    }
}

// GLFW takes plain function pointers, so the lambdas capture nothing and look up their Window with
// owner().
void Window::installCallbacks(GLFWwindow* w) {
    glfwSetKeyCallback(w, [](GLFWwindow* win, int key, int, int action, int) {
        // A held key arrives as down with the repeat flag set, so the collector can tell it from a
        // fresh press.
        if (Window* self = owner(win)) self->input_->onKey(key, action != GLFW_RELEASE, action == GLFW_REPEAT);
    });
    glfwSetCharCallback(w, [](GLFWwindow* win, unsigned int cp) {
        if (Window* self = owner(win)) self->input_->onText(sanitizeCodePoint(cp));
    });
    glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int button, int action, int) {
        if (Window* self = owner(win)) self->input_->onMouseButton(button, action == GLFW_PRESS);
    });
    glfwSetCursorPosCallback(w, [](GLFWwindow* win, double x, double y) {
        if (Window* self = owner(win)) self->input_->onMouseMove(static_cast<float>(x), static_cast<float>(y));
    });
    glfwSetScrollCallback(w, [](GLFWwindow* win, double dx, double dy) {
        if (Window* self = owner(win)) self->input_->onWheel(static_cast<float>(dx), static_cast<float>(dy));
    });
    glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int focused) {
        if (Window* self = owner(win)) self->input_->onFocus(focused == GLFW_TRUE);
    });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int entered) {
        if (Window* self = owner(win)) self->input_->onMouseInside(entered == GLFW_TRUE);
    });
}

bool Window::closeRequested() const { return window_ && glfwWindowShouldClose(window_); }

void Window::setCloseRequested(bool requested) {
    if (window_) glfwSetWindowShouldClose(window_, requested ? GLFW_TRUE : GLFW_FALSE);
}

// GLFW needs a terminated string, which a string_view does not promise, hence the copy.
void Window::setTitle(std::string_view title) {
    if (window_) glfwSetWindowTitle(window_, std::string(title).c_str());
}

// GLFW takes 8-bit RGBA and copies the pixels during the call, so the local image may go
// afterwards.
void Window::setIcon(const Image& icon) {
    if (!window_ || icon.empty()) return;
    Image rgba = convertImage(icon, PixelFormat::Rgba8);
    GLFWimage image{rgba.width, rgba.height, rgba.pixels.data()};
    glfwSetWindowIcon(window_, 1, &image);
}

// Screen units, the ones mouse positions and canvas drawing use. They can differ from the pixels
// of renderWidth(): on some high-density displays a window 800 units wide has 1600 pixels.
int Window::screenWidth() const {
    int w = 0, h = 0;
    if (window_) glfwGetWindowSize(window_, &w, &h);
    return w;
}

int Window::screenHeight() const {
    int w = 0, h = 0;
    if (window_) glfwGetWindowSize(window_, &w, &h);
    return h;
}

int Window::renderWidth() const {
    int w = 0, h = 0;
    if (window_) glfwGetFramebufferSize(window_, &w, &h);
    return w;
}

int Window::renderHeight() const {
    int w = 0, h = 0;
    if (window_) glfwGetFramebufferSize(window_, &w, &h);
    return h;
}

// The scale the system suggests for text and controls. It is not the pixel ratio, which
// framebufferScaleX() gives.
float Window::dpiScaleX() const {
    float x = 1, y = 1;
    if (window_) glfwGetWindowContentScale(window_, &x, &y);
    return x;
}

float Window::dpiScaleY() const {
    float x = 1, y = 1;
    if (window_) glfwGetWindowContentScale(window_, &x, &y);
    return y;
}

// Pixels per screen unit: 1600 pixels over 800 units give 2. A window of zero width, as when
// minimised, gives 1 instead of dividing by zero.
float Window::framebufferScaleX() const {
    const int s = screenWidth();
    return s > 0 ? static_cast<float>(renderWidth()) / s : 1.0f;
}

float Window::framebufferScaleY() const {
    const int s = screenHeight();
    return s > 0 ? static_cast<float>(renderHeight()) / s : 1.0f;
}

void Window::position(int& x, int& y) const {
    x = y = 0;
    if (window_) glfwGetWindowPos(window_, &x, &y);
}

void Window::setPosition(int x, int y) {
    if (window_) glfwSetWindowPos(window_, x, y);
}

void Window::setClientSize(int width, int height) {
    if (window_ && width > 0 && height > 0) glfwSetWindowSize(window_, width, height);
}

FrameExtents Window::frameExtents() const {
    FrameExtents e;
    if (window_) glfwGetWindowFrameSize(window_, &e.left, &e.top, &e.right, &e.bottom);
    return e;
}

// Needs GLFW to be running, so without an open window the list is empty.
std::vector<MonitorInfo> Window::monitors() const {
    std::vector<MonitorInfo> out;
    if (!glfwHeld_) return out;
    int count = 0;
    GLFWmonitor** list = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) out.push_back(describeMonitor(list[i]));
    return out;
}

// Picks the monitor sharing the largest area with the window, or the nearest one if the window
// lies outside them all. Without monitors it returns a default MonitorInfo.
MonitorInfo Window::currentMonitor() const {
    const std::vector<MonitorInfo> all = monitors();
    if (all.empty()) return {};
    if (!window_) return all.front();
    int x = 0, y = 0;
    position(x, y);
    const RectI rect{x, y, std::max(screenWidth(), 1), std::max(screenHeight(), 1)};
    const MonitorInfo* best = &all.front();
    // Overlaps score above 0 and distances at or below 0, so any overlap beats any distance. A
    // window with areas 3000 and 7000 on two monitors goes to the second; centres 300 and 400
    // units apart score -250000. On a tie the earlier monitor stays.
    long long bestScore = std::numeric_limits<long long>::min();
    for (const MonitorInfo& m : all) {
        const int area = overlap(rect, m.bounds);
        long long score = area;
        if (area == 0) {
            // No overlap: prefer the monitor whose centre is closest.
            const long long dx = (m.bounds.x + m.bounds.width / 2) - (rect.x + rect.width / 2);
            const long long dy = (m.bounds.y + m.bounds.height / 2) - (rect.y + rect.height / 2);
            score = -(dx * dx + dy * dy);
        }
        if (score > bestScore) {
            bestScore = score;
            best = &m;
        }
    }
    return *best;
}

// Covers the current monitor with an undecorated window instead of switching the video mode.
// Asking for the present state does nothing, which also protects the saved placement from being
// overwritten.
void Window::setBorderlessFullscreen(bool on) {
    if (!window_ || on == fullscreen_) return;
    if (on) {
        // Position, size and decoration have to be read before the changes below, or leaving
        // fullscreen would restore the fullscreen values.
        int x = 0, y = 0;
        position(x, y);
        savedPlacement_ = {x, y, screenWidth(), screenHeight()};
        savedDecorated_ = glfwGetWindowAttrib(window_, GLFW_DECORATED) == GLFW_TRUE;
        const MonitorInfo monitor = currentMonitor();
        glfwSetWindowAttrib(window_, GLFW_DECORATED, GLFW_FALSE);
        glfwSetWindowPos(window_, monitor.bounds.x, monitor.bounds.y);
        glfwSetWindowSize(window_, std::max(monitor.bounds.width, 1), std::max(monitor.bounds.height, 1));
    } else {
        glfwSetWindowAttrib(window_, GLFW_DECORATED, savedDecorated_ ? GLFW_TRUE : GLFW_FALSE);
        glfwSetWindowSize(window_, std::max(savedPlacement_.width, 1), std::max(savedPlacement_.height, 1));
        glfwSetWindowPos(window_, savedPlacement_.x, savedPlacement_.y);
    }
    fullscreen_ = on;
}

bool Window::isVisible() const { return window_ && glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_TRUE; }

bool Window::isFocused() const { return window_ && glfwGetWindowAttrib(window_, GLFW_FOCUSED) == GLFW_TRUE; }

void Window::show() {
    if (window_) glfwShowWindow(window_);
}

void Window::hide() {
    if (window_) glfwHideWindow(window_);
}

// GLFW returns null when the clipboard is empty or holds no text, which becomes an empty string
// here.
std::string Window::clipboardText() const {
    if (!window_) return {};
    const char* text = glfwGetClipboardString(window_);
    return text ? text : "";
}

void Window::setClipboardText(std::string_view text) {
    if (window_) glfwSetClipboardString(window_, std::string(text).c_str());
}

// Cursors are created on first use and kept in cursors_ until close() destroys them. An enum value
// outside the array is ignored.
void Window::setCursorShape(CursorShape shape) {
    if (!window_) return;
    const int index = static_cast<int>(shape);
    if (index < 0 || index >= 10) return;
    if (!cursors_[index]) {
        // GLFW 3.3 has six standard shapes; the diagonal, four-way and forbidden ones come with 3.4.
        int glfwShape = GLFW_ARROW_CURSOR;
        switch (shape) {
            case CursorShape::Arrow: glfwShape = GLFW_ARROW_CURSOR; break;
            case CursorShape::TextInput: glfwShape = GLFW_IBEAM_CURSOR; break;
            case CursorShape::Crosshair: glfwShape = GLFW_CROSSHAIR_CURSOR; break;
            case CursorShape::Hand: glfwShape = GLFW_HAND_CURSOR; break;
            case CursorShape::ResizeEW: glfwShape = GLFW_HRESIZE_CURSOR; break;
            case CursorShape::ResizeNS: glfwShape = GLFW_VRESIZE_CURSOR; break;
#ifdef GLFW_RESIZE_NWSE_CURSOR
            case CursorShape::ResizeNWSE: glfwShape = GLFW_RESIZE_NWSE_CURSOR; break;
            case CursorShape::ResizeNESW: glfwShape = GLFW_RESIZE_NESW_CURSOR; break;
            case CursorShape::ResizeAll: glfwShape = GLFW_RESIZE_ALL_CURSOR; break;
            case CursorShape::NotAllowed: glfwShape = GLFW_NOT_ALLOWED_CURSOR; break;
#else
            // Without the newer shapes, a crosshair stands in for the four-way arrow and the plain
            // arrow for the rest.
            case CursorShape::ResizeAll: glfwShape = GLFW_CROSSHAIR_CURSOR; break;
            default: glfwShape = GLFW_ARROW_CURSOR; break;
#endif
        }
        cursors_[index] = glfwCreateStandardCursor(glfwShape);
    }
    cursorShape_ = shape;
    // If the shape could not be created the pointer is null, which makes GLFW show its default
    // arrow; the next call for that shape tries again.
    glfwSetCursor(window_, cursors_[index]);
}

void Window::setCursorVisible(bool visible) {
    if (!window_) return;
    cursorVisible_ = visible;
    // Hides the pointer over the window but does not capture it, so positions are still reported
    // as usual.
    glfwSetInputMode(window_, GLFW_CURSOR, visible ? GLFW_CURSOR_NORMAL : GLFW_CURSOR_HIDDEN);
}

// Fits the offscreen target to the window's current pixel size, so resizing takes effect at the
// next frame. The canvas draws in screen units and scales to pixels. On false no frame is open and
// nothing should be drawn.
bool Window::beginFrame() {
    if (!window_) return false;
    if (glfwGetCurrentContext() != window_) glfwMakeContextCurrent(window_);
    // A minimised window can report 0 pixels; the target is kept at 1x1 or more.
    const int pw = std::max(renderWidth(), 1), ph = std::max(renderHeight(), 1);
    if (!target_.ensure(gl_, pw, ph)) return false;
    const int sw = screenWidth(), sh = screenHeight();
    canvas_.setTarget(target_.framebuffer(), pw, ph, sw > 0 ? static_cast<float>(sw) : static_cast<float>(pw),
                      sh > 0 ? static_cast<float>(sh) : static_cast<float>(ph));
    canvas_.resetStats();
    frameOpen_ = true;
    return true;
}

void Window::presentTarget() {
    const GlApi& gl = gl_;
    const int w = target_.width(), h = target_.height();
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, target_.framebuffer());
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl.DrawBuffer(GL_BACK);
    // GL clips blits into a framebuffer by the scissor, so one left over from the canvas would cut
    // the picture.
    gl.Disable(GL_SCISSOR_TEST);
    // Target row 0 is the top of the picture; the window's row 0 is its bottom.
    gl.BlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Call it even when beginFrame() returned false: events are still polled and the clock still runs,
// so the window can be restored or closed.
void Window::endFrame() {
    if (!window_) return;
    if (frameOpen_) {
        // The last batch has to reach the target before it is shown.
        canvas_.flush();
        if (isVisible()) {
            presentTarget();
            glfwSwapBuffers(window_);
        } else {
            // Nobody can see a hidden window: the offscreen target is the frame.
            gl_.Flush();
        }
        frameOpen_ = false;
    }
    // Polling after the swap gives the next frame the newest input, and ending the clock's frame
    // last counts the polling as part of this frame.
    pollEvents();
    clock_.endFrame();
}

// Reads the offscreen target, so it works for hidden windows too. Flushing first lets a call in
// the middle of a frame see what was drawn so far.
Image Window::readScreen() {
    if (!window_ || !target_.valid()) return {};
    canvas_.flush();
    return target_.read();
}

bool Window::saveScreenshot(const std::string& path) {
    const Image screen = readScreen();
    if (screen.empty()) {
        std::fprintf(stderr, "[window] no frame to write to %s\n", path.c_str());
        return false;
    }
    return writePng(path, screen);
}

// The callbacks run inside glfwPollEvents(), so the collector is opened before it and closed after
// it to gather one poll's events together.
void Window::pollEvents() {
    if (!window_) return;
    input_->beginPoll();
    glfwPollEvents();
    input_->endPoll();
}

// GLFW has to be running, which an open window ensures.
bool Window::updateGamepadMappings(const std::string& mappings) {
    return glfwUpdateGamepadMappings(mappings.c_str()) == GLFW_TRUE;
}

}  // namespace kiln::platform
