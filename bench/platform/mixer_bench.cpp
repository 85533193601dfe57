// Cost of the audio mix: 32 sounds playing at once (44.1 kHz voices at assorted
// pitches, like the VAG voices) plus the stream, 10 ms (480 frames) per call.
// core_percent is the share of one core that real-time mixing takes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/audio_mixer.h"
#include "platform/process.h"

using namespace kiln::platform;

namespace {

void BM_MixSounds(benchmark::State& state) {
    const int sounds = static_cast<int>(state.range(0));
    AudioMixer mixer;
    mixer.setStream([](std::int16_t* out, int n) { std::fill(out, out + 2 * n, std::int16_t{1000}); }, 2048);
    mixer.playStream();
    std::vector<AudioMixer::SoundId> ids;
    for (int i = 0; i < sounds; ++i) {
        auto pcm = std::make_shared<PcmSound>();
        pcm->sampleRate = 44100;
        pcm->channels = 1 + i % 2;
        pcm->samples.resize(static_cast<std::size_t>(44100 * 20 * pcm->channels));
        for (std::size_t k = 0; k < pcm->samples.size(); ++k)
            pcm->samples[k] = static_cast<std::int16_t>(std::lround(8000 * std::sin(k * 0.01 * (i + 1))));
        const auto id = mixer.addSound(pcm);
        mixer.setPitch(id, 0.5f + 0.05f * i);
        mixer.setVolume(id, 0.1f);
        mixer.play(id);
        ids.push_back(id);
    }
    std::vector<std::int16_t> out(480 * 2);
    long calls = 0;
    const std::int64_t start = steadyNanoseconds();
    for (auto _ : state) {
        mixer.render(out.data(), 480);
        benchmark::DoNotOptimize(out.data());
        // Restart any voice that ran out, so the count stays constant.
        if (++calls % 1000 == 0)
            for (auto id : ids)
                if (!mixer.isPlaying(id)) mixer.play(id);
    }
    const double nsPerCall = static_cast<double>(steadyNanoseconds() - start) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * 480);
    // Each call mixes 10 ms of sound: time per call / 10 ms, in percent.
    state.counters["core_percent"] = nsPerCall / 10'000'000.0 * 100.0;
}

}  // namespace

BENCHMARK(BM_MixSounds)->Arg(0)->Arg(1)->Arg(32)->Unit(benchmark::kMicrosecond);
