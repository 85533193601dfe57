// Opens a window and shows what the platform layer draws: a test picture
// letterboxed into the window, text in the built-in face, live input, and a beep.
//
//   kiln_window_demo [--frames N] [--shot file.png]
//
// Space beeps (pitch follows the mouse), F11 toggles borderless full screen, the
// window's close button ends it. KILN_HIDDEN=1 keeps the window hidden.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/audio_device.h"
#include "platform/geometry.h"
#include "platform/window.h"

using namespace kiln::platform;

namespace {

constexpr int kPictureWidth = 640, kPictureHeight = 512;
constexpr int kKeySpace = 32, kKeyF11 = 300;

// Colour bars over a grey ramp, with a white frame one pixel inside the edge so
// a cut-off picture shows.
Image testPicture() {
    static const Rgba8 bars[] = {{235, 235, 235, 255}, {235, 235, 16, 255}, {16, 235, 235, 255}, {16, 235, 16, 255},
                                 {235, 16, 235, 255},  {235, 16, 16, 255},  {16, 16, 235, 255}};
    Image img(kPictureWidth, kPictureHeight, PixelFormat::Rgba8);
    for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            // The integer division splits 640 columns into seven bars: x = 0 gives index 0 and x =
            // 639 gives 4473 / 640 = 6, so the index stays inside the table. Bars fill rows 0 to
            // 340. Below them the ramp divides by width - 1, so that the last column reaches
            // exactly 255.
            Rgba8 c = y < kPictureHeight * 2 / 3 ? bars[x * 7 / kPictureWidth]
                                                : Rgba8{static_cast<std::uint8_t>(x * 255 / (kPictureWidth - 1)),
                                                        static_cast<std::uint8_t>(x * 255 / (kPictureWidth - 1)),
                                                        static_cast<std::uint8_t>(x * 255 / (kPictureWidth - 1)), 255};
            if (x == 1 || y == 1 || x == kPictureWidth - 2 || y == kPictureHeight - 2) c = {255, 255, 255, 255};
            std::uint8_t* p = img.row(y) + 4 * x;
            p[0] = c.r; p[1] = c.g; p[2] = c.b; p[3] = c.a;
        }
    }
    return img;
}

Image iconPicture() {
    Image icon(32, 32, PixelFormat::Rgba8);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint8_t* p = icon.row(y) + 4 * x;
            // The centre at 15.5 lies between pixels, which keeps the ring symmetric in an
            // even-sized icon. Pixels more than 8 and less than 14 away from it are coloured, so
            // the ring stays clear of the icon's edge.
            const bool ring = std::abs(std::hypot(x - 15.5, y - 15.5) - 11) < 3;
            p[0] = ring ? 250 : 40; p[1] = ring ? 140 : 40; p[2] = ring ? 30 : 60; p[3] = 255;
        }
    return icon;
}

// Builds 9600 mono samples, 0.2 s at 48 kHz, of a 660 Hz sine. The linear fade brings the level
// down to almost zero at the last sample, so the sound doesn't end in a click. The peak of 12000
// fits in 16 bits.
PcmSound beep() {
    PcmSound s;
    s.sampleRate = 48000;
    s.channels = 1;
    for (int i = 0; i < 9600; ++i) {
        const double fade = 1.0 - i / 9600.0;
        s.samples.push_back(static_cast<std::int16_t>(std::lround(12000 * fade * std::sin(2 * M_PI * 660 * i / 48000.0))));
    }
    return s;
}

std::string describeInput(const InputState& in) {
    std::string keys;
    for (int k = 0; k < kKeyCount; ++k)
        if (in.keysDown.test(k)) keys += std::to_string(k) + " ";
    char line[256];
    // The bitset prints its highest index first, so the last three characters are buttons 2, 1 and
    // 0 in that order. snprintf cuts the text to the buffer if many keys are held.
    std::snprintf(line, sizeof line, "keys down: %s\nmouse %.0f,%.0f buttons %s  focus %s", keys.empty() ? "-" : keys.c_str(),
                  in.mouseX, in.mouseY, in.mouseDown.to_string().substr(kMouseButtonCount - 3).c_str(),
                  in.focused ? "yes" : "no");
    std::string out = line;
    for (int i = 0; i < kGamepadSlots; ++i) {
        const GamepadState& pad = in.gamepads[i];
        if (!pad.connected) continue;
        std::snprintf(line, sizeof line, "\npad %d: %s  buttons %s  left %.2f,%.2f", i, pad.name.data(),
                      pad.down.to_string().c_str(), pad.axes[0], pad.axes[1]);
        out += line;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // A negative count means run until the window is closed.
    long frames = -1;
    std::string shot;
    for (int i = 1; i < argc; ++i) {
        // An option given last without its value fails this test and ends in the usage message.
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc) {
            shot = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--frames N] [--shot file.png]\n", argv[0]);
            return 2;
        }
    }

    Window window;
    WindowOptions options;
    // This 16:9 size is wider than the 5:4 picture, so the letterboxing is visible from the start.
    options.width = 960;
    options.height = 540;
    options.title = "kiln platform demo";
    options.hidden = hiddenWindowRequestedByEnvironment();
    if (!window.open(options)) return 1;
    window.setIcon(iconPicture());
    window.setTargetFrameRate(60);

    AudioDevice audio;
    // The result is not checked: without audio the demo still runs, the status line says "silent",
    // and the beep is guarded by sound.valid().
    audio.open();
    Sound sound = audio.loadSound(beep());

    Image picture = testPicture();
    // The texture is made from the window's GL, so it has to come after open(). Being declared
    // later, it is also destroyed before the window, as the sound is before the audio device.
    Texture texture = Texture::fromImage(window.gl(), picture);
    const std::string charset = [] {
        std::string s;
        for (char c = 32; c < 127; ++c) s += c;
        return s;
    }();

    for (long frame = 0; frames < 0 || frame < frames; ++frame) {
        if (window.closeRequested()) break;
        const InputState& in = window.input().current();
        if (in.keyPressed(kKeyF11)) window.setBorderlessFullscreen(!window.isBorderlessFullscreen());
        if (in.keyPressed(kKeySpace) && sound.valid()) {
            // Maps the mouse from the left to the right edge onto 0.5 to 2.0; the middle gives
            // 1.25. The max() avoids dividing by a zero width.
            sound.setPitch(0.5f + 1.5f * std::clamp(in.mouseX / std::max(window.screenWidth(), 1), 0.0f, 1.0f));
            sound.play();
        }

        // A moving stripe, uploaded into the picture each frame.
        const int stripe = static_cast<int>(frame % kPictureWidth);
        Image column = solidImage(1, kPictureHeight / 3, {255, 128, 0, 255});
        // Restoring the whole picture first wipes the stripe of the previous frame. The new one
        // covers rows 170 to 339, within the colour bars, and returns to column 0 after 640
        // frames.
        texture.update(picture.pixels.data());
        texture.updateRegion(stripe, kPictureHeight / 3, 1, kPictureHeight / 3, column.pixels.data());

        if (!window.beginFrame()) break;
        Renderer2D& canvas = window.canvas();
        canvas.clear(kOpaqueBlack);
        const float sw = static_cast<float>(window.screenWidth()), sh = static_cast<float>(window.screenHeight());
        const RectF dst = fitLetterboxed(kPictureWidth, kPictureHeight, sw, sh);
        canvas.drawTexture(texture.ref(), {0, 0, kPictureWidth, kPictureHeight}, dst, kOpaqueWhite,
                           TextureFilter::Bilinear);

        char status[128];
        std::snprintf(status, sizeof status, "%.0f FPS  %.2f ms  frame %ld  audio %s", window.frameTime() > 0 ? 1.0 / window.frameTime() : 0.0,
                      window.frameTime() * 1000, frame, audio.isReady() ? audio.driverName().c_str() : "silent");
        // The black copy, one pixel right and down, is a shadow that keeps the yellow text
        // readable over bright bars.
        canvas.drawText(status, 11, 9, 20, kOpaqueBlack);
        canvas.drawText(status, 10, 8, 20, {253, 249, 0, 255});
        const std::string input = describeInput(in);
        // The 16 extra pixels are 8 of padding on each side: the box starts at x = 4 and its text
        // at x = 12.
        const float boxW = std::max(canvas.measureText(input, 10), canvas.measureText(charset, 10)) + 16;
        canvas.fillRect({4, sh - 96, boxW, 92}, {0, 0, 0, 170});
        canvas.drawText(input, 12, sh - 88, 10, {245, 245, 245, 255});
        canvas.drawText(charset, 12, sh - 20, 10, {160, 220, 255, 255});
        canvas.drawLine(dst.x, dst.y, dst.x + dst.width, dst.y + dst.height, 2, {255, 255, 255, 90});

        // Saves only the last frame of a counted run, after all drawing and before endFrame().
        // With --frames 10 that is frame 9; without --frames, --shot writes nothing.
        if (!shot.empty() && frames >= 0 && frame == frames - 1 && !window.saveScreenshot(shot)) return 1;
        window.endFrame();
    }
    return 0;
}
