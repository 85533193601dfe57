// The player tool end to end: a stream from the disc image through the
// stream players, the mixer and the output, recorded by the mix recording
// (no device) or captured by SDL's disk driver.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adx_reference.h"
#include "media_fixture.h"

using namespace media_test;

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'. The disc paths depend on
// this for their backslashes and semicolon.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct ToolRun {
  int exitCode = -1;
  std::string messages;
};

// Runs the tool in `cwd` with the environment changes given (NAME=VALUE, or
// -NAME to remove one).
ToolRun runTool(const ScratchDir& dir, const std::filesystem::path& cwd, const std::vector<std::string>& env,
                const std::vector<std::string>& args) {
  std::string command = "cd " + quoted(cwd.string()) + " && env";
  // Removals go first because env accepts its options only before the first NAME=VALUE; a later -u
  // would be taken as the command to run.
  for (const std::string& e : env)
    if (e[0] == '-') command += " -u " + quoted(e.substr(1));
  for (const std::string& e : env)
    if (e[0] != '-') command += " " + quoted(e);
  command += " " + quoted(ADXPLAY);
  for (const std::string& a : args) command += " " + quoted(a);
  const std::filesystem::path log = dir / "messages.txt";
  // The redirection belongs to the env command alone, so a failing cd leaves no log behind.
  // Standard output is not captured.
  command += " 2>" + quoted(log.string());
  const int status = std::system(command.c_str());
  ToolRun run;
  // Stays -1 when the shell did not exit normally, which matches none of the codes the tests
  // expect.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::vector<uint8_t> bytes = readHostFile(log);
  run.messages.assign(bytes.begin(), bytes.end());
  return run;
}

// Copies the samples in the host's byte order and drops an odd last byte. from must not exceed the
// size, or the subtraction wraps around.
std::vector<int16_t> asSamples(const std::vector<uint8_t>& bytes, size_t from) {
  std::vector<int16_t> out((bytes.size() - from) / 2);
  std::memcpy(out.data(), bytes.data() + from, out.size() * 2);
  return out;
}

const std::string kTone = "cdrom0:\\SOUND\\TONE440.ADX;1";

}  // namespace

TEST(AdxplayTool, RecordsTheMixWithoutADevice) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "run");
  std::filesystem::create_directories(dir / "out");
  // Runs in one directory while the recording is read from its sibling out. BMQAC_NOADX is removed
  // so that a value inherited from the caller's environment cannot change the result.
  const ToolRun run = runTool(dir, dir / "run", {"KILN_MUTE=1", "BMQAC_MIXWAV=2", "-BMQAC_NOADX"},
                              {kImage.string(), kTone});
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_NE(run.messages.find("[cri] no audio device: ADX streams advance silently\n"), std::string::npos);
  EXPECT_NE(run.messages.find("[cri] stream " + kTone + ": 1 ch 44100 Hz 132352 samples\n"), std::string::npos);

  // 200 blocks of 480 frames: exactly two seconds after the header.
  const std::vector<uint8_t> wav = readHostFile(dir / "out/mix.wav");
  // A 44-byte header, then 2 s * 48000 frames of two 16-bit channels: 384044 bytes in all.
  ASSERT_EQ(wav.size(), 44u + 96000 * 4);
  const std::vector<int16_t> mix = asSamples(wav, 44);
  // Two crossings per cycle: 2 * 440 Hz * 2 s = 1760, checked on both sides since a mono stream
  // feeds left and right alike.
  EXPECT_NEAR(double(zeroCrossings(mix.data(), 96000, 2, 0)), 1760.0, 4.0);
  EXPECT_NEAR(double(zeroCrossings(mix.data(), 96000, 2, 1)), 1760.0, 4.0);
  // Sample for sample what the decoding and stepping rules give.
  const RefMix want = refMix(readHostFile(kToneAdx), 96000);
  for (size_t i = 0; i < mix.size(); ++i) ASSERT_EQ(mix[i], want.frames[i]) << i;
}

TEST(AdxplayTool, TheDiskDriverCapturesTheTone) {
  ScratchDir dir;
  const std::filesystem::path capture = dir / "capture.raw";
  const ToolRun run = runTool(dir, dir.path(),
                              {"-KILN_MUTE", "-BMQAC_MIXWAV", "-BMQAC_NOADX", "SDL_AUDIODRIVER=disk",
                               "SDL_DISKAUDIOFILE=" + capture.string()},
                              {kImage.string(), kTone, "--seconds", "1.5"});
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_NE(run.messages.find("[cri] native ADX output at 48000 Hz\n"), std::string::npos) << run.messages;

  const std::vector<int16_t> out = asSamples(readHostFile(capture), 0);
  const size_t frames = out.size() / 2;
  // The captured length is not fixed, so only a lower bound is checked and the pitch below is
  // worked out from the frames that arrived.
  ASSERT_GT(frames, 48000u);  // at least a second of it
  size_t loud = 0;
  for (int16_t v : out) loud += std::abs(v) > 1000;
  // A sine of amplitude 4096 is above 1000 in about 84% of its samples, so a quarter leaves ample
  // room for silence in the capture.
  EXPECT_GT(loud, out.size() / 4);
  // 440 Hz over what was captured (the tone fills it from the first block).
  const double seconds = double(frames) / 48000.0;
  const size_t crossings = zeroCrossings(out.data(), frames, 2, 0);
  // Silent stretches add no crossings but still count as time, which lowers the measured pitch;
  // 15% accepts 374 to 506 Hz.
  EXPECT_NEAR(double(crossings) / (2 * seconds), 440.0, 440.0 * 0.15);
}

TEST(AdxplayTool, MuteTwoOpensTheDeviceAtVolumeZero) {
  ScratchDir dir;
  const std::filesystem::path capture = dir / "capture.raw";
  const ToolRun run = runTool(dir, dir.path(),
                              {"KILN_MUTE=2", "-BMQAC_MIXWAV", "SDL_AUDIODRIVER=disk",
                               "SDL_DISKAUDIOFILE=" + capture.string()},
                              {kImage.string(), kTone, "--seconds", "0.5"});
  ASSERT_EQ(run.exitCode, 0) << run.messages;
  EXPECT_NE(run.messages.find("[cri] native ADX output at 48000 Hz\n"), std::string::npos);
  const std::vector<int16_t> out = asSamples(readHostFile(capture), 0);
  // An empty capture would pass the loop below without checking a single sample.
  ASSERT_GT(out.size(), 0u);
  for (int16_t v : out) ASSERT_EQ(v, 0);
}

TEST(AdxplayTool, MissingStream) {
  ScratchDir dir;
  const ToolRun run = runTool(dir, dir.path(), {"KILN_MUTE=1", "-BMQAC_MIXWAV"},
                              {kImage.string(), "cdrom0:\\SOUND\\NONE.ADX;1"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.messages.find("[cri] ADXT_StartFname: cdrom0:\\SOUND\\NONE.ADX;1 not found\n"), std::string::npos);
  // With the stream argument left out the exit code is 2, distinct from the 1 for a stream that is
  // not on the disc.
  EXPECT_EQ(runTool(dir, dir.path(), {}, {kImage.string()}).exitCode, 2);
}
