/*
 * Connects one Dear ImGui context to a platform window: input goes in, triangles come out through
 * the window's 2D renderer. setup creates the context, maps the keys and uploads the font atlas as
 * a texture. A frame is then frameBegin, the caller's widgets and frameEnd. frameBegin hands over
 * display size, cursor and the current input snapshot before NewFrame; frameEnd renders and
 * replays the draw lists on the canvas. The snapshot's sequence number keeps one poll's presses,
 * text and wheel from counting twice. Without a context both frame calls do nothing.
 */
#include "platform/imgui_backend.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

// The two symbols bound the embedded font: the second marks the address just past the last byte,
// so their difference is the size.
extern "C" const std::uint8_t kiln_icon_font_data[];
extern "C" const std::uint8_t kiln_icon_font_end[];

namespace kiln::platform {

namespace {

// GLFW codes: printable keys are their ASCII code, the rest from 256 on.
constexpr int kKeyEnter = 257, kKeyTab = 258, kKeyBackspace = 259, kKeyInsert = 260, kKeyDelete = 261;
constexpr int kKeyRight = 262, kKeyLeft = 263, kKeyDown = 264, kKeyUp = 265;
constexpr int kKeyPageUp = 266, kKeyPageDown = 267, kKeyHome = 268, kKeyEnd = 269;
constexpr int kKeyEscape = 256, kKeyKeypadEnter = 335;
constexpr int kKeyLeftShift = 340, kKeyLeftCtrl = 341, kKeyLeftAlt = 342, kKeyLeftSuper = 343;
constexpr int kKeyRightShift = 344, kKeyRightCtrl = 345, kKeyRightAlt = 346, kKeyRightSuper = 347;

constexpr float kDefaultFontPixels = kImGuiDefaultFontPixels;
constexpr float kIconFontPixels = 11.0f;

// Both ends are inclusive, so a single key is written as {n, n}.
struct KeyRange {
    int first, last;
};
// The keys ImGui's later versions name: space, punctuation, digits, letters,
// the editing and cursor block, locks, F1-F12, the keypad, modifiers, menu.
constexpr KeyRange kForwardedKeys[] = {
    {32, 32},   {39, 39},   {44, 57},   {59, 59},   {61, 61},   {65, 93},   {96, 96},   {256, 269},
    {280, 284}, {290, 301}, {320, 336}, {340, 348},
};

// The table starts zeroed, so a named key without an assignment here would map to code 0, which
// lies in none of the forwarded ranges and would read as not pressed.
constexpr std::array<int, ImGuiKey_COUNT> makeNamedKeyCodes() {
    std::array<int, ImGuiKey_COUNT> m{};
    m[ImGuiKey_Tab] = kKeyTab;
    m[ImGuiKey_LeftArrow] = kKeyLeft;
    m[ImGuiKey_RightArrow] = kKeyRight;
    m[ImGuiKey_UpArrow] = kKeyUp;
    m[ImGuiKey_DownArrow] = kKeyDown;
    m[ImGuiKey_PageUp] = kKeyPageUp;
    m[ImGuiKey_PageDown] = kKeyPageDown;
    m[ImGuiKey_Home] = kKeyHome;
    m[ImGuiKey_End] = kKeyEnd;
    m[ImGuiKey_Insert] = kKeyInsert;
    m[ImGuiKey_Delete] = kKeyDelete;
    m[ImGuiKey_Backspace] = kKeyBackspace;
    m[ImGuiKey_Space] = ' ';
    m[ImGuiKey_Enter] = kKeyEnter;
    m[ImGuiKey_Escape] = kKeyEscape;
    m[ImGuiKey_KeyPadEnter] = kKeyKeypadEnter;
    m[ImGuiKey_A] = 'A';
    m[ImGuiKey_C] = 'C';
    m[ImGuiKey_V] = 'V';
    m[ImGuiKey_X] = 'X';
    m[ImGuiKey_Y] = 'Y';
    m[ImGuiKey_Z] = 'Z';
    return m;
}
constexpr std::array<int, ImGuiKey_COUNT> kNamedKeyCodes = makeNamedKeyCodes();

// Stick axis v as the pair of directions: the negative one gets -v below
// -dead zone, the positive one v above it.
void stickDirections(float v, float& negative, float& positive) {
    // The value is passed on unscaled once it leaves the dead zone: a v of -0.8 beyond it gives
    // negative = 0.8 and positive = 0. At most one of the two is nonzero.
    negative = v < -kImGuiStickDeadZone ? -v : 0.0f;
    positive = v > kImGuiStickDeadZone ? v : 0.0f;
}

}  // namespace

// Scans the ranges in turn: 45 matches {44, 57}, while 38 lies between {32, 32} and {39, 39} and
// is refused. passInput asks this for each code below kKeyCount, so a key outside the ranges never
// reaches io.KeysDown.
bool imguiForwardsKey(int glfwKey) {
    for (const KeyRange& r : kForwardedKeys) {
        if (glfwKey >= r.first && glfwKey <= r.last) return true;
    }
    return false;
}

const std::array<int, ImGuiKey_COUNT>& imguiNamedKeyCodes() { return kNamedKeyCodes; }

CursorShape imguiCursorShape(int imguiCursor) {
    switch (imguiCursor) {
        case ImGuiMouseCursor_Arrow: return CursorShape::Arrow;
        case ImGuiMouseCursor_TextInput: return CursorShape::TextInput;
        case ImGuiMouseCursor_ResizeAll: return CursorShape::ResizeAll;
        case ImGuiMouseCursor_ResizeNS: return CursorShape::ResizeNS;
        case ImGuiMouseCursor_ResizeEW: return CursorShape::ResizeEW;
        case ImGuiMouseCursor_ResizeNESW: return CursorShape::ResizeNESW;
        case ImGuiMouseCursor_ResizeNWSE: return CursorShape::ResizeNWSE;
        case ImGuiMouseCursor_Hand: return CursorShape::Hand;
        case ImGuiMouseCursor_NotAllowed: return CursorShape::NotAllowed;
        // ImGuiMouseCursor_None also lands here, so a caller that wants the cursor hidden has to
        // test for it first, as applyCursor does.
        default: return CursorShape::Arrow;
    }
}

// Turns pad state into ImGui's analogue inputs from 0 to 1, with buttons giving exactly 0 or 1.
// Entries not assigned below keep the value they had.
void imguiNavInputs(const GamepadState& pad, float (&nav)[ImGuiNavInput_COUNT]) {
    const auto button = [&](int b) { return pad.down.test(static_cast<std::size_t>(b)) ? 1.0f : 0.0f; };
    // The face buttons as the later key names place them: bottom activates,
    // top opens text input; the right and left face buttons are crossed
    // (the right one is the menu/tweak button, the left one cancels).
    nav[ImGuiNavInput_Activate] = button(kPadA);
    nav[ImGuiNavInput_Input] = button(kPadY);
    nav[ImGuiNavInput_Menu] = button(kPadB);
    nav[ImGuiNavInput_Cancel] = button(kPadX);
    nav[ImGuiNavInput_DpadUp] = button(kPadDpadUp);
    nav[ImGuiNavInput_DpadRight] = button(kPadDpadRight);
    nav[ImGuiNavInput_DpadDown] = button(kPadDpadDown);
    nav[ImGuiNavInput_DpadLeft] = button(kPadDpadLeft);
    // Each bumper feeds two inputs: ImGui reads the focus pair while switching windows and the
    // tweak pair while a value is being edited.
    nav[ImGuiNavInput_FocusPrev] = nav[ImGuiNavInput_TweakSlow] = button(kPadLeftBumper);
    nav[ImGuiNavInput_FocusNext] = nav[ImGuiNavInput_TweakFast] = button(kPadRightBumper);
    stickDirections(pad.axes[0], nav[ImGuiNavInput_LStickLeft], nav[ImGuiNavInput_LStickRight]);
    // On the vertical axis negative means up, so LStickUp takes the negative side.
    stickDirections(pad.axes[1], nav[ImGuiNavInput_LStickUp], nav[ImGuiNavInput_LStickDown]);
}

// ImGui gives the clip as two corners in its own coordinates; the renderer wants an origin and a
// size relative to the display. With clip (110, 60, 310, 160) and displayPos (100, 50) the result
// is x 10, y 10, width 200, height 100. The casts drop fractions toward zero.
RectI imguiScissorRect(const ImVec4& clip, const ImVec2& displayPos) {
    const float x0 = clip.x - displayPos.x, y0 = clip.y - displayPos.y;
    const float w = (clip.z - displayPos.x) - x0, h = (clip.w - displayPos.y) - y0;
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(w), static_cast<int>(h)};
}

std::span<const std::uint8_t> iconFontData() {
    return {kiln_icon_font_data, static_cast<std::size_t>(kiln_icon_font_end - kiln_icon_font_data)};
}

// The window is kept by reference and used by nearly every later call, so it must outlive this
// object. No ImGui context exists until setup.
ImGuiBackend::ImGuiBackend(Window& window) : window_(window) {}

ImGuiBackend::~ImGuiBackend() { shutdown(); }

// ImGui calls act on one current context, so the entry points select theirs first. The helpers
// they call rely on that and fetch ImGui::GetIO without selecting it again.
void ImGuiBackend::makeCurrent() const {
    if (context_) ImGui::SetCurrentContext(context_);
}

// The vertical scale alone decides, for font sizes as well as for the framebuffer scale of both
// axes.
bool ImGuiBackend::highDpi() const { return window_.framebufferScaleY() > 1.0f; }

// Needs an open window, and returns false without one. If the fonts fail, shutdown removes the new
// context again, so a false return from there leaves the backend inactive.
bool ImGuiBackend::setup(const ImGuiBackendOptions& options) {
    if (!window_.isOpen()) return false;
    if (!context_) context_ = ImGui::CreateContext(nullptr);
    makeCurrent();
    ImGuiIO& io = ImGui::GetIO();
    // ImGui keeps this pointer instead of copying the text, and DestroyContext may still save the
    // layout through it, so the string must live as long as the context.
    io.IniFilename = options.layoutFile;
    // KeyMap holds indices into io.KeysDown. They are the same GLFW codes passInput uses as
    // indices, so no translation is needed per key event.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = kNamedKeyCodes[static_cast<std::size_t>(k)];
    if (options.dark) ImGui::StyleColorsDark();
    else ImGui::StyleColorsLight();
    if (!buildFonts()) {
        shutdown();
        return false;
    }
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_HasMouseCursors |
                       ImGuiBackendFlags_HasSetMousePos;
    io.BackendPlatformName = "imgui_impl_kiln_platform";
    io.BackendRendererName = "imgui_impl_kiln_renderer2d";
    io.MousePos = ImVec2(0, 0);
    io.GetClipboardTextFn = &ImGuiBackend::clipboardText;
    io.SetClipboardTextFn = &ImGuiBackend::setClipboardText;
    // The clipboard callbacks are static and get this pointer back as their user argument, so the
    // object must not move while the context exists.
    io.ClipboardUserData = this;
    lastFocused_ = window_.isFocused();
    // Reports the starting focus once; from here on passInput sends an event only when the focus
    // changes.
    io.AddFocusEvent(lastFocused_);
    // COUNT is no real cursor, so the first applyCursor cannot match it and has to send the shape
    // to the window.
    lastCursor_ = ImGuiMouseCursor_COUNT;
    lastInputSequence_ = 0;
    keyUpNextFrame_.fill(false);
    mouseUpNextFrame_.fill(false);
    return true;
}

// Adds both fonts, builds the atlas and uploads it. The order matters: the icons merge into the
// font added just before them, and the atlas must hold both before its pixels are requested.
bool ImGuiBackend::buildFonts() {
    ImGuiIO& io = ImGui::GetIO();
    const float dpi = window_.dpiScaleY();
    const bool hiDpi = highDpi();

    ImFontConfig base;
    // On a high-DPI framebuffer the size stays in logical units, since the framebuffer scale
    // enlarges it later. Otherwise the font itself carries the scale, rounded up to whole pixels.
    base.SizePixels = hiDpi ? kDefaultFontPixels : std::ceil(kDefaultFontPixels * dpi);
    base.RasterizerMultiply = dpi;
    base.PixelSnapH = true;
    io.Fonts->AddFontDefault(&base);

    // The font data stays ours: the atlas only reads it.
    static const ImWchar iconRanges[] = {kIconGlyphFirst, kIconGlyphLast, 0};
    ImFontConfig icons;
    // Puts the icons into the default font, so text can mix letters and icons without switching
    // fonts.
    icons.MergeMode = true;
    icons.PixelSnapH = true;
    icons.OversampleH = 2;
    icons.OversampleV = 1;
    // Keeps the atlas from freeing the embedded array, which was never allocated on the heap.
    icons.FontDataOwnedByAtlas = false;
    icons.GlyphMaxAdvanceX = FLT_MAX;
    icons.RasterizerMultiply = dpi;
    const std::span<const std::uint8_t> ttf = iconFontData();
    // Unlike the default font this size is not rounded: at a dpi scale of 1.5 without a high-DPI
    // framebuffer the icons are 16.5 pixels.
    const float iconPixels = hiDpi ? kIconFontPixels : kIconFontPixels * dpi;
    if (!io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(ttf.data()), static_cast<int>(ttf.size()),
                                        iconPixels, &icons, iconRanges)) {
        std::fprintf(stderr, "[imgui] the icon font does not load\n");
        return false;
    }

    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Asking for the pixels builds the atlas. They belong to the atlas and stay valid until
    // ClearTexData below, so the texture has to be created in between.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    if (!pixels) {
        std::fprintf(stderr, "[imgui] the font atlas does not build\n");
        return false;
    }
    fontTexture_ = Texture::create(window_.gl(), width, height, TextureFormat::Alpha8, pixels);
    if (!fontTexture_.valid()) return false;
    // The GL texture name travels through ImGui as a pointer-sized id; drawData casts it back to
    // the name.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(fontTexture_.id())));
    io.Fonts->ClearTexData();
    return true;
}

// Runs on a failed setup, on request and from the destructor. Clearing context_ makes a repeated
// call return at once. The texture goes first, through the window's GL, so that must still be
// usable here.
void ImGuiBackend::shutdown() {
    if (!context_) return;
    makeCurrent();
    fontTexture_.release();
    ImGui::DestroyContext(context_);
    context_ = nullptr;
}

const char* ImGuiBackend::clipboardText(void* user) {
    auto* self = static_cast<ImGuiBackend*>(user);
    // ImGui gets a bare pointer, so the text is parked in a member; the pointer holds until the
    // next clipboard read replaces it.
    self->clipboard_ = self->window_.clipboardText();
    return self->clipboard_.c_str();
}

void ImGuiBackend::setClipboardText(void* user, const char* text) {
    static_cast<ImGuiBackend*>(user)->window_.setClipboardText(text ? text : "");
}

void ImGuiBackend::frameBegin() {
    if (!context_) return;
    // Display and input must be in io before NewFrame, which works out hovering, clicks and key
    // repeats from them.
    makeCurrent();
    updateDisplay(static_cast<float>(window_.frameTime()));
    passInput(window_.input().current());
    ImGui::NewFrame();
}

void ImGuiBackend::updateDisplay(float frameSeconds) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(window_.screenWidth()), static_cast<float>(window_.screenHeight()));
    io.DisplayFramebufferScale =
        highDpi() ? ImVec2(window_.framebufferScaleX(), window_.framebufferScaleY()) : ImVec2(1.0f, 1.0f);
    // ImGui needs a positive time step, so a first frame or a stalled clock counts as one
    // millisecond.
    io.DeltaTime = frameSeconds > 0.0f ? frameSeconds : 0.001f;
    applyCursor();
}

// Runs before NewFrame resets the cursor choice, so it shows the one the previous frame's widgets
// asked for. An unchanged shape is not sent to the window again.
void ImGuiBackend::applyCursor() {
    ImGuiIO& io = ImGui::GetIO();
    if (!(io.BackendFlags & ImGuiBackendFlags_HasMouseCursors) ||
        (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange)) {
        return;
    }
    const int cursor = ImGui::GetMouseCursor();
    if (cursor == lastCursor_ && !io.MouseDrawCursor) return;
    lastCursor_ = cursor;
    // When ImGui draws the cursor itself, the system one is hidden so that two do not show.
    if (io.MouseDrawCursor || cursor == ImGuiMouseCursor_None) {
        window_.setCursorVisible(false);
        return;
    }
    window_.setCursorVisible(true);
    window_.setCursorShape(imguiCursorShape(cursor));
}

// Copies one snapshot into io. The same snapshot may be seen by several frames: levels such as
// modifiers and mouse position are written each time, whereas presses, releases, text and wheel
// count only if the sequence is new.
void ImGuiBackend::passInput(const InputState& input) {
    ImGuiIO& io = ImGui::GetIO();
    // Taps that fit inside one poll were held down for a frame; let them go.
    for (int k = 0; k < kKeyCount; ++k) {
        if (keyUpNextFrame_[static_cast<std::size_t>(k)]) io.KeysDown[k] = false;
    }
    for (std::size_t b = 0; b < mouseUpNextFrame_.size(); ++b) {
        if (mouseUpNextFrame_[b]) io.MouseDown[b] = false;
    }
    keyUpNextFrame_.fill(false);
    mouseUpNextFrame_.fill(false);

    static_assert(kKeyCount <= 512, "io.KeysDown holds 512 keys");
    const bool fresh = input.sequence != lastInputSequence_;
    lastInputSequence_ = input.sequence;
    // ImGui lets the keys go when the window loses the focus; the buttons go
    // with them, since no release would reach it while another window has it.
    if (input.focused != lastFocused_) {
        lastFocused_ = input.focused;
        io.AddFocusEvent(input.focused);
        if (!input.focused) std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
    }

    io.KeyCtrl = input.keyDown(kKeyLeftCtrl) || input.keyDown(kKeyRightCtrl);
    io.KeyShift = input.keyDown(kKeyLeftShift) || input.keyDown(kKeyRightShift);
    io.KeyAlt = input.keyDown(kKeyLeftAlt) || input.keyDown(kKeyRightAlt);
    io.KeySuper = input.keyDown(kKeyLeftSuper) || input.keyDown(kKeyRightSuper);

    if (fresh) {
        // Held keys send nothing: ImGui repeats them itself.
        for (int k = 0; k < kKeyCount; ++k) {
            if (!imguiForwardsKey(k)) continue;
            const bool pressed = input.keysPressed.test(static_cast<std::size_t>(k));
            const bool released = input.keysReleased.test(static_cast<std::size_t>(k));
            if (pressed) {
                io.KeysDown[k] = true;
                // A key pressed and released within one poll would otherwise go down and up before
                // NewFrame saw it. It stays down for this frame and the loop at the top lifts it
                // in the next.
                keyUpNextFrame_[static_cast<std::size_t>(k)] = released;
            } else if (released) {
                io.KeysDown[k] = false;
            }
        }
        // Text is passed on only while ImGui claims the keyboard, as it decided in its last frame;
        // other characters are not queued.
        if (io.WantCaptureKeyboard) {
            for (int i = 0; i < input.textCount; ++i) {
                io.AddInputCharacter(static_cast<unsigned int>(input.text[static_cast<std::size_t>(i)]));
            }
        }
    }

    if (input.focused) {
        // If ImGui has asked to place the mouse itself, its position is left alone.
        if (!io.WantSetMousePos) io.MousePos = ImVec2(input.mouseX, input.mouseY);
        if (fresh) {
            for (std::size_t b = 0; b < kImGuiMouseSources.size(); ++b) {
                const auto source = static_cast<std::size_t>(kImGuiMouseSources[b]);
                if (input.mousePressed.test(source)) {
                    io.MouseDown[b] = true;
                    mouseUpNextFrame_[b] = input.mouseReleased.test(source);
                } else if (input.mouseReleased.test(source)) {
                    io.MouseDown[b] = false;
                }
            }
            // Added rather than assigned, so movement ImGui has not consumed yet is kept.
            io.MouseWheelH += input.wheelX;
            io.MouseWheel += input.wheelY;
        }
    } else {
        // ImGui's value for no mouse, so nothing stays hovered while another window has the focus.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }

    if ((io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) && input.gamepads[0].connected) {
        imguiNavInputs(input.gamepads[0], io.NavInputs);
    }
}

void ImGuiBackend::frameEnd() {
    if (!context_) return;
    makeCurrent();
    ImGui::Render();
    if (const ImDrawData* data = ImGui::GetDrawData(); data && data->Valid) drawData(*data);
}

void ImGuiBackend::drawData(const ImDrawData& data) {
    Renderer2D& canvas = window_.canvas();
    // Whatever the canvas has batched so far is drawn first, so the interface ends up on top of
    // it.
    canvas.flush();
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        // The buffer is a member, so its storage is reused from list to list. The asserts below
        // prove size and field offsets equal, which is what allows a plain memcpy.
        vertices_.resize(static_cast<std::size_t>(list.VtxBuffer.Size));
        static_assert(sizeof(ImDrawVert) == sizeof(Vertex2D) && offsetof(ImDrawVert, uv) == offsetof(Vertex2D, u) &&
                      offsetof(ImDrawVert, col) == offsetof(Vertex2D, rgba));
        static_assert(sizeof(ImDrawIdx) == sizeof(std::uint16_t), "the renderer takes 16-bit indices");
        if (!vertices_.empty()) std::memcpy(vertices_.data(), list.VtxBuffer.Data, vertices_.size() * sizeof(Vertex2D));
        const std::span<const std::uint16_t> indices(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size));
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            canvas.setScissor(imguiScissorRect(cmd.ClipRect, data.DisplayPos));
            if (cmd.UserCallback) {
                // ImDrawCallback_ResetRenderState is a marker value and not a function, so it must
                // never be called.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(&list, &cmd);
                continue;
            }
            // Skips commands without a full triangle and ranges past the index buffer. Indices
            // count from the start of the list's vertices, because setup does not announce support
            // for vertex offsets.
            if (cmd.ElemCount < 3 || cmd.IdxOffset + cmd.ElemCount > indices.size()) continue;
            const auto texture = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(cmd.GetTexID()));
            canvas.drawIndexedTriangles(texture, vertices_, indices.subspan(cmd.IdxOffset, cmd.ElemCount),
                                        TextureFilter::Bilinear);
        }
    }
    // Drops the last command's clip, which would otherwise cut whatever is drawn on the canvas
    // next.
    canvas.clearScissor();
}

}  // namespace kiln::platform
