#pragma once
// The game window with its OpenGL 3.3 core context, over GLFW, and the frame loop
// around it. Every call belongs to the main thread (GLFW's rule); other threads
// reach input through InputHub.
//
// A frame: beginFrame(), drawing through canvas() (and any GL work of other units),
// endFrame(), which shows the frame, polls input and holds the target rate. All
// drawing lands in an offscreen target of the framebuffer's size that is copied to
// the window at the end, so read-back works the same for a hidden window (which
// is never copied or swapped: the target is its frame).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frame_clock.h"
#include "platform/geometry.h"
#include "platform/gl_api.h"
#include "platform/image.h"
#include "platform/input.h"
#include "platform/render_target.h"
#include "platform/renderer2d.h"
#include "platform/texture.h"

struct GLFWwindow;
struct GLFWcursor;

namespace kiln::platform {

struct WindowOptions {
    int width = 640;
    int height = 448;
    std::string title;
    bool resizable = true;
    bool hidden = false;
    InputHub* inputHub = nullptr;  // where input is published; the process default when null
};

// KILN_HIDDEN asks for a hidden window when its first character is '1'.
bool hiddenWindowRequested(const char* kilnHiddenValue);
bool hiddenWindowRequestedByEnvironment();

struct VideoMode {
    int width = 0, height = 0, refreshRate = 0;
};

struct MonitorInfo {
    std::string name;
    RectI bounds;    // desktop coordinates
    RectI workArea;  // bounds without task bars and docks
    VideoMode mode;  // current video mode
};

// Decoration sizes around the client area.
struct FrameExtents {
    int left = 0, top = 0, right = 0, bottom = 0;
};

enum class CursorShape : std::uint8_t {
    Arrow, TextInput, Crosshair, Hand, ResizeEW, ResizeNS, ResizeNWSE, ResizeNESW, ResizeAll, NotAllowed,
};

class Window {
public:
    // The window of the running program; tests make their own.
    static Window& processDefault();

    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Opens the window and its context and loads GL. False with a message on the
    // standard error stream (no display, no 3.3 core context, ...).
    bool open(const WindowOptions& options);
    void close();
    bool isOpen() const { return window_ != nullptr; }

    // --- window management ---
    // The close button (or requestClose). No key closes the window by itself.
    bool closeRequested() const;
    void setCloseRequested(bool requested);
    void setTitle(std::string_view title);
    // Icon from RGBA pixels (other formats are converted).
    void setIcon(const Image& icon);
    // Client area in screen coordinates, and the framebuffer in pixels.
    int screenWidth() const;
    int screenHeight() const;
    int renderWidth() const;
    int renderHeight() const;
    // Content scale the desktop asks for (1 on an unscaled display).
    float dpiScaleX() const;
    float dpiScaleY() const;
    // Framebuffer pixels per screen unit.
    float framebufferScaleX() const;
    float framebufferScaleY() const;

    void position(int& x, int& y) const;
    void setPosition(int x, int y);
    void setClientSize(int width, int height);
    FrameExtents frameExtents() const;
    // Monitors, and the one that holds most of the window (else the nearest).
    std::vector<MonitorInfo> monitors() const;
    MonitorInfo currentMonitor() const;

    // Borderless full screen over the current monitor, and back to the placement
    // the window had. A hidden window stays hidden.
    void setBorderlessFullscreen(bool on);
    bool isBorderlessFullscreen() const { return fullscreen_; }

    bool isVisible() const;
    bool isFocused() const;
    void show();
    void hide();

    GLFWwindow* nativeHandle() const { return window_; }

    std::string clipboardText() const;
    void setClipboardText(std::string_view text);
    void setCursorShape(CursorShape shape);
    void setCursorVisible(bool visible);
    CursorShape cursorShape() const { return cursorShape_; }
    bool cursorVisible() const { return cursorVisible_; }

    // --- frame loop ---
    void setTargetFrameRate(int framesPerSecond) { clock_.setTargetRate(framesPerSecond); }
    int targetFrameRate() const { return clock_.targetRate(); }
    // False when the window is not open.
    bool beginFrame();
    void endFrame();
    // Seconds the last whole frame took, waiting included (0 before the second frame).
    double frameTime() const { return clock_.frameTime(); }
    std::uint64_t frameCount() const { return clock_.frames(); }

    Renderer2D& canvas() { return canvas_; }
    const GlApi& gl() const { return gl_; }
    // The offscreen target of the current frame (valid between beginFrame and endFrame).
    const RenderTarget& frameTarget() const { return target_; }

    // --- read-back ---
    // The frame drawn so far (pending draws are flushed first), RGBA8, top row first.
    Image readScreen();
    // readScreen() written as PNG.
    bool saveScreenshot(const std::string& path);

    // --- input ---
    // Polls GLFW and publishes; endFrame does this, a loop without frames calls it itself.
    void pollEvents();
    InputCollector& input() { return *input_; }

    // Adds SDL-style gamepad mapping lines to the ones GLFW carries (main thread).
    static bool updateGamepadMappings(const std::string& mappings);

private:
    static void installCallbacks(GLFWwindow* window);
    void presentTarget();

    GLFWwindow* window_ = nullptr;
    GlApi gl_;
    Renderer2D canvas_;
    RenderTarget target_;
    FrameClock clock_;
    std::unique_ptr<InputCollector> input_;
    bool frameOpen_ = false;
    bool glfwHeld_ = false;

    bool fullscreen_ = false;
    RectI savedPlacement_{};
    bool savedDecorated_ = true;

    GLFWcursor* cursors_[10] = {};
    CursorShape cursorShape_ = CursorShape::Arrow;
    bool cursorVisible_ = true;
};

}  // namespace kiln::platform
