// The runtime's IOP host adapter: the library's host conformance suite run
// against it, its scratch slots shared with the RPC bind, and IOP-to-EE
// command packets, delivered at once from the game thread and queued from
// the IOP thread until the scheduler's pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "iop_host_conformance.h"
#include "ps2_iop_host_adapter.h"
#include "ps2_runtime.h"
#include "runtime_paths.h"
#include "scratch_dir.h"
#include "sif_fixture.h"
#include "sif_rpc_client.h"
#include "sif_scratch_slots.h"

namespace {

namespace fs = std::filesystem;
using kiln::iop::testing::IopHostConformance;

// A runtime with guest memory and folders of its own for the adapter's
// host paths. The adapter logs to the standard error stream, which the
// harness captures between two calls of takeLoggedTexts.
class AdapterHarness : public kiln::iop::testing::IopHostHarness {
 public:
  AdapterHarness() {
    runtime_.memory().initialize(0x2000000);
    RuntimePaths paths;
    paths.elfDirectory = folder_.path();
    paths.cdRoot = folder_ / "cd";
    paths.hostRoot = folder_ / "host";
    paths.mcRoot = folder_ / "cards";
    for (const fs::path& p : {paths.cdRoot, paths.hostRoot, paths.mcRoot}) fs::create_directories(p);
    setRuntimePaths(paths);
  }
  ~AdapterHarness() override {
    if (capturing_) testing::internal::GetCapturedStderr();
  }

  kiln::iop::IopHost& host() override { return runtime_.iopHost(); }
  bool hasScratchpad() const override { return true; }
  std::optional<std::vector<std::string>> takeLoggedTexts() override {
    std::vector<std::string> texts;
    if (capturing_) {
      std::istringstream lines(testing::internal::GetCapturedStderr());
      const std::string prefix = "[kilnIOP] ";
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) texts.push_back(line.substr(prefix.size()));
      }
    }
    testing::internal::CaptureStderr();
    capturing_ = true;
    return texts;
  }

 private:
  kiln_test::ScratchDir folder_;
  PS2Runtime runtime_;
  bool capturing_ = false;
};

INSTANTIATE_TEST_SUITE_P(
    RuntimeAdapter, IopHostConformance,
    ::testing::Values(kiln::iop::testing::IopHostFactory{"PS2IopHostAdapter",
                                                         [] { return std::make_unique<AdapterHarness>(); }}),
    kiln::iop::testing::iopHostFactoryName);

thread_local bool actingAsIopThread = false;
bool onTestIopThread() { return actingAsIopThread; }

struct DeliveredCommand {
  uint32_t id = 0;
  std::vector<uint8_t> packet;
  std::thread::id thread;
};

class AdapterCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.memory().initialize(0x2000000));
    SifLinks links;
    links.dispatchCommand = [this](uint8_t* rdram, uint32_t id, const uint8_t* packet, uint32_t length) {
      EXPECT_EQ(rdram, runtime.memory().rdram());
      delivered.push_back({id, std::vector<uint8_t>(packet, packet + length), std::this_thread::get_id()});
      return true;
    };
    runtime.setSifLinks(std::move(links));
    runtime.iopHost().setIopThreadCheck(&onTestIopThread);
    runtime.iopHost().setSchedulerWake([this] { ++wakes; });
  }

  // Sends from a host thread that counts as the IOP thread.
  bool sendFromIop(uint32_t id, const std::vector<uint8_t>& packet) {
    bool accepted = false;
    std::thread iop([&] {
      actingAsIopThread = true;
      accepted = runtime.iopHost().sendSifCommand(id, packet.data(), packet.size());
    });
    iop.join();
    return accepted;
  }

  PS2Runtime runtime;
  std::vector<DeliveredCommand> delivered;
  int wakes = 0;
};

TEST_F(AdapterCommands, PacketsFromTheIopThreadWaitForTheGameThreadInTheirOrder) {
  const std::vector<uint8_t> first(16, 0x11), second(32, 0x22);
  EXPECT_TRUE(sendFromIop(0x80000001u, first));
  EXPECT_TRUE(sendFromIop(0x80000002u, second));
  EXPECT_TRUE(delivered.empty()) << "nothing is delivered on the IOP thread";
  EXPECT_EQ(wakes, 2);
  runtime.deliverQueuedSifCommands();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].id, 0x80000001u);
  EXPECT_EQ(delivered[0].packet, first);
  EXPECT_EQ(delivered[1].id, 0x80000002u);
  EXPECT_EQ(delivered[1].packet, second);
  EXPECT_EQ(delivered[1].thread, std::this_thread::get_id());
  runtime.deliverQueuedSifCommands();
  EXPECT_EQ(delivered.size(), 2u) << "the queue was emptied";
  // Longer than any packet the EE side takes: not copied into the queue.
  EXPECT_FALSE(sendFromIop(0x80000003u, std::vector<uint8_t>(113, 0x33)));
  runtime.deliverQueuedSifCommands();
  EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(AdapterCommands, PacketsFromAnyOtherThreadAreDeliveredAtOnce) {
  const std::vector<uint8_t> packet(20, 0x44);
  EXPECT_TRUE(runtime.iopHost().sendSifCommand(0x80000005u, packet.data(), packet.size()));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].packet, packet);
  EXPECT_EQ(wakes, 0);
  // Without the SIF library's links nothing is delivered.
  runtime.setSifLinks({});
  EXPECT_FALSE(runtime.iopHost().sendSifCommand(0x80000005u, packet.data(), packet.size()));
}

using AdapterScratch = sif_test::SifFixture;

TEST_F(AdapterScratch, ScratchSlotsAndSyntheticServersShareTheRpcStatesCounters) {
  call(ps2_syscalls::SifInitRpc);
  kiln::iop::IopHost& host = runtime.iopHost();
  EXPECT_EQ(host.allocateEeScratch(1), 0x01F00000u);
  EXPECT_EQ(host.allocateEeScratch(1), 0x01F00040u);
  for (int i = 2; i < 1024; ++i) host.allocateEeScratch(1);
  EXPECT_EQ(host.allocateEeScratch(1), 0x01F00000u) << "the 1025th packet slot is the first";
  EXPECT_EQ(host.allocateEeScratch(2), 0x01F10000u);
  ASSERT_EQ(v0(ps2_syscalls::SifBindRpc, {0x00200000, 0x80000777u, 0}), 0);
  EXPECT_EQ(word(0x00200000 + ps2_syscalls::sif_client::kServer), 0x01F10080u);
  EXPECT_EQ(host.allocateEeScratch(0), 0x01F10100u);
  // The first initialisation of a run starts both counters again.
  ps2_syscalls::SifRpcState::instance().restart();
  call(ps2_syscalls::SifInitRpc);
  EXPECT_EQ(host.allocateEeScratch(1), 0x01F00000u);
  EXPECT_EQ(host.allocateEeScratch(2), 0x01F10000u);
}

}  // namespace
