// The SIF guest (guest/sif_guest.c) as generated code on the real kernel,
// with the native IOP services answering (KILN_NO_IOP=1): an EE-side server
// function and an end function pushed onto the calling thread, the
// memory-card service writing a file of the card folder, a VAG voice read
// through the file calls and started by a sound RPC, end functions that are
// no function, and IOP-to-EE command packets crossing from the IOP thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "context_words.h"
#include "guest_pointer.h"
#include "guest_runner.h"
#include "host_files.h"
#include "kernel_fixture.h"
#include "platform/audio_device.h"
#include "program_handlers.h"
#include "ps2_iop_host_adapter.h"
#include "ps_adpcm_encoder.h"
#include "runtime_paths.h"
#include "scratch_dir.h"
#include "sif_install.h"
#include "sif_rpc_state.h"

namespace {

thread_local bool actingAsIopThread = false;
bool onTestIopThread() { return actingAsIopThread; }

}  // namespace

namespace sif_test {

// sift_send_command(cid, packet, size, fromIop).
void sendCommand(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t cid = gprLow32(*ctx, ee_reg::kA0);
  const uint32_t size = gprLow32(*ctx, ee_reg::kA2);
  const uint8_t* packet = guestSpan(rdram, gprLow32(*ctx, ee_reg::kA1), size);
  bool accepted = false;
  if (gprLow32(*ctx, ee_reg::kA3) != 0) {
    std::thread iop([&] {
      actingAsIopThread = true;
      accepted = runtime->iopHost().sendSifCommand(cid, packet, size);
    });
    iop.join();
  } else {
    accepted = runtime->iopHost().sendSifCommand(cid, packet, size);
  }
  setGprResult64(*ctx, ee_reg::kV0, accepted ? 1 : 0);
}

}  // namespace sif_test

namespace {

using kernel_test::programLog;

class SifGuest : public KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    ASSERT_TRUE(kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF));
    runtime.useGuestPcTable(processGuestPcTable());
    rdram = runtime.memory().rdram();
    // The loader points the roots at the executable's folder; the test's own.
    RuntimePaths paths = runtimePaths();
    paths.hostRoot = folder / "host";
    paths.cdRoot = folder / "cd";
    paths.mcRoot = folder / "mc0";
    std::filesystem::create_directories(paths.hostRoot);
    std::filesystem::create_directories(paths.cdRoot);
    std::filesystem::create_directories(paths.mcRoot);
    setRuntimePaths(paths);
    ps2_syscalls::SifRpcState::instance().restart();
  }

  // key -> value of the guest's "key=value" lines.
  std::map<std::string, std::string> runScenario(int32_t scenario) {
    kernel_test::resetProgramLog(scenario);
    EeSchedulerOptions options;
    options.hostClock = &clock;
    options.timers = &timers;
    s = &installEeKernel(runtime, options);
    installSif(runtime);
    runtime.iopHost().setIopThreadCheck(&onTestIopThread);
    s->resetKernel(rdram, &runtime.mainContext);
    timers.onAdvance = [this](uint64_t charged) {
      if (charged > kCycleGuard) s->requestStop();
    };
    s->runSchedulerLoop();
    EXPECT_TRUE(programLog().exited) << "the program did not end:\n" << programLog().output;
    std::map<std::string, std::string> values;
    std::istringstream lines(programLog().output);
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

  kiln_test::ScratchDir folder;
};

TEST_F(SifGuest, EeServerFunctionAndEndFunctionRunOnTheCallingThread) {
  auto v = runScenario(1);
  EXPECT_EQ(v["queue-first-is-a"], "1");
  EXPECT_EQ(v["a-next-is-b"], "1") << "registering a queued server again cut the queue";
  EXPECT_EQ(v["b-next"], "0");
  EXPECT_EQ(v["bind"], "0");
  EXPECT_EQ(v["bound-to-a"], "1");
  EXPECT_EQ(v["client-buff-is-a"], "1");
  EXPECT_EQ(v["call"], "0");
  // The server function's reply: 100 + rpc 7, the send size, 21 * 2 and the
  // RPC number the call wrote into the server record.
  EXPECT_EQ(v["recv0"], "6b");
  EXPECT_EQ(v["recv1"], "8");
  EXPECT_EQ(v["recv2"], "2a");
  EXPECT_EQ(v["recv3"], "7");
  // The binding is busy inside both guest calls and free once the call has
  // finished.
  EXPECT_EQ(v["busy-in-server"], "1");
  EXPECT_EQ(v["busy-in-end"], "1");
  EXPECT_EQ(v["end-param"], "77");
  EXPECT_EQ(v["busy-after"], "0");
  EXPECT_EQ(v["server-buffer0"], "64") << "the send data is copied into the server's buffer";
  EXPECT_EQ(v["server-size"], "8");
  EXPECT_EQ(v["server-client-is-ours"], "1");
  EXPECT_EQ(v["removed-b"], "1");
  EXPECT_EQ(v["a-next-after-remove"], "0");

  // The ring holds the call, finished with its end function after a guest call.
  const auto& state = ps2_syscalls::SifRpcState::instance();
  const auto ring = state.ring();
  const auto& last = ring[state.eventSequence() % ps2_syscalls::SifRpcState::kRingSize];
  EXPECT_STREQ(last.name, "CallRpc");
  EXPECT_EQ(last.rpcNumber, 7u);
  EXPECT_EQ(last.sid, 0x0E000001u);
  EXPECT_EQ(last.flags, ps2_syscalls::kRpcEventEndTaken | ps2_syscalls::kRpcEventGuestCall);
  EXPECT_EQ(last.sendCaptured, 8u);
  EXPECT_EQ(last.recvCaptured, 16u);
  EXPECT_EQ(last.recvBytes[0], 0x6B);
  EXPECT_EQ(last.threadId, 1);
}

TEST_F(SifGuest, MemoryCardServiceAnswersThroughRpcAndWritesTheCardFolder) {
  auto v = runScenario(2);
  EXPECT_EQ(v["module-ok"], "1");
  EXPECT_EQ(v["bind"], "0");
  EXPECT_EQ(v["init0"], "0");
  EXPECT_EQ(v["init1"], "205");
  EXPECT_EQ(v["init2"], "206");
  EXPECT_EQ(v["open-write-ok"], "1");
  EXPECT_EQ(v["write"], "b");
  EXPECT_EQ(v["close"], "0");
  EXPECT_EQ(v["open-read-ok"], "1");
  EXPECT_EQ(v["read"], "b");
  EXPECT_EQ(v["close-again"], "0");
  EXPECT_EQ(v["same-text"], "1");
  EXPECT_EQ(v["missing"], "1") << "opening a missing file answers a negative result";
  const std::vector<uint8_t> file = kiln_test::readHostFile(folder / "mc0" / "sifsave.bin");
  EXPECT_EQ(std::string(file.begin(), file.end()), "hello card\n");
}

TEST_F(SifGuest, SoundRpcStartsTheVoiceTheGuestReadAndClosed) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  kiln::platform::AudioDevice& device = kiln::platform::AudioDevice::processDefault();
  ASSERT_TRUE(device.open());
  device.setPaused(true);  // sounds stay playing until stopped
  runtime.vagPlayer.setAudioReady(true);
  const std::vector<int16_t> samples = media_test::sineSamples(300.0, 22050, 2800, 8000.0);
  kiln_test::writeHostFile(folder / "host" / "voice.vag",
                           media_test::buildVagFile(media_test::encodePsAdpcmBlocks(samples), 22050));

  auto v = runScenario(3);
  runtime.vagPlayer.setAudioReady(false);
  EXPECT_EQ(v["open-ok"], "1");
  EXPECT_EQ(v["close"], "0");
  EXPECT_EQ(v["module-ok"], "1");
  EXPECT_EQ(v["bind"], "0");
  EXPECT_EQ(v["call"], "0");
  const uint32_t voice = std::stoul(v["voice"], nullptr, 16);
  const auto sounds = runtime.vagPlayer.sounds();
  ASSERT_EQ(sounds.size(), 1u) << "the sound RPC started no voice";
  EXPECT_EQ(sounds[0].key, voice & 0x1FFFFFFu);
  EXPECT_FLOAT_EQ(sounds[0].pitch, 2.0f);
  EXPECT_TRUE(runtime.vagPlayer.cachedVoice(voice & 0x1FFFFFFu).has_value());
  device.close();
}

TEST_F(SifGuest, EndFunctionsThatAreNoFunctionSignalTheSemaphoreOrRunTheLowerAlias) {
  auto v = runScenario(4);
  EXPECT_EQ(v["bind"], "0");
  EXPECT_EQ(v["call"], "0");
  EXPECT_EQ(v["recv-from-send"], "1");
  EXPECT_EQ(v["signalled"], "1");
  EXPECT_EQ(v["not-twice"], "fffffe5d");  // -419: signalled once
  EXPECT_EQ(v["alias-ran"], "55");
}

TEST_F(SifGuest, CommandPacketsFromTheIopThreadWaitForTheSchedulerAndRunTheGuestHandler) {
  auto v = runScenario(5);
  EXPECT_EQ(v["queued"], "1");
  EXPECT_EQ(v["got4"], "104");
  EXPECT_EQ(v["got7"], "107");
  EXPECT_EQ(v["data"], "c0de");
  EXPECT_EQ(v["aligned"], "1");
  EXPECT_EQ(v["direct"], "1");
  EXPECT_EQ(v["got4-again"], "222");
  EXPECT_EQ(v["too-short"], "0");
  EXPECT_EQ(v["removed"], "0");
  EXPECT_EQ(v["count"], "2");
  // Every packet copy went back to the guest heap.
  for (const HeapBlock& block : runtime.guestHeapBlocks()) EXPECT_TRUE(block.free) << std::hex << block.address;
}

}  // namespace
