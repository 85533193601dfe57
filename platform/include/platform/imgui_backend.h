#pragma once
// Dear ImGui (Debian's 1.86) over the platform layer: one backend per window
// and ImGui context. It creates and owns the context, builds the fonts (the
// default face with the icon font merged in) and the atlas texture at set-up,
// feeds ImGui each frame from the window's input state after the poll
// (display size, DPI, frame time, focus, keys, text, mouse, gamepad), applies
// the mouse cursor ImGui asks for and draws the draw lists through the
// window's 2D renderer, one scissor box per command.
//
// Main thread only, like the window. Every entry point makes the backend's
// context current, so several backends (the first-run dialog's window, the
// game window's menu) never see each other's state.
//
//   ImGuiBackend ui(window);
//   ui.setup({});
//   each frame, between window.beginFrame() and window.endFrame():
//     ui.frameBegin(); ... ImGui calls ...; ui.frameEnd();
//
// 1.86 has no input-event queue and no texture requests: keys go through
// io.KeysDown indexed by the GLFW key code (io.KeyMap names ImGui's own
// keys), modifiers through io.KeyCtrl/KeyShift/KeyAlt/KeySuper, the mouse
// through io.MousePos/MouseDown/MouseWheel, the gamepad through io.NavInputs.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/geometry.h"
#include "platform/input.h"
#include "platform/texture.h"
#include "platform/window.h"

namespace kiln::platform {

// GLFW key codes whose state reaches io.KeysDown: the 105 keys that have a
// named key in ImGui's later key list. Every other code stays up.
bool imguiForwardsKey(int glfwKey);
inline constexpr int kImGuiForwardedKeyCount = 105;
// io.KeyMap: ImGui's named key (ImGuiKey_*) -> the GLFW code of the same key.
const std::array<int, ImGuiKey_COUNT>& imguiNamedKeyCodes();

// ImGui's mouse cursor (0..ImGuiMouseCursor_COUNT-1) -> the window's cursor
// shape; anything else gives the arrow.
CursorShape imguiCursorShape(int imguiCursor);

// ImGui buttons 0..4 <- platform mouse buttons: left, right, middle, then
// forward (GLFW button 5, index 4) and back (GLFW button 4, index 3).
inline constexpr std::array<int, 5> kImGuiMouseSources = {0, 1, 2, 4, 3};

// The navigation inputs of one gamepad, dead zone 0.2 on the stick axes.
inline constexpr float kImGuiStickDeadZone = 0.2f;
void imguiNavInputs(const GamepadState& pad, float (&navInputs)[ImGuiNavInput_COUNT]);

// The scissor box of a draw command, in the window's screen coordinates (top
// left origin; the renderer scales to pixels): the clip rectangle taken
// relative to the draw data's display position, each value truncated toward
// zero.
RectI imguiScissorRect(const ImVec4& clipRect, const ImVec2& displayPos);

// The embedded icon font (Font Awesome 6 Free Solid 6.1.1, plain TTF).
std::span<const std::uint8_t> iconFontData();
inline constexpr std::size_t kIconFontBytes = 388460;
inline constexpr ImWchar kIconGlyphFirst = 0xE005, kIconGlyphLast = 0xF8FF;

// The default face's size at a DPI scale of 1.
inline constexpr float kImGuiDefaultFontPixels = 13.0f;

struct ImGuiBackendOptions {
    bool dark = true;                        // ImGui's dark colours, else the light ones
    const char* layoutFile = "imgui.ini";    // where ImGui keeps window layout; null: nowhere
};

class ImGuiBackend {
public:
    explicit ImGuiBackend(Window& window);
    ~ImGuiBackend();
    ImGuiBackend(const ImGuiBackend&) = delete;
    ImGuiBackend& operator=(const ImGuiBackend&) = delete;

    // Needs the window open and its context current. False with a message when
    // the font atlas cannot be built or uploaded.
    bool setup(const ImGuiBackendOptions& options = {});
    bool ready() const { return context_ != nullptr; }
    void shutdown();

    void frameBegin();
    void frameEnd();

    ImGuiContext* context() const { return context_; }
    void makeCurrent() const;
    TextureRef fontTexture() const { return fontTexture_.ref(); }
    // High-DPI: the framebuffer has more pixels than the window has screen units.
    bool highDpi() const;

private:
    static const char* clipboardText(void* user);
    static void setClipboardText(void* user, const char* text);

    bool buildFonts();
    void updateDisplay(float frameSeconds);
    void passInput(const InputState& input);
    void applyCursor();
    void drawData(const ImDrawData& data);

    Window& window_;
    ImGuiContext* context_ = nullptr;
    Texture fontTexture_;
    std::string clipboard_;
    int lastCursor_ = ImGuiMouseCursor_COUNT;  // no frame produces it, so the first frame sets the cursor
    std::uint64_t lastInputSequence_ = 0;
    bool lastFocused_ = false;
    std::array<bool, kKeyCount> keyUpNextFrame_{};
    std::array<bool, 5> mouseUpNextFrame_{};
    std::vector<Vertex2D> vertices_;
};

}  // namespace kiln::platform
