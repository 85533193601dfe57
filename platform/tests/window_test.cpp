/*
 * Exercises the window layer by drawing known shapes into a hidden window and reading the pixels
 * back, so the results are checked as exact colours at chosen coordinates. The fixture opens the
 * window and leaves a frame begun on a black canvas; the drawing tests add to that frame, and
 * black in their checks means that nothing was drawn there. Further tests cover resizing, window
 * services and the path of injected input from the polling main thread through the hub to a second
 * thread. The last two need no display, since they test a plain function and a window that was
 * never opened.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/bitmap_font.h"
#include "platform/process.h"

namespace kiln::platform {
namespace {

namespace fs = std::filesystem;

constexpr Rgba8 kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kYellow{255, 255, 0, 255};
constexpr Rgba8 kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255};

class HiddenWindow : public ::testing::Test {
protected:
    // A failed ASSERT here makes googletest skip the test body, so the bodies use window_ without
    // checking that it opened. The frame begun here stays open: a test that needs to be between
    // frames has to call endFrame() first.
    void SetUp() override {
        WindowOptions options;
        options.width = 800;
        options.height = 400;
        options.title = "platform test";
        options.hidden = true;
        options.inputHub = &hub_;
        ASSERT_TRUE(window_.open(options)) << "needs a display: run under xvfb-run -a";
        ASSERT_TRUE(window_.beginFrame());
        window_.canvas().clear(kBlack);
    }

    // Four quadrants: red, green over blue, yellow.
    Texture quadrants(int w, int h) {
        Image img(w, h, PixelFormat::Rgba8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // For a 64 by 48 image the splits fall at x = 32 and y = 24, so pixel (40, 10) is
                // green and (10, 30) is blue.
                const Rgba8 c = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kYellow);
                // The address is taken from row(y) for each pixel, so the loop needs no assumption
                // about the distance between rows.
                std::uint8_t* p = img.row(y) + 4 * x;
                p[0] = c.r; p[1] = c.g; p[2] = c.b; p[3] = c.a;
            }
        return Texture::fromImage(window_.gl(), img);
    }

    // The window keeps working with the hub through the pointer given in SetUp. Members are
    // destroyed in reverse order, so the hub must be declared first to outlive the window.
    InputHub hub_;
    Window window_;
};

TEST_F(HiddenWindow, LetterboxedTextureAndTextReadBackAndPng) {
    EXPECT_FALSE(window_.isVisible());
    EXPECT_EQ(window_.screenWidth(), 800);
    EXPECT_EQ(window_.screenHeight(), 400);
    Texture tex = quadrants(64, 48);
    ASSERT_TRUE(tex.valid());
    Renderer2D& canvas = window_.canvas();
    // The scale is the smaller of 800 / 64 = 12.5 and 400 / 48 = 8.33, so the picture is 533.33
    // wide and starts at (800 - 533.33) / 2 = 133.33. Its quadrants meet at (400, 200), which is
    // what the sample points below rely on.
    const RectF dst = fitLetterboxed(64, 48, 800, 400);
    EXPECT_NEAR(dst.x, 133.33f, 0.01f);
    EXPECT_EQ(dst.height, 400.0f);
    canvas.drawTexture(tex.ref(), {0, 0, 64, 48}, dst, kOpaqueWhite, TextureFilter::Point);
    // Text in the left bar, then over the picture.
    canvas.drawText("HI", 10, 10, 20, kWhite);
    canvas.drawText("E", 300, 50, 20, kBlue);

    // Read while the frame is still open and without a flush() by the test, so read-back has to
    // include draws that were only just issued.
    const Image screen = window_.readScreen();
    ASSERT_EQ(screen.width, 800);
    ASSERT_EQ(screen.height, 400);
    EXPECT_EQ(screen.at(200, 100), kRed);
    EXPECT_EQ(screen.at(600, 100), kGreen);
    EXPECT_EQ(screen.at(200, 300), kBlue);
    EXPECT_EQ(screen.at(600, 300), kYellow);
    EXPECT_EQ(screen.at(60, 200), kBlack);   // bars
    EXPECT_EQ(screen.at(740, 200), kBlack);
    EXPECT_EQ(screen.at(132, 200), kBlack);  // just left of the picture
    // Row 200 is the first row of the lower half, hence blue and not red.
    EXPECT_EQ(screen.at(135, 200), kBlue);

    // 'H' at size 20 is the glyph doubled: its top-left pixel is glyph row 0,
    // column 0, below the cell's blank first row.
    EXPECT_NE(bitmap_font::glyphRow('H', 0) & 0x10, 0);
    // The cell starts at y = 10 and its blank row takes two pixels at this size, so glyph row 0
    // covers y = 12 and 13, and column 0 covers x = 10 and 11.
    EXPECT_EQ(screen.at(10, 12), kWhite);
    EXPECT_EQ(screen.at(11, 13), kWhite);
    EXPECT_EQ(screen.at(10, 11), kBlack);  // the blank row above the capital
    EXPECT_EQ(screen.at(12, 12), kBlack);  // 'H' row 0 column 1 is clear
    EXPECT_EQ(screen.at(300, 52), kBlue);  // 'E' over the red quadrant
    EXPECT_EQ(screen.at(310, 60), kRed);   // between the bars of the 'E'

    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir = fs::temp_directory_path() / ("kiln_window_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "shot-t000.png").string();
    ASSERT_TRUE(window_.saveScreenshot(path));
    const Image png = readPng(path);
    ASSERT_EQ(png.width, 800);
    ASSERT_EQ(png.height, 400);
    // PNG is lossless, so the file must match the read-back byte for byte, which also covers row
    // order and channel order.
    EXPECT_EQ(png.pixels, screen.pixels);
    fs::remove_all(dir);

    // The frame is shown and the target keeps it for read-back after the end too.
    window_.endFrame();
    EXPECT_EQ(window_.readScreen().pixels, screen.pixels);
}

TEST_F(HiddenWindow, TintBlendFilterScissorLinesAndTriangles) {
    Renderer2D& canvas = window_.canvas();
    const std::uint8_t white[4] = {255, 255, 255, 255};
    Texture whiteTex = Texture::create(window_.gl(), 1, 1, TextureFormat::Rgba8, white);
    // The texture is a single white texel, so the result is the tint itself.
    canvas.drawTexture(whiteTex.ref(), {0, 0, 1, 1}, {0, 0, 50, 50}, {255, 0, 0, 255});
    // White at alpha 128 over black gives 255 * 128 / 255 = 128. The check allows one step either
    // way for rounding.
    canvas.fillRect({100, 0, 50, 50}, {255, 255, 255, 128});

    Image ramp(2, 1, PixelFormat::Rgba8);
    ramp.pixels = {0, 0, 0, 255, 255, 255, 255, 255};
    Texture rampTex = Texture::fromImage(window_.gl(), ramp);
    canvas.drawTexture(rampTex.ref(), {0, 0, 2, 1}, {0, 100, 200, 10}, kOpaqueWhite, TextureFilter::Point);
    // Each texel is 100 pixels wide on screen, with centres at x = 50 and x = 150. Bilinear
    // sampling blends between those centres, so x = 100 is about half grey, while x = 10 lies left
    // of the first centre and stays black.
    canvas.drawTexture(rampTex.ref(), {0, 0, 2, 1}, {0, 120, 200, 10}, kOpaqueWhite, TextureFilter::Bilinear);

    // The scissor leaves x 400 to 419 and y 100 to 129 of the much larger green rectangle. The
    // checks sit just outside on the left, top and bottom, so a scissor measured from the bottom
    // of the screen would fail them.
    canvas.setScissor({400, 100, 20, 30});
    canvas.fillRect({300, 0, 300, 300}, kGreen);
    canvas.clearScissor();
    // A thickness of 4 centred on y = 300 covers rows 298 to 301, so row 299 is yellow and row 297
    // is not.
    canvas.drawLine(500, 300, 700, 300, 4, kYellow);
    const std::uint32_t c = packRgba(kBlue);
    const Vertex2D v[] = {{600, 10, 0, 0, c}, {700, 10, 0, 0, c}, {700, 90, 0, 0, c}, {600, 90, 0, 0, c}};
    // The first six indices form the quad from (600, 10) to (700, 90). The next three name vertex
    // 99 where only four exist, and the last one is left over from a group of three; neither may
    // disturb the quad.
    const std::uint16_t idx[] = {0, 1, 2, 0, 2, 3, 0, 1, 99 /* out of range: skipped */, 5 /* incomplete */};
    canvas.drawIndexedTriangles(0, v, idx);

    const Image s = window_.readScreen();
    EXPECT_EQ(s.at(25, 25), kRed);
    const Rgba8 half = s.at(125, 25);
    EXPECT_NEAR(half.r, 128, 1);
    EXPECT_EQ(half.a, 255);  // destination stays opaque
    EXPECT_EQ(s.at(50, 105), kBlack);  // point filter: a hard edge in the middle
    EXPECT_EQ(s.at(150, 105), kWhite);
    EXPECT_EQ(s.at(99, 105), kBlack);
    EXPECT_EQ(s.at(100, 105), kWhite);
    const Rgba8 mid = s.at(100, 125);   // bilinear: grey around the middle
    EXPECT_GT(mid.r, 90);
    EXPECT_LT(mid.r, 165);
    EXPECT_EQ(s.at(10, 125), kBlack);   // edges clamp
    EXPECT_EQ(s.at(410, 115), kGreen);  // inside the scissor
    EXPECT_EQ(s.at(399, 115), kBlack);
    EXPECT_EQ(s.at(410, 131), kBlack);
    EXPECT_EQ(s.at(410, 99), kBlack);
    EXPECT_EQ(s.at(600, 299), kYellow);
    EXPECT_EQ(s.at(600, 297), kBlack);
    EXPECT_EQ(s.at(650, 50), kBlue);
    EXPECT_EQ(s.at(650, 95), kBlack);
}

TEST_F(HiddenWindow, DrawingSurvivesForeignGlStateInTheMiddleOfAFrame) {
    Renderer2D& canvas = window_.canvas();
    canvas.fillRect({0, 0, 10, 10}, kRed);
    // Sends the red rectangle out while the GL state is still the renderer's own, so the changes
    // below can only affect what is drawn afterwards.
    canvas.flush();
    // What a renderer of its own might leave behind.
    const GlApi& gl = window_.gl();
    RenderTarget other;
    ASSERT_TRUE(other.ensure(gl, 16, 16));
    gl.BindFramebuffer(GL_FRAMEBUFFER, other.framebuffer());
    gl.Viewport(0, 0, 3, 3);
    gl.Disable(GL_BLEND);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(0, 0, 1, 1);
    gl.UseProgram(0);
    gl.BindVertexArray(0);
    gl.ColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
    gl.ActiveTexture(GL_TEXTURE3);
    // Blending shows in the value: with GL_BLEND left off, green would be 255 and not 128. With
    // the other framebuffer, the one-pixel scissor or program 0 still in force, the rectangle
    // would not reach its place on the screen.
    canvas.fillRect({20, 20, 10, 10}, {0, 255, 0, 128});
    const Image s = window_.readScreen();
    EXPECT_EQ(s.at(5, 5), kRed);
    EXPECT_NEAR(s.at(25, 25).g, 128, 1);
    EXPECT_EQ(s.at(25, 25).r, 0);
}

TEST_F(HiddenWindow, TextureUpdatesAndThumbnailsArriveOneCallLate) {
    Texture tex = Texture::create(window_.gl(), 64, 32, TextureFormat::Rgba8, nullptr);
    ASSERT_TRUE(tex.valid());
    const Image red = solidImage(64, 32, kRed);
    tex.update(red.pixels.data());
    TextureThumbnailReader reader;
    std::vector<std::uint8_t> thumb(32 * 18 * 4);
    EXPECT_FALSE(reader.read(window_.gl(), tex.ref(), 32, 18, thumb.data()));  // nothing yet

    // Right half green, by a region update reaching past the edge (cut off).
    const Image green = solidImage(40, 40, kGreen);
    // Only x 32 to 63 and y 0 to 31 of the region lie on the texture. The update comes between two
    // reads on purpose: the next read must still deliver the red picture requested before it.
    tex.updateRegion(32, -4, 40, 40, green.pixels.data());
    ASSERT_TRUE(reader.read(window_.gl(), tex.ref(), 32, 18, thumb.data()));
    // This is the picture of the previous call: all red.
    EXPECT_EQ(thumb[0], 255);
    // Thumbnail pixels are four bytes each in rows of 32, so this is the red byte of the last
    // pixel, x = 31 and y = 17.
    EXPECT_EQ(thumb[(31 + 17 * 32) * 4 + 0], 255);
    ASSERT_TRUE(reader.read(window_.gl(), tex.ref(), 32, 18, thumb.data()));
    EXPECT_EQ(thumb[0], 255);                      // left stays red
    EXPECT_EQ(thumb[(31 + 9 * 32) * 4 + 1], 255);  // right turned green
    EXPECT_EQ(thumb[(31 + 9 * 32) * 4 + 0], 0);

    // The texture drawn upright: its first rows are at the top of the screen.
    Image topBottom(1, 2, PixelFormat::Rgba8);
    topBottom.pixels = {255, 0, 0, 255, 0, 0, 255, 255};
    Texture tb = Texture::fromImage(window_.gl(), topBottom);
    window_.canvas().drawTexture(tb.ref(), {0, 0, 1, 2}, {0, 0, 10, 20}, kOpaqueWhite, TextureFilter::Point);
    const Image s = window_.readScreen();
    EXPECT_EQ(s.at(5, 2), kRed);
    EXPECT_EQ(s.at(5, 18), kBlue);

    // Bad sizes are refused with a message, not a crash.
    EXPECT_FALSE(Texture::create(window_.gl(), 0, 5, TextureFormat::Rgba8, nullptr).valid());
    EXPECT_FALSE(Texture::create(window_.gl(), 1 << 20, 1, TextureFormat::Gray8, nullptr).valid());
}

TEST_F(HiddenWindow, ResizeFullscreenAndWindowServices) {
    // SetUp left a frame open, so it is ended before the size changes.
    window_.endFrame();
    window_.setClientSize(320, 200);
    // A window system may deliver the new size some events later, so polling repeats until it
    // arrives. The limit of 50 turns a size that never comes into a failed check and not a hang.
    for (int i = 0; i < 50 && window_.screenWidth() != 320; ++i) window_.pollEvents();
    ASSERT_TRUE(window_.beginFrame());
    window_.canvas().clear(kBlue);
    Image s = window_.readScreen();
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 200);
    // The last pixel of the new size, so a target that kept a smaller area would show here.
    EXPECT_EQ(s.at(319, 199), kBlue);
    window_.endFrame();

    const MonitorInfo monitor = window_.currentMonitor();
    ASSERT_GT(monitor.bounds.width, 0);
    EXPECT_GT(monitor.mode.width, 0);
    EXPECT_LE(monitor.workArea.width, monitor.bounds.width);
    EXPECT_FALSE(window_.monitors().empty());

    window_.setBorderlessFullscreen(true);
    for (int i = 0; i < 50 && window_.screenWidth() != monitor.bounds.width; ++i) window_.pollEvents();
    EXPECT_TRUE(window_.isBorderlessFullscreen());
    EXPECT_EQ(window_.screenWidth(), monitor.bounds.width);
    EXPECT_EQ(window_.screenHeight(), monitor.bounds.height);
    EXPECT_FALSE(window_.isVisible());  // hidden stays hidden
    window_.setBorderlessFullscreen(false);
    // Leaving fullscreen has to bring back the size set before it, 320 by 200, and not the 800 by
    // 400 the window was opened with.
    for (int i = 0; i < 50 && window_.screenWidth() != 320; ++i) window_.pollEvents();
    EXPECT_FALSE(window_.isBorderlessFullscreen());
    EXPECT_EQ(window_.screenWidth(), 320);
    EXPECT_EQ(window_.screenHeight(), 200);

    window_.setTitle("renamed");
    window_.setIcon(solidImage(16, 16, kYellow, PixelFormat::Rgb8));
    window_.setClipboardText("kiln clipboard");
    EXPECT_EQ(window_.clipboardText(), "kiln clipboard");
    // Runs from 0 through NotAllowed, so a shape added after that enumerator would not be covered.
    for (int shape = 0; shape <= static_cast<int>(CursorShape::NotAllowed); ++shape)
        window_.setCursorShape(static_cast<CursorShape>(shape));
    window_.setCursorVisible(false);
    window_.setCursorVisible(true);
    EXPECT_NE(window_.nativeHandle(), nullptr);
    EXPECT_GT(window_.dpiScaleX(), 0.0f);
    EXPECT_EQ(window_.framebufferScaleX(), 1.0f);

    EXPECT_FALSE(window_.closeRequested());
    window_.setCloseRequested(true);
    EXPECT_TRUE(window_.closeRequested());
}

TEST_F(HiddenWindow, InjectedKeyAndGamepadReachAnotherThreadsCopy) {
    std::atomic<bool> stop{false}, seen{false};
    // The game thread looks at each poll the main thread publishes.
    std::thread game([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::uint64_t last = 0;
        while (!stop.load() && !seen.load() && std::chrono::steady_clock::now() < deadline) {
            // Passing the last sequence seen makes each round wait for a newer publish, and the
            // deadline bounds the wait if none comes.
            const InputState s = hub_.awaitPublishAfter(last, deadline);
            last = s.sequence;
            // The name is wrapped in a std::string so that its characters are compared and not a
            // pointer.
            if (s.keyDown(90) && s.gamepads[0].connected && s.gamepads[0].down.test(kPadA) &&
                std::string(s.gamepads[0].name.data()) == "Test Pad")
                seen = true;
        }
    });
    GamepadReading pad;
    pad.connected = true;
    pad.name = "Test Pad";
    pad.buttons.set(kPadA);
    window_.input().injectGamepad(0, pad);
    window_.input().injectKey(90, true);
    for (int frame = 0; frame < 500 && !seen.load(); ++frame) {
        window_.endFrame();  // shows the frame and polls on this (the main) thread
        window_.beginFrame();
    }
    // Set before the final poll. In the other order the thread could wake from that poll, find
    // stop still false and wait again until its deadline.
    stop = true;
    // One more poll, so that a game thread still waiting sees the stop.
    window_.endFrame();
    window_.beginFrame();
    game.join();
    EXPECT_TRUE(seen.load());
    EXPECT_GT(hub_.sequence(), 0u);
}

TEST(WindowOptions, HiddenSwitchLooksAtTheFirstCharacter) {
    EXPECT_TRUE(hiddenWindowRequested("1"));
    // The second character is a 0 and must not turn the switch off.
    EXPECT_TRUE(hiddenWindowRequested("10"));
    EXPECT_FALSE(hiddenWindowRequested("0"));
    EXPECT_FALSE(hiddenWindowRequested(""));
    EXPECT_FALSE(hiddenWindowRequested(nullptr));
}

// The window is never opened, so each call has to cope without a GL context: queries give false,
// zero or an empty image, and commands do nothing that a later query shows.
TEST(WindowLifecycle, ClosedWindowAnswersHarmlessly) {
    Window w;
    EXPECT_FALSE(w.isOpen());
    EXPECT_FALSE(w.beginFrame());
    w.endFrame();
    EXPECT_TRUE(w.readScreen().empty());
    EXPECT_FALSE(w.saveScreenshot("/nonexistent/never.png"));
    EXPECT_EQ(w.screenWidth(), 0);
    w.setBorderlessFullscreen(true);
    EXPECT_FALSE(w.isBorderlessFullscreen());
    w.close();
}

}  // namespace
}  // namespace kiln::platform
