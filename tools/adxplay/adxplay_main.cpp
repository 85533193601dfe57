// adxplay DISC_IMAGE PATH [--seconds S]
// Starts one stream player on PATH (a path on the disc, "cdrom0:\SOUND\A.ADX;1"
// or "SOUND/A.ADX") and plays it until it ends, or for S seconds. With
// BMQAC_MIXWAV set it also waits until the mix recording is complete.
// Exit code 0 when the stream played, 1 when it could not be started, 2 for
// bad arguments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "adxt_stream_players.h"
#include "native_audio_mixer.h"
#include "native_audio_output.h"
#include "platform/audio_device.h"
#include "runtime_audio.h"
#include "runtime_paths.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: adxplay DISC_IMAGE PATH [--seconds S]\n");
  return 2;
}

// Seconds of mix the output records (BMQAC_MIXWAV), 0 for none.
double recordedSeconds() {
  const char* v = std::getenv("BMQAC_MIXWAV");
  const long n = v ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? double(n) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return usage();
  double seconds = -1;
  if (argc == 5) {
    char* end = nullptr;
    seconds = std::strtod(argv[4], &end);
    if (std::strcmp(argv[3], "--seconds") != 0 || !end || *end || !(seconds > 0) || seconds > 3600) return usage();
  }

  RuntimePaths paths = runtimePaths();
  paths.cdImage = argv[1];
  setRuntimePaths(paths);

  kiln::platform::AudioDevice& device = kiln::platform::AudioDevice::processDefault();
  openRuntimeAudio(device, audioMuteModeFromEnv());

  AdxtPlayers& players = AdxtPlayers::instance();
  const uint32_t handle = players.create();
  players.startFname(handle, argv[2]);
  if (players.state(handle) != AdxtSlot::kPlaying) {
    std::fprintf(stderr, "adxplay: %s did not start\n", argv[2]);
    return 1;
  }
  // The output starts after the stream, so the first block mixed (and
  // recorded) is the stream's first.
  startAudioOutput();
  const AdxtSlot slot = players.slot(static_cast<uint32_t>(players.slotIndex(handle)));
  const double length = double(slot.loop ? slot.loopEnd : slot.totalSamples) / slot.sampleRate;
  // A stream that ends plays to its end; a loop plays one pass unless told.
  const double limit = seconds > 0 ? seconds : length;
  const double recorded = recordedSeconds();
  const bool recording = recorded > 0;

  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  // An output that stalls, or a recording that cannot be written, is given up
  // on a while after it should have finished.
  const double giveUp = std::max(limit, recorded) + 10.0;
  while (elapsed() < giveUp) {
    const bool playing = players.state(handle) == AdxtSlot::kPlaying;
    const bool mixDone = !recording || NativeAudioMixer::instance().dumpComplete();
    if ((!playing || elapsed() >= limit) && mixDone) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "adxplay: state %d after %.2f s\n", players.state(handle), elapsed());
  players.stop(handle);
  device.close();
  return 0;
}
