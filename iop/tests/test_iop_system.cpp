// The front end, run once per process in each of its three arrangements
// (native mode; emulated inline; emulated on the IOP thread): every test
// states what its arrangement must show.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_iop_host.h"
#include "kiln/iop/iop_system.h"
#include "kiln/iop/detail/iop_service.h"
#include "kiln/iop/detail/native_services.h"

namespace kiln::iop {
namespace {

using kiln::iop::testing::FakeIopHost;
using namespace std::chrono_literals;

// The receive address that rpc() puts in its requests. Tests compare a reply's replyAddress with
// it and read the host's EE memory from it.
constexpr uint32_t kRecv = 0x00210000;
constexpr int32_t kFirstHleId = 0x40000000;
const char kLibSdPath[] = "cdrom0:\\MODULES\\LIBSD.IRX;1";

// Threading is the default outside native mode: an unset or empty variable, or one that begins
// with anything but '0', counts as threaded. Only the first character is looked at, so "0" and
// "01" both select inline running, and native mode wins whatever the variable holds.
bool threadedArrangement() {
    const char* value = std::getenv("BMQAC_IOP_THREAD");
    return !IopSystem::nativeMode() && !(value != nullptr && value[0] == '0');
}

// Host threads of this process named as the front end names the IOP thread.
size_t iopThreadCount() {
    size_t count = 0;
    // Linux lists one directory here for each thread of the process. A thread that ends between
    // the listing and the open leaves the name empty, so it is not counted.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "iop") ++count;
    }
    return count;
}

// The deadline is taken at the moment of the call, so call this right at the wait. Waits end as
// soon as their condition holds, and the long limit costs time only in a run that fails.
std::chrono::steady_clock::time_point patience() { return std::chrono::steady_clock::now() + 20s; }

IopRpcRequest rpc(uint32_t sid, uint32_t number) {
    IopRpcRequest request;
    request.sid = sid;
    request.rpcNumber = number;
    request.recvAddress = kRecv;
    request.recvSize = 16;
    return request;
}

// Comparing the whole object with a default-built reply catches a stray field even when handled is
// 0, and covers a member added to the struct later.
bool isZeroReply(const IopRpcReply& reply) {
    IopRpcReply zero;
    return std::memcmp(&reply, &zero, sizeof reply) == 0;
}

// The result refers into the snapshot, so the snapshot must outlive its use. An unknown name
// records a failure but still returns an empty static entry, which lets the caller finish its
// expression.
const IopServiceSnapshot& serviceNamed(const IopSnapshot& snapshot, std::string_view name) {
    for (const auto& service : snapshot.services) {
        if (service.name == name) return service;
    }
    static IopServiceSnapshot none;
    ADD_FAILURE() << "no service " << name;
    return none;
}

class IopSystemTest : public ::testing::Test {
protected:
    // The temporary snapshot lives to the end of the full expression, so active is read before the
    // snapshot goes away.
    bool libsdActive() { return serviceNamed(iop.snapshot(), "libsd").active; }

    bool native = IopSystem::nativeMode();
    bool threaded = threadedArrangement();
    // Must stay declared before iop, which is built on it. Members are destroyed in reverse order,
    // so the front end, with its thread if it has one, is gone before the host it calls.
    FakeIopHost host;
    IopSystem iop{host};
};

TEST_F(IopSystemTest, StartsWithTheNativeServicesInOrderAndInactive) {
    IopSnapshot snapshot = iop.snapshot();
    ASSERT_EQ(snapshot.services.size(), 3u);
    EXPECT_EQ(snapshot.services[0].name, "MCSERV");
    EXPECT_EQ(snapshot.services[0].sids, (std::vector<uint32_t>{0x80000400, 0x80000480}));
    EXPECT_EQ(snapshot.services[1].name, "dbcman");
    EXPECT_EQ(snapshot.services[1].metrics.size(), 4u);
    EXPECT_EQ(snapshot.services[2].name, "libsd");
    for (const auto& service : snapshot.services) EXPECT_FALSE(service.active) << service.name;
    EXPECT_TRUE(snapshot.diagnostics.empty());
    EXPECT_EQ(snapshot.cycles, 0u);
    // The reset test counts exactly one card request after reset(); a request made at construction
    // would make that two.
    EXPECT_TRUE(host.memoryCardRequests().empty()) << "construction does not reset the services";
}

// In native mode the answer is true for any id asked here, even 0xDEAD, which no service has.
// Otherwise only the ids of active services count, so loading libsd turns its own id on and leaves
// dbcman's off.
TEST_F(IopSystemTest, KnowsRpcServersAsItsModeSays) {
    EXPECT_EQ(iop.hasRpcServer(detail::kLibSdSid), native);
    EXPECT_EQ(iop.hasRpcServer(0xDEAD), native);
    iop.loadModule("rom0:LIBSD", nullptr, 0);
    EXPECT_TRUE(iop.hasRpcServer(detail::kLibSdSid));
    EXPECT_EQ(iop.hasRpcServer(detail::kDbcmanSid), native);
}

TEST_F(IopSystemTest, AServiceAnswersOnlyOnceOneOfItsModulesIsLoaded) {
    // Before the load the call gets no reply and must not touch the host's sound side either. The
    // count of one sound call further down relies on this.
    EXPECT_TRUE(isZeroReply(iop.callRpc(rpc(detail::kLibSdSid, 0x10))));
    EXPECT_TRUE(host.soundCalls().empty());

    IopModuleLoadResult loaded = iop.loadModule("rom0:LIBSD", nullptr, 0);
    EXPECT_TRUE(loaded.handled);
    EXPECT_EQ(loaded.moduleId, kFirstHleId);
    EXPECT_EQ(loaded.status, 0);

    IopRpcReply reply = iop.callRpc(rpc(detail::kLibSdSid, 0x10));
    EXPECT_EQ(reply.handled, 1);
    EXPECT_EQ(reply.replyAddress, kRecv);
    EXPECT_EQ(host.soundCalls().size(), 1u);
    EXPECT_TRUE(libsdActive());
    EXPECT_TRUE(iop.snapshot().diagnostics.empty()) << "rom0: modules stand in without a note";
    // Activation goes service by service: loading libsd does not make dbcman answer.
    EXPECT_TRUE(isZeroReply(iop.callRpc(rpc(detail::kDbcmanSid, detail::kDbcmanCheckVersion))));
}

TEST_F(IopSystemTest, LoadsByPathAreSkippedInNativeModeAndFallBackOtherwise) {
    ::testing::internal::CaptureStderr();
    IopModuleLoadResult first = iop.loadModule(kLibSdPath, nullptr, 0);
    // The second load differs in its arguments, four bytes with the terminator, to show that the
    // id depends on the path and the mode, not on the arguments.
    IopModuleLoadResult second = iop.loadModule(kLibSdPath, "arg", 4);
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(first.handled);
    EXPECT_EQ(first.status, 0);
    // Only a range is checked for the first id, but the second must follow it directly: in native
    // mode a repeated path gets a new id, while the fallback below answers the same one twice.
    if (native) {
        EXPECT_GE(first.moduleId, 100);
        EXPECT_LT(first.moduleId, kFirstHleId);
        EXPECT_EQ(second.moduleId, first.moduleId + 1);
        EXPECT_NE(errors.find("[IOP] native mode: not loading cdrom0:\\MODULES\\LIBSD.IRX;1\n"), std::string::npos);
        EXPECT_FALSE(libsdActive());
        EXPECT_TRUE(isZeroReply(iop.callRpc(rpc(detail::kLibSdSid, 0x10))));
        EXPECT_TRUE(iop.snapshot().diagnostics.empty());
    } else {
        EXPECT_EQ(first.moduleId, kFirstHleId);
        EXPECT_EQ(second.moduleId, kFirstHleId);
        EXPECT_TRUE(libsdActive());
        EXPECT_EQ(iop.callRpc(rpc(detail::kLibSdSid, 0x10)).handled, 1);
        std::string note =
            "[IOP:HLE] fallback module='cdrom0:\\MODULES\\LIBSD.IRX;1' physical IRX unavailable; using registered "
            "HLE provider";
        EXPECT_EQ(iop.snapshot().diagnostics, std::vector<std::string>{note});
        EXPECT_EQ(host.countLogLines(note), 1u);
        // The emulator tried the physical file first: the fake host has no CD root.
        auto lines = host.logLines();
        // The first load gives two lines, the failed open and the note. The second adds one line
        // that cannot be the note, since that is counted once, so a repeated load is not noted
        // again.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].text, "[IOP] failed to open IRX 'cdrom0:\\MODULES\\LIBSD.IRX;1'");
        EXPECT_EQ(lines[0].level, kIopLogWarning);
        EXPECT_EQ(lines[1].text, note);
        EXPECT_EQ(lines[1].level, kIopLogInfo);
    }
}

TEST_F(IopSystemTest, UnknownModulesFailWithOneNoteAndBadDevicesWithNone) {
    // Two loads of one path must fail alike yet leave a single note. There is no branch on the
    // mode here: an unknown rom0: module fails the same way in all three arrangements.
    for (int i = 0; i < 2; ++i) {
        IopModuleLoadResult result = iop.loadModule("rom0:NOPE", nullptr, 0);
        EXPECT_TRUE(result.handled);
        EXPECT_EQ(result.moduleId, -1);
        EXPECT_EQ(result.status, -1);
    }
    // The module name is one libsd would accept from rom0:, so it is the device that makes these
    // loads fail. Comparing the whole diagnostics vector below proves they add no note.
    EXPECT_EQ(iop.loadModule("mc1:libsd", nullptr, 0).moduleId, -1);
    EXPECT_EQ(iop.loadModule("pfs0:libsd", nullptr, 0).moduleId, -1);
    std::string note =
        "[IOP:load-failed] module='rom0:NOPE' no HLE provider accepted the module; physical IRX was not loaded";
    EXPECT_EQ(iop.snapshot().diagnostics, std::vector<std::string>{note});
    ASSERT_EQ(host.countLogLines(note), 1u);
    EXPECT_EQ(host.logLines().at(0).level, kIopLogWarning);
    EXPECT_FALSE(libsdActive());
}

TEST_F(IopSystemTest, NotesStopAt32) {
    // The names must differ, because a repeated path is noted once only. Of 40 failures the last 8
    // are dropped from the log as well as from the diagnostics.
    for (int i = 0; i < 40; ++i) iop.loadModule("rom0:UNKNOWN" + std::to_string(i), nullptr, 0);
    EXPECT_EQ(iop.snapshot().diagnostics.size(), 32u);
    EXPECT_EQ(host.logLines().size(), 32u);
}

TEST_F(IopSystemTest, ResetForgetsLoadsAndReinitialisesTheCards) {
    iop.loadModule("rom0:LIBSD", nullptr, 0);
    iop.loadModule("rom0:NOPE", nullptr, 0);
    iop.reset();
    IopSnapshot snapshot = iop.snapshot();
    EXPECT_TRUE(snapshot.diagnostics.empty());
    EXPECT_FALSE(serviceNamed(snapshot, "libsd").active);
    EXPECT_TRUE(isZeroReply(iop.callRpc(rpc(detail::kLibSdSid, 0x10))));
    // Construction sends no card request, so the single one found here comes from reset().
    auto ops = host.memoryCardRequests();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].operation, kMcInit);
    iop.loadModule("rom0:NOPE", nullptr, 0);
    EXPECT_EQ(iop.snapshot().diagnostics.size(), 1u) << "the same path is noted again after a reset";
    // Before the reset this first id belonged to LIBSD; now another module gets it.
    EXPECT_EQ(iop.loadModule("rom0:MCSERV", nullptr, 0).moduleId, kFirstHleId) << "ids start over";
}

TEST_F(IopSystemTest, RomModulesStandInAndAnswerTheSameIdTwice) {
    int32_t id = iop.loadModule("rom0:MCSERV", nullptr, 0).moduleId;
    EXPECT_EQ(id, kFirstHleId);
    EXPECT_EQ(iop.loadModule("rom0:MCSERV", nullptr, 0).moduleId, id);
    EXPECT_TRUE(serviceNamed(iop.snapshot(), "MCSERV").active);
    // The answer to this request is written to the host's EE memory at the receive address, so the
    // test reads it there. The 12 bytes are three words, and the second is checked.
    IopRpcRequest init = rpc(detail::kMcservSid, 254);
    init.recvSize = 12;
    EXPECT_EQ(iop.callRpc(init).handled, 1);
    EXPECT_EQ(host.eeWord(kRecv + 4), 0x205u);
}

TEST_F(IopSystemTest, BufferLoadsGoToTheEmulatorInEitherMode) {
    // The test places no image at this address. The load is handled but answers -1, and unlike a
    // failed load by path it leaves no diagnostic.
    IopModuleLoadResult result = iop.loadModuleFromBuffer(0x1F00000, nullptr, 0);
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.moduleId, -1);
    EXPECT_TRUE(iop.snapshot().diagnostics.empty());
}

TEST_F(IopSystemTest, MemoryOperationsCheckTheRangeFirst) {
    // Without its segment bits 0xA01FFFF0 is 0x1FFFF0, and 16 more bytes end exactly at 0x200000,
    // the end of RAM; 17 run past it. The start must lie in RAM too, so 0x200000 fails even with
    // size 0.
    EXPECT_TRUE(iop.isValidRange(0xA01FFFF0, 16));
    EXPECT_FALSE(iop.isValidRange(0xA01FFFF0, 17));
    EXPECT_FALSE(iop.isValidRange(0x200000, 0));

    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t back[8] = {};
    // 0x80001000 and 0xA0001000 are two views of physical 0x1000, so what is written through one
    // must be read back through the other.
    ASSERT_TRUE(iop.writeMemory(0x80001000, bytes, sizeof bytes));
    ASSERT_TRUE(iop.readMemory(0xA0001000, back, sizeof back));
    EXPECT_EQ(std::memcmp(bytes, back, 8), 0);
    // Clears only the third and fourth bytes; the 5 that follows them must survive.
    ASSERT_TRUE(iop.zeroMemory(0x1002, 2));
    ASSERT_TRUE(iop.readMemory(0x1000, back, sizeof back));
    EXPECT_EQ(back[2] | back[3], 0);
    EXPECT_EQ(back[4], 5);
    // The write would end at 0x200004, four bytes past RAM, so it is refused.
    EXPECT_FALSE(iop.writeMemory(0x1FFFFC, bytes, 8));
    EXPECT_FALSE(iop.readMemory(0x1000, nullptr, 8));
    // A request for nothing still gets a block of its own: the next answer lies 0x40 further on,
    // at a multiple of 64.
    EXPECT_EQ(iop.allocate(0, 0), 0xA0000u);
    EXPECT_EQ(iop.allocate(1, 64), 0xA0040u);
}

TEST_F(IopSystemTest, AdvanceRunsTheEmulatorAsTheArrangementSays) {
    EXPECT_FALSE(iop.iopThreadStarted());
    if (native) {
        iop.advance(1u << 20);
        EXPECT_EQ(iop.snapshot().cycles, 0u);
        EXPECT_FALSE(iop.iopThreadStarted());
    } else if (!threaded) {
        // The emulator gets one cycle for every 8 passed to advance(). Inline running waits until
        // 4096 have gathered, so 4095 do nothing and one more runs 4096 / 8 = 512 cycles within
        // the call.
        iop.advance(4095);
        EXPECT_EQ(iop.snapshot().cycles, 0u);
        iop.advance(1);
        EXPECT_EQ(iop.snapshot().cycles, 512u) << "runs inline at once";
        EXPECT_FALSE(iop.iopThreadStarted());
    } else {
        // The IOP thread is created late, when 2048 cycles have gathered, so a front end that
        // barely advances has no thread.
        iop.advance(2047);
        EXPECT_FALSE(iop.iopThreadStarted()) << "2047 cycles start nothing";
        iop.advance(1);
        EXPECT_TRUE(iop.iopThreadStarted());
        EXPECT_EQ(iopThreadCount(), 1u);
        EXPECT_FALSE(IopSystem::onIopThread());
        iop.advance(8192 - 2048);
        // The thread works on its own time, so the cycles must be awaited before they are read.
        // The total passed in is 8192, which gives 1024, and the check after the wait shows it
        // went no further.
        EXPECT_TRUE(iop.awaitEmulatedCycles(1024, patience()));
        EXPECT_EQ(iop.snapshot().cycles, 1024u);
        // Leaves before the last check, because the IOP thread lives until the fixture destroys
        // iop.
        return;
    }
    EXPECT_EQ(iopThreadCount(), 0u);
}

// Runs the EE side's calls, a second host thread taking snapshots and, when threaded, the IOP
// thread at the same time. The exact totals at the end show that no call and no cycle was lost.
TEST_F(IopSystemTest, EeCallsDebuggerSnapshotsAndTheIopThreadShareTheState) {
    iop.loadModule("rom0:LIBSD", nullptr, 0);
    std::atomic<bool> done{false};
    std::mutex snapshotsMutex;
    std::condition_variable snapshotTaken;
    int snapshots = 0;  // under snapshotsMutex
    std::thread debugger([&] {
        while (!done.load()) {
            IopSnapshot snapshot = iop.snapshot();
            // A snapshot with the wrong number of services is not counted, so if they keep coming
            // out wrong the wait for ten below times out and fails.
            if (snapshot.services.size() != 3) continue;
            {
                // The count changes under the mutex the waiter holds while testing it, so a
                // wake-up cannot fall between its test and its sleep.
                std::lock_guard<std::mutex> lock(snapshotsMutex);
                ++snapshots;
            }
            snapshotTaken.notify_all();
        }
    });
    constexpr int kRounds = 400;
    int handled = 0;
    for (int round = 0; round < kRounds; ++round) {
        iop.advance(8192);
        handled += iop.callRpc(rpc(detail::kLibSdSid, round)).handled;
        uint32_t word = round;
        iop.writeMemory(0x2000, &word, 4);
        iop.readMemory(0x2000, &word, 4);
        EXPECT_EQ(word, static_cast<uint32_t>(round));
        iop.tick(IopSifDmaNotice{});
        // Makes eight failing loads, at rounds 0 to 350, so that the diagnostics change while
        // snapshots are taken; this stays below the limit of 32 notes.
        if (round % 50 == 0) iop.loadModule("rom0:UNKNOWN" + std::to_string(round), nullptr, 0);
    }
    {
        // The rounds may finish before the debugger thread has had a turn, so done is set only
        // after this wait. The check must not end the test early: destroying a std::thread that
        // was not joined terminates the process.
        std::unique_lock<std::mutex> lock(snapshotsMutex);
        EXPECT_TRUE(snapshotTaken.wait_until(lock, patience(), [&] { return snapshots >= 10; }));
    }
    done = true;
    debugger.join();
    EXPECT_EQ(handled, kRounds);
    // 400 rounds of 8192 give 409600 cycles at one in eight. In native mode the emulator does not
    // run, and waiting for 0 must succeed.
    uint64_t expected = native ? 0 : uint64_t{kRounds} * 8192 / 8;
    EXPECT_TRUE(iop.awaitEmulatedCycles(expected, patience()));
    EXPECT_EQ(iop.snapshot().cycles, expected);
}

TEST(IopSystemLifetime, DestroyingTheFrontEndStopsAndJoinsTheIopThread) {
    FakeIopHost host;
    {
        IopSystem iop(host);
        // One call of 8192 is already past the 2048 at which the thread starts, so the later calls
        // also check that no second thread appears.
        for (int i = 0; i < 16; ++i) iop.advance(8192);
        EXPECT_EQ(iop.iopThreadStarted(), threadedArrangement());
        EXPECT_EQ(iopThreadCount(), threadedArrangement() ? 1u : 0u);
    }
    EXPECT_EQ(iopThreadCount(), 0u);
}

// A service of the test's own, to see what the front end hands to active services.
class ScriptedService : public detail::IopService {
public:
    // An empty module list makes the service active from the start; otherwise it waits until a
    // listed module is loaded. The views are not copied into strings, so pass literals.
    ScriptedService(std::vector<uint32_t> sids, std::vector<std::string_view> modules, int32_t layout)
        : sids_(std::move(sids)), modules_(std::move(modules)), layout_(layout) {}
    std::string_view name() const override { return "scripted"; }
    // This span and the one below point into the members, which do not change after construction,
    // so they stay valid as long as the service lives.
    std::span<const uint32_t> rpcServerIds() const override { return sids_; }
    std::span<const std::string_view> moduleNames() const override { return modules_; }
    void reset() override {}
    int32_t rpcArgumentLayout(const IopRpcLayoutQuery&) override { return layout_; }
    // Handles any number it is given, so a zero reply in the tests means that the front end did
    // not route the call here.
    IopRpcReply handleRpc(const IopRpcRequest& request) override {
        IopRpcReply reply;
        reply.handled = 1;
        reply.replyAddress = request.recvAddress;
        return reply;
    }
    void tick(const IopSifDmaNotice&) override { ++ticks; }
    void describe(std::vector<IopServiceMetric>&) override {}

    // Read straight after tick() returns, so the front end must reach the services before it
    // returns.
    int ticks = 0;

private:
    std::vector<uint32_t> sids_;
    std::vector<std::string_view> modules_;
    int32_t layout_;
};

TEST(IopSystemServices, ADuplicateSidLeavesNothingRoutedAndIsReported) {
    FakeIopHost host;
    std::vector<std::unique_ptr<detail::IopService>> services;
    services.push_back(std::make_unique<ScriptedService>(std::vector<uint32_t>{0x1234}, std::vector<std::string_view>{}, 0));
    services.push_back(std::make_unique<ScriptedService>(std::vector<uint32_t>{0x99, 0x1234},
                                                         std::vector<std::string_view>{"libsd"}, 0));
    IopSystem iop(host, std::move(services));
    EXPECT_EQ(iop.callRpc(rpc(0x1234, 1)).handled, 1) << "only the first is active so far";
    // Activates the second service, whose "libsd" matches without regard to case. Both now claim
    // 0x1234 and all routing is dropped: even 0x99, which only one service has, goes unanswered.
    iop.loadModule("rom0:LIBSD", nullptr, 0);
    EXPECT_TRUE(isZeroReply(iop.callRpc(rpc(0x1234, 1))));
    EXPECT_TRUE(isZeroReply(iop.callRpc(rpc(0x99, 1))));
    EXPECT_EQ(iop.hasRpcServer(0x99), IopSystem::nativeMode());
    iop.loadModule("rom0:NOPE", nullptr, 0);
    IopSnapshot snapshot = iop.snapshot();
    ASSERT_EQ(snapshot.diagnostics.size(), 2u);
    // The conflict arose before the failed load of NOPE, yet its message comes last, so
    // diagnostics are not strictly in order of time.
    EXPECT_EQ(snapshot.diagnostics.back(), "duplicate IOP SID 0x1234 in core services");
}

TEST(IopSystemServices, LayoutQueriesAndTicksReachActiveServicesOnly) {
    FakeIopHost host;
    auto alwaysActive = std::make_unique<ScriptedService>(std::vector<uint32_t>{0x1}, std::vector<std::string_view>{}, 0);
    auto onceLoaded =
        std::make_unique<ScriptedService>(std::vector<uint32_t>{0x2}, std::vector<std::string_view>{"mcserv"}, 2);
    // Taken before ownership moves into the front end; they may be used only while iop lives.
    ScriptedService* first = alwaysActive.get();
    ScriptedService* second = onceLoaded.get();
    std::vector<std::unique_ptr<detail::IopService>> services;
    services.push_back(std::move(alwaysActive));
    services.push_back(std::move(onceLoaded));
    IopSystem iop(host, std::move(services));

    // Only the first service is active, and its 0 is no opinion. Once the second is active its 2
    // comes through, so an earlier service without an opinion does not hide a later answer.
    EXPECT_EQ(iop.rpcArgumentLayout(IopRpcLayoutQuery{}), kRpcLayoutNoOpinion);
    iop.tick(IopSifDmaNotice{});
    EXPECT_EQ(first->ticks, 1);
    EXPECT_EQ(second->ticks, 0);

    iop.loadModule("rom0:MCSERV", nullptr, 0);
    EXPECT_EQ(iop.rpcArgumentLayout(IopRpcLayoutQuery{}), kRpcLayoutStack);
    iop.tick(IopSifDmaNotice{});
    EXPECT_EQ(first->ticks, 2);
    EXPECT_EQ(second->ticks, 1);
}

}  // namespace
}  // namespace kiln::iop
