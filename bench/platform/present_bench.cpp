// Frames per second of the present path: a 640x512 picture letterboxed into a
// 1920x1080 frame with the overlay text, shown through the offscreen target.
// Run under xvfb-run -a (Mesa llvmpipe). items_per_second is frames per second.

#include <benchmark/benchmark.h>

#include "platform/geometry.h"
#include "platform/window.h"

using namespace kiln::platform;

namespace {

// One window at a time, reopened when the visibility asked for changes.
Window* openBenchWindow(bool hidden) {
    static Window window;
    static int openedHidden = -1;
    if (openedHidden != static_cast<int>(hidden)) {
        openedHidden = static_cast<int>(hidden);
        WindowOptions options;
        options.width = 1920;
        options.height = 1080;
        options.title = "present bench";
        options.hidden = hidden;
        if (window.open(options)) window.setTargetFrameRate(0);
    }
    return window.isOpen() ? &window : nullptr;
}

void presentFrames(benchmark::State& state, bool hidden, bool uploadEachFrame) {
    Window* window = openBenchWindow(hidden);
    if (!window) {
        state.SkipWithError("no window (run under xvfb-run -a)");
        return;
    }
    Image picture = solidImage(640, 512, {40, 90, 160, 255});
    Texture staging = Texture::fromImage(window->gl(), picture);
    for (auto _ : state) {
        if (uploadEachFrame) {
            picture.pixels[0]++;  // a changed picture, as after each vertical blank
            staging.update(picture.pixels.data());
        }
        window->beginFrame();
        Renderer2D& canvas = window->canvas();
        canvas.clear(kOpaqueBlack);
        const float sw = static_cast<float>(window->screenWidth()), sh = static_cast<float>(window->screenHeight());
        canvas.drawTexture(staging.ref(), {0, 0, 640, 448}, fitLetterboxed(640, 448, sw, sh), kOpaqueWhite,
                           TextureFilter::Bilinear);
        canvas.drawText("60 FPS", 11, 9, 20, kOpaqueBlack);
        canvas.drawText("60 FPS", 10, 8, 20, {253, 249, 0, 255});
        const char* notice = "Widescreen applies from the next camera change (scene or area)";
        const float tw = canvas.measureText(notice, 20);
        const float x = static_cast<float>(static_cast<int>((sw - tw) / 2));
        canvas.fillRect({x - 10, sh - 46, tw + 20, 32}, {0, 0, 0, 170});
        canvas.drawText(notice, x, sh - 40, 20, {245, 245, 245, 255});
        window->endFrame();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["draw_calls"] = static_cast<double>(window->canvas().drawCalls());
}

// Shown window: the frame is copied to the window and swapped (what a player sees).
void BM_PresentVisible(benchmark::State& state) { presentFrames(state, false, false); }
// The same with a new picture uploaded every frame (the game at 60 vertical blanks).
void BM_PresentVisibleWithUpload(benchmark::State& state) { presentFrames(state, false, true); }
// Hidden window (KILN_HIDDEN=1 runs): drawn into the offscreen target only.
void BM_PresentHiddenWithUpload(benchmark::State& state) { presentFrames(state, true, true); }

}  // namespace

BENCHMARK(BM_PresentVisible)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PresentVisibleWithUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PresentHiddenWithUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
