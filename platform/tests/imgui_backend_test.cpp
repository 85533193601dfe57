// The ImGui backend on a hidden window: the key, cursor, mouse-button and
// gamepad mappings against their tables, input reaching ImGui through the
// window's poll, the fonts, and draw commands clipped to their scissor boxes.
#include "platform/imgui_backend.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <set>
#include <vector>

namespace kiln::platform {
namespace {

// The keys that have a name in ImGui's later key list, by GLFW code (105).
struct KeyRow {
    // Both ends are inclusive. The names only label failures; no check reads them.
    int first, last;
    const char* names;
};
constexpr KeyRow kKeyTable[] = {
    {32, 32, "Space"},
    {39, 39, "Apostrophe"},
    {44, 47, "Comma Minus Period Slash"},
    {48, 57, "0-9"},
    {59, 59, "Semicolon"},
    {61, 61, "Equal"},
    {65, 90, "A-Z"},
    {91, 93, "LeftBracket Backslash RightBracket"},
    {96, 96, "GraveAccent"},
    {256, 261, "Escape Enter Tab Backspace Insert Delete"},
    {262, 265, "RightArrow LeftArrow DownArrow UpArrow"},
    {266, 269, "PageUp PageDown Home End"},
    {280, 284, "CapsLock ScrollLock NumLock PrintScreen Pause"},
    {290, 301, "F1-F12"},
    {320, 329, "Keypad0-Keypad9"},
    {330, 336, "KeypadDecimal..KeypadEqual"},
    {340, 343, "LeftShift LeftCtrl LeftAlt LeftSuper"},
    {344, 347, "RightShift RightCtrl RightAlt RightSuper"},
    {348, 348, "Menu"},
};

// Checks the mapping in both directions: each key in the table is forwarded, and a sweep over the
// codes finds no others.
TEST(ImGuiKeyMap, ForwardsExactlyTheNamedKeys) {
    std::set<int> expected;
    for (const KeyRow& row : kKeyTable) {
        SCOPED_TRACE(row.names);
        for (int k = row.first; k <= row.last; ++k) {
            EXPECT_TRUE(imguiForwardsKey(k)) << k;
            expected.insert(k);
        }
    }
    // The set drops duplicates, so overlapping rows in the table would make this count fall short.
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(kImGuiForwardedKeyCount));
    int forwarded = 0;
    // The sweep starts one below the first code and ends one past the last, so out-of-range codes
    // must be answered with false too.
    for (int k = -1; k <= kKeyCount; ++k) {
        if (imguiForwardsKey(k)) {
            ++forwarded;
            EXPECT_TRUE(expected.count(k)) << "forwards unnamed key " << k;
        }
    }
    EXPECT_EQ(forwarded, kImGuiForwardedKeyCount);
}

TEST(ImGuiKeyMap, NamedKeysPointAtTheirGlfwCodes) {
    const struct {
        int imguiKey;
        int glfw;
    } rows[] = {
        {ImGuiKey_Tab, 258},        {ImGuiKey_LeftArrow, 263}, {ImGuiKey_RightArrow, 262}, {ImGuiKey_UpArrow, 265},
        {ImGuiKey_DownArrow, 264},  {ImGuiKey_PageUp, 266},    {ImGuiKey_PageDown, 267},   {ImGuiKey_Home, 268},
        {ImGuiKey_End, 269},        {ImGuiKey_Insert, 260},    {ImGuiKey_Delete, 261},     {ImGuiKey_Backspace, 259},
        {ImGuiKey_Space, 32},       {ImGuiKey_Enter, 257},     {ImGuiKey_Escape, 256},     {ImGuiKey_KeyPadEnter, 335},
        {ImGuiKey_A, 65},           {ImGuiKey_C, 67},          {ImGuiKey_V, 86},           {ImGuiKey_X, 88},
        {ImGuiKey_Y, 89},           {ImGuiKey_Z, 90},
    };
    // Ties the table to ImGui's key enum: if the enum gains a key, this stops compiling until a
    // row is added.
    static_assert(std::size(rows) == ImGuiKey_COUNT);
    for (const auto& row : rows) {
        // The code array is indexed by ImGuiKey and holds GLFW codes. ImGui looks a named key up
        // in KeysDown through such a code, so a code that is not forwarded would leave the named
        // key dead.
        EXPECT_EQ(imguiNamedKeyCodes()[static_cast<std::size_t>(row.imguiKey)], row.glfw) << row.imguiKey;
        EXPECT_TRUE(imguiForwardsKey(row.glfw)) << "a named key must also reach KeysDown: " << row.glfw;
    }
}

TEST(ImGuiCursorMap, EveryImGuiCursorHasItsShape) {
    const struct {
        int cursor;
        CursorShape shape;
    } rows[] = {
        {ImGuiMouseCursor_Arrow, CursorShape::Arrow},           {ImGuiMouseCursor_TextInput, CursorShape::TextInput},
        {ImGuiMouseCursor_ResizeAll, CursorShape::ResizeAll},   {ImGuiMouseCursor_ResizeNS, CursorShape::ResizeNS},
        {ImGuiMouseCursor_ResizeEW, CursorShape::ResizeEW},     {ImGuiMouseCursor_ResizeNESW, CursorShape::ResizeNESW},
        {ImGuiMouseCursor_ResizeNWSE, CursorShape::ResizeNWSE}, {ImGuiMouseCursor_Hand, CursorShape::Hand},
        {ImGuiMouseCursor_NotAllowed, CursorShape::NotAllowed},
    };
    static_assert(std::size(rows) == ImGuiMouseCursor_COUNT, "1.86 has nine cursors");
    for (const auto& row : rows) EXPECT_EQ(imguiCursorShape(row.cursor), row.shape) << row.cursor;
    // Values outside the enum, starting with the first one past its end, fall back to the arrow.
    EXPECT_EQ(imguiCursorShape(ImGuiMouseCursor_COUNT), CursorShape::Arrow);
    EXPECT_EQ(imguiCursorShape(42), CursorShape::Arrow);
}

TEST(ImGuiGamepad, NavInputsFollowTheFaceAndStickTable) {
    GamepadState pad;
    pad.connected = true;
    const struct {
        int button;
        // The nav inputs this button must set to 1. A bumper drives two at once, and an empty list
        // means the button must set none.
        std::vector<int> nav;
    } rows[] = {
        {kPadA, {ImGuiNavInput_Activate}},     {kPadY, {ImGuiNavInput_Input}},
        // Crossed on purpose: the right face button is the menu one, the left cancels.
        {kPadB, {ImGuiNavInput_Menu}},         {kPadX, {ImGuiNavInput_Cancel}},
        {kPadDpadUp, {ImGuiNavInput_DpadUp}},  {kPadDpadLeft, {ImGuiNavInput_DpadLeft}},
        {kPadLeftBumper, {ImGuiNavInput_FocusPrev, ImGuiNavInput_TweakSlow}},
        {kPadRightBumper, {ImGuiNavInput_FocusNext, ImGuiNavInput_TweakFast}},
        {kPadStart, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button);
        // One button at a time, with a fresh output array, so nothing carries over from the
        // previous row.
        pad.down.reset();
        pad.down.set(static_cast<std::size_t>(row.button));
        float nav[ImGuiNavInput_COUNT] = {};
        imguiNavInputs(pad, nav);
        for (int i = 0; i < ImGuiNavInput_COUNT; ++i) {
            // Every slot is compared, not just the wanted ones, so a button that also triggers a
            // second action fails.
            const bool wanted = std::find(row.nav.begin(), row.nav.end(), i) != row.nav.end();
            EXPECT_EQ(nav[i], wanted ? 1.0f : 0.0f) << "nav input " << i;
        }
    }
    pad.down.reset();
    // The stick's sign picks the slot and the slot gets the magnitude: -0.5 becomes 0.5 on the
    // left input and 0 on the right. The value is not rescaled for the dead zone, which swallows
    // 0.19.
    pad.axes = {-0.5f, 0.19f, 0.9f, 0, 0, 0};
    float nav[ImGuiNavInput_COUNT] = {};
    imguiNavInputs(pad, nav);
    EXPECT_FLOAT_EQ(nav[ImGuiNavInput_LStickLeft], 0.5f);
    EXPECT_EQ(nav[ImGuiNavInput_LStickRight], 0.0f);
    EXPECT_EQ(nav[ImGuiNavInput_LStickDown], 0.0f) << "inside the dead zone";
    EXPECT_EQ(nav[ImGuiNavInput_LStickUp], 0.0f);
}

// The position is subtracted from the corner, and the size is truncated after subtracting the
// edges. In the second row 110.2 - 10.9 = 99.3 gives 99, where truncating each edge first would
// give 110 - 10 = 100.
TEST(ImGuiScissor, ClipRectRelativeToTheDisplayTruncated) {
    const struct {
        ImVec4 clip;
        ImVec2 pos;
        RectI box;
    } rows[] = {
        {{10, 20, 110, 70}, {0, 0}, {10, 20, 100, 50}},
        {{10.9f, 20.9f, 110.2f, 70.99f}, {0, 0}, {10, 20, 99, 50}},
        {{110, 70, 210, 170}, {100, 50}, {10, 20, 100, 100}},
        {{0, 0, 0, 0}, {0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& row : rows) EXPECT_EQ(imguiScissorRect(row.clip, row.pos), row.box);
}

TEST(ImGuiIconFont, TheEmbeddedFileIsTheReleaseFile) {
    const auto ttf = iconFontData();
    // Fatal, because the byte reads below would run past the end of an empty array.
    ASSERT_EQ(ttf.size(), kIconFontBytes);
    // A TrueType file: version 1.0 and a table count.
    EXPECT_EQ(ttf[0], 0x00);
    EXPECT_EQ(ttf[1], 0x01);
    EXPECT_EQ(ttf[2], 0x00);
    EXPECT_EQ(ttf[3], 0x00);
}

// Gives each test its own hub, window and backend. Tests inject input, poll the window so the
// input is published, run a frame and then look at ImGui's state or at the picture read back.
class ImGuiWindow : public ::testing::Test {
protected:
    void SetUp() override {
        WindowOptions options;
        options.width = 320;
        options.height = 240;
        options.hidden = true;
        // The window gets a pointer to the hub, so the hub has to outlive it.
        options.inputHub = &hub_;
        // The window is opened before the backend is set up. A fatal failure in SetUp makes
        // GoogleTest skip the test body, so no test runs on a half-built fixture.
        ASSERT_TRUE(window_.open(options)) << "needs a display: run under xvfb-run -a";
        ASSERT_TRUE(ui_.setup({true, nullptr}));
        // A hidden window never has the focus; the tests give it.
        window_.input().injectFocus(true);
        // Injected focus takes effect only with a poll.
        window_.pollEvents();
    }

    // One ImGui frame with `draw` inside it; input injected before comes in with the poll.
    template <typename Fn>
    void frame(Fn&& draw) {
        // A fatal assertion here returns from this helper alone; the calling test carries on with
        // the old image_.
        ASSERT_TRUE(window_.beginFrame());
        // Opaque black is the background that the pixel tests compare against.
        window_.canvas().clear({0, 0, 0, 255});
        ui_.frameBegin();
        draw();
        ui_.frameEnd();
        // Read after ImGui has drawn and before the window ends the frame, so the picture holds
        // this frame's output.
        image_ = window_.readScreen();
        window_.endFrame();
    }
    void frame() {
        frame([] {});
    }

    // Members are destroyed in reverse order: the backend goes first, while its window still
    // exists, then the window, then the hub. Keep the declarations in this order.
    InputHub hub_;
    Window window_;
    ImGuiBackend ui_{window_};
    Image image_;
};

TEST_F(ImGuiWindow, FontsHaveTheDefaultFaceWithTheIconsMerged) {
    // ImGui::GetIO() works on the current context, so the backend's own context is selected before
    // anything is read.
    ui_.makeCurrent();
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    ASSERT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1) << "the icons merge into the default font";
    EXPECT_EQ(font->FontSize, 13.0f);
    // The no-fallback lookup returns null for a missing glyph. The ordinary lookup would return a
    // substitute and hide the gap.
    EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr);
    EXPECT_NE(font->FindGlyphNoFallback(0xF013), nullptr) << "the gear icon";
    EXPECT_NE(font->FindGlyphNoFallback(0xE005), nullptr) << "the first icon of the range";
    EXPECT_TRUE(ui_.fontTexture().valid());
    // ImGui hands TexID back with each draw command, so it must carry the id of the texture that
    // holds the atlas.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ImGui::GetIO().Fonts->TexID), ui_.fontTexture().id);
}

TEST_F(ImGuiWindow, KeysModifiersAndTextReachImGui) {
    frame();
    // The reference stays good through the later frames because it points into the backend's
    // context, which lives as long as the fixture.
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_FLOAT_EQ(io.DeltaTime, 0.001f) << "the first frame has no frame time";
    // The character 'A' is 65, the same as the GLFW code for that key.
    window_.input().injectKey('A', true);
    window_.input().injectKey(345, true);  // right Ctrl
    window_.input().injectKey(161, true);  // a key ImGui has no name for
    window_.pollEvents();
    frame();
    EXPECT_TRUE(io.KeysDown['A']);
    // Only the right-hand Ctrl was pressed, so the modifier flag must accept either side.
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_FALSE(io.KeyShift);
    EXPECT_FALSE(io.KeysDown[161]);
    // This goes through the named-key map to the same KeysDown entry, so it checks that the map
    // was installed in the context.
    EXPECT_TRUE(ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_A)));
    window_.input().injectKey('A', false);
    window_.input().injectKey(345, false);
    window_.pollEvents();
    frame();
    EXPECT_FALSE(io.KeysDown['A']);
    EXPECT_FALSE(io.KeyCtrl);
    // A tap inside one poll is held for one frame, then let go.
    window_.input().injectKey(256, true);
    window_.input().injectKey(256, false);
    window_.pollEvents();
    bool escapeSeen = false;
    // A press counts as new in one frame only, so it is sampled inside the frame and not after it.
    frame([&] { escapeSeen = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)); });
    EXPECT_TRUE(escapeSeen);
    frame();
    EXPECT_FALSE(io.KeysDown[256]);

    // Text reaches ImGui only while it wants the keyboard.
    char text[16] = "";
    // No text field is active yet, so this character has to be dropped. If it were queued, it
    // would turn up in the field once that gains focus.
    window_.input().injectText('x');
    window_.pollEvents();
    for (int i = 0; i < 3; ++i) {
        // The focus request is taken at the next frame, the field is active in
        // it, and ImGui asks for the keyboard from the one after.
        frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::Begin("text");
            if (i == 0) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##t", text, sizeof text);
            ImGui::End();
        });
    }
    EXPECT_STREQ(text, "") << "typed before ImGui wanted the keyboard";
    window_.input().injectText('o');
    window_.input().injectText('k');
    window_.pollEvents();
    for (int i = 0; i < 2; ++i) {
        frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::Begin("text");
            ImGui::InputText("##t", text, sizeof text);
            ImGui::End();
        });
    }
    EXPECT_STREQ(text, "ok");
}

TEST_F(ImGuiWindow, MouseButtonsWheelAndFocus) {
    window_.input().injectMouseMove(50, 60);
    window_.input().injectMouseButton(4, true);  // forward
    window_.input().injectMouseButton(1, true);
    window_.input().injectWheel(0, 2);
    window_.pollEvents();
    frame();
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.MousePos.x, 50.0f);
    EXPECT_EQ(io.MousePos.y, 60.0f);
    EXPECT_TRUE(io.MouseDown[1]);
    EXPECT_TRUE(io.MouseDown[3]) << "forward is ImGui's button 3";
    // Button 4 is moved to 3, not copied to both.
    EXPECT_FALSE(io.MouseDown[4]);
    EXPECT_EQ(io.MouseWheel, 0.0f) << "ImGui has used the wheel by the end of the frame";
    // Button 1 is still held here and no release is injected, so only the loss of focus can clear
    // it.
    window_.input().injectFocus(false);
    window_.pollEvents();
    frame();
    EXPECT_EQ(io.MousePos.x, -FLT_MAX) << "without the focus ImGui sees no mouse";
    EXPECT_FALSE(io.MouseDown[1]) << "losing the focus lets the buttons go";
}

TEST_F(ImGuiWindow, TheFirstFrameSetsTheCursorAndLaterOnesFollowImGui) {
    // Starts from a shape other than the arrow. A backend that skipped the call because ImGui also
    // begins with an arrow would leave the hand in place.
    window_.setCursorShape(CursorShape::Hand);
    frame();
    EXPECT_EQ(window_.cursorShape(), CursorShape::Arrow) << "the first frame applies even the arrow";
    EXPECT_TRUE(window_.cursorVisible());
    frame([] { ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); });
    // ImGui resets its cursor request at each new frame, and the backend applies the request left
    // by the frame before. That is why a second, empty frame runs before the window is checked.
    frame();
    EXPECT_EQ(window_.cursorShape(), CursorShape::ResizeEW);
    frame([] { ImGui::SetMouseCursor(ImGuiMouseCursor_None); });
    frame();
    // ImGui's None is a request to hide the cursor, not a shape.
    EXPECT_FALSE(window_.cursorVisible());
}

TEST_F(ImGuiWindow, CommandsAreClippedToTheirScissorBoxes) {
    frame([] {
        // The foreground list needs no ImGui window, and both rectangles cover the whole 320x240
        // area, so only the clip rectangles can limit what appears.
        ImDrawList* list = ImGui::GetForegroundDrawList();
        list->PushClipRect({40, 30}, {120, 90});
        list->AddRectFilled({0, 0}, {320, 240}, IM_COL32(0, 255, 0, 255));
        list->PopClipRect();
        list->PushClipRect({200, 100}, {260, 200});
        list->AddRectFilled({0, 0}, {320, 240}, IM_COL32(255, 0, 0, 255));
        list->PopClipRect();
    });
    ASSERT_EQ(image_.width, 320);
    // The probes sit on both sides of the box edges. The lower corner is inside and the upper one
    // outside, so for x from 40 to 120 column 119 is green and column 120 black. A box flipped
    // vertically would miss them, as y 30 to 90 would become 150 to 210.
    const struct {
        int x, y;
        Rgba8 colour;
    } probes[] = {
        {40, 30, {0, 255, 0, 255}},  {119, 89, {0, 255, 0, 255}}, {39, 30, {0, 0, 0, 255}},
        {120, 60, {0, 0, 0, 255}},   {60, 90, {0, 0, 0, 255}},    {200, 100, {255, 0, 0, 255}},
        {259, 199, {255, 0, 0, 255}}, {260, 150, {0, 0, 0, 255}},  {230, 99, {0, 0, 0, 255}},
        {10, 10, {0, 0, 0, 255}},
    };
    for (const auto& p : probes) EXPECT_EQ(image_.at(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST_F(ImGuiWindow, TextIsDrawnWithTheAtlas) {
    frame([] { ImGui::GetForegroundDrawList()->AddText({10, 10}, IM_COL32_WHITE, "MMMM"); });
    int lit = 0;
    // Thirteen rows match the 13-pixel font, starting at the text position.
    for (int y = 10; y < 23; ++y)
        for (int x = 10; x < 40; ++x) lit += image_.at(x, y).g > 128;
    EXPECT_GT(lit, 30) << "glyph pixels from the font texture";
    EXPECT_EQ(image_.at(100, 100), (Rgba8{0, 0, 0, 255}));
}

TEST_F(ImGuiWindow, ClipboardGoesThroughTheWindow) {
    // ImGui stores the text through the clipboard callback in its IO, so reading it from the
    // window shows that the callback was connected.
    frame([] { ImGui::SetClipboardText("from imgui"); });
    EXPECT_EQ(window_.clipboardText(), "from imgui");
}

// ImGui has one global current context. frameBegin must switch to its own backend's context,
// otherwise the second backend's frame would be built in the first one's.
TEST_F(ImGuiWindow, SeveralBackendsKeepTheirOwnContexts) {
    Window other;
    WindowOptions options;
    options.hidden = true;
    InputHub hub;
    options.inputHub = &hub;
    ASSERT_TRUE(other.open(options));
    ImGuiBackend second(other);
    ASSERT_TRUE(second.setup({false, nullptr}));
    EXPECT_NE(second.context(), ui_.context());
    second.frameBegin();
    EXPECT_EQ(ImGui::GetCurrentContext(), second.context());
    second.frameEnd();
    ui_.makeCurrent();
    EXPECT_EQ(ImGui::GetCurrentContext(), ui_.context());
}

}  // namespace
}  // namespace kiln::platform
