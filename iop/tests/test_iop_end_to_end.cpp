// IRX modules of ours, built by the cross toolchain, run on the front end as
// the program would run them: inline or on the IOP thread, as the process's
// switches say (this binary is registered once for each).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "host_folder.h"
#include "irx_runner.h"
#include "kiln/iop/detail/virtual_disc_image.h"

namespace kiln::iop::testing {
namespace {

// The server ids that rpc_server.irx and slice_probe.irx are called under; they must agree with
// the ids those modules register.
constexpr uint32_t kKilnSid = 0x4B494C4E;
constexpr uint32_t kProbeSid = 0x50524F42;
constexpr uint64_t kEnoughCycles = 20'000'000;  // EE cycles: 2.5 million IOP cycles, four frames

// The thread is the default: an unset variable, an empty one, or one with any first character but
// '0' counts as threaded.
bool threadedArrangement() {
    const char* value = std::getenv("BMQAC_IOP_THREAD");
    return !(value != nullptr && value[0] == '0');
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lays the words out low byte first, the order the IOP reads them in: 0x0102 becomes 02 01 00 00.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes;
    for (uint32_t v : values) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return bytes;
}

// The index counts words, not bytes, so index 2 starts at byte 8. at() throws when that byte is
// past the end, which fails the test on an empty reply; memcpy spares the buffer any alignment
// rule.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t index) {
    uint32_t value = 0;
    std::memcpy(&value, &bytes.at(4 * index), 4);
    return value;
}

// Gives each test the fixture paths and two helpers. The runner is built inside the test, so every
// test starts with a fresh IOP.
class EndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so native mode gives one clear
    // message and not a string of failed loads.
    void SetUp() override { ASSERT_FALSE(IopSystem::nativeMode()) << "these runs need the emulated IOP"; }

    // By default the disc is built from a host folder and the image path stays empty; CdvdRead
    // swaps the two.
    IrxRunnerPaths paths() const { return {KILN_IRX_FIXTURE_DIR, KILN_CDVDMAN_TREE, ""}; }
    // The text of the one line that starts with prefix after the log's own prefix.
    static std::string line(IrxRunner& runner, const std::string& prefix) {
        // With no match this stays empty, and with several it holds the last one. Either way the
        // count below fails the test.
        std::string found;
        size_t count = 0;
        for (const auto& logged : runner.host().logLines()) {
            // rfind with position 0 can match only at the start, so this asks whether the text
            // begins with the prefix.
            if (logged.text.rfind(prefix, 0) == 0) {
                found = logged.text;
                ++count;
            }
        }
        // An EXPECT and not an ASSERT, because an ASSERT can only be used in a function that
        // returns void.
        EXPECT_EQ(count, 1u) << prefix;
        return found;
    }
    // Checks that the file exists first, so a fixture that was not built is told apart from a
    // module that fails to load.
    static IopModuleLoadResult load(IrxRunner& runner, const std::string& module, std::string_view arguments = {}) {
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(KILN_IRX_FIXTURE_DIR) / module))
            << "missing fixture " << module;
        return runner.load("host0:" + module, arguments);
    }
};

TEST_F(EndToEnd, HelloSpeaksThroughEveryConsoleRoad) {
    IrxRunner runner(paths());
    IopModuleLoadResult loaded = load(runner, "hello.irx");
    // Module ids count up from 1, while status is what the module's start function returned; here
    // both happen to be 1.
    EXPECT_EQ(loaded.moduleId, 1);
    EXPECT_EQ(loaded.status, 1);
    std::vector<std::string> texts;
    // The log is compared by position, so the order of the lines matters too: the loader's own
    // line comes after the four that the start function printed.
    for (const auto& logged : runner.host().logLines()) texts.push_back(logged.text);
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[0], "[IOP printf] hello from the IOP");
    EXPECT_EQ(texts[1], "[IOP Kprintf] kernel text %d stays unformatted");
    EXPECT_EQ(texts[2], "[IOP puts] 2 + 3 = 5, formatted, 0beef") << "sprintf formats";
    EXPECT_EQ(texts[3], "[IOP putchar] !");
    EXPECT_EQ(texts[4], "[IOP] loaded IRX id=1 entry=0x10000 base=0x10000 start=1");

    // Loading the same module again does not reuse the first: it gets its own id and its start
    // function runs again, hence two greetings in the log.
    IopModuleLoadResult again = runner.loadBuffer(std::filesystem::path(KILN_IRX_FIXTURE_DIR) / "hello.irx");
    EXPECT_EQ(again.moduleId, 2) << "from EE memory, the same module";
    EXPECT_EQ(runner.host().countLogLines("[IOP printf] hello from the IOP"), 2u);
    EXPECT_EQ(runner.iop().snapshot().modules, 2u);
}

TEST_F(EndToEnd, AnExporterAndAnImporterWorkTogether) {
    IrxRunner runner(paths());
    IopModuleLoadResult provider = load(runner, "provider.irx");
    EXPECT_EQ(provider.status, 2);
    // The explicit length 2 takes in the terminating zero after the A. With 'A' as 65 the expected
    // status adds up to 344.
    IopModuleLoadResult consumer = load(runner, "consumer.irx", std::string_view("A", 2));
    EXPECT_EQ(consumer.status, 222 + 55 + 0 + 2 + 'A');
    EXPECT_EQ(runner.host().countLogLines("[IOP] unhandled import nosuch:9 version=0x100"), 1u);
    // 1 << 20 EE cycles are 131072 IOP cycles, time enough for any thread to finish before the
    // threads are counted.
    ASSERT_TRUE(runner.advance(1 << 20));
    EXPECT_EQ(runner.iop().snapshot().threads, 0u);
}

TEST_F(EndToEnd, AnRpcServerThreadAnswersTheEe) {
    IrxRunner runner(paths());
    ASSERT_EQ(load(runner, "rpc_server.irx").status, 2);
    // Loading runs the start function but not the thread it made. Until time is advanced the
    // server is unknown, and a call to it comes back unhandled instead of waiting.
    EXPECT_FALSE(runner.iop().hasRpcServer(kKilnSid)) << "its thread has not run yet";
    EXPECT_EQ(runner.rpc(kKilnSid, 1, words({1, 2}), 8).reply.handled, 0);
    ASSERT_TRUE(runner.advance(1 << 20));
    EXPECT_EQ(runner.host().countLogLines("[IOP printf] rpc server registered"), 1u);
    ASSERT_TRUE(runner.iop().hasRpcServer(kKilnSid));
    IopSnapshot snapshot = runner.iop().snapshot();
    EXPECT_EQ(snapshot.rpcServers, 1u);
    EXPECT_EQ(snapshot.threads, 1u) << "the loop thread sleeps on";

    // The server sums the four words, 10 + 20 + 30 + 40 = 100, and puts the number of bytes it was
    // sent, 4 * 4 = 16, in the second word.
    IrxRunner::RpcResult sum = runner.rpc(kKilnSid, 1, words({10, 20, 30, 40}), 8);
    EXPECT_EQ(sum.reply.handled, 1);
    EXPECT_EQ(sum.reply.servedByIop, 1u);
    EXPECT_EQ(sum.reply.signalSemaphore, 1);
    EXPECT_EQ(wordAt(sum.received, 0), 100u);
    EXPECT_EQ(wordAt(sum.received, 1), 16u);
    std::string text = "quiet acres";
    IrxRunner::RpcResult upper = runner.rpc(kKilnSid, 2, std::vector<uint8_t>(text.begin(), text.end() + 1), 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(upper.received.data())), "QUIET ACRES");
    // The count of three covers the sum, the upper-casing and this call. The call made before the
    // server registered never reached it and is not counted.
    IrxRunner::RpcResult other = runner.rpc(kKilnSid, 9, {}, 12);
    EXPECT_EQ(wordAt(other.received, 0), 0xC0FFEEu) << "a reply from the server's own area";
    EXPECT_EQ(wordAt(other.received, 1), 9u);
    EXPECT_EQ(wordAt(other.received, 2), 3u) << "three calls served";
    ASSERT_TRUE(runner.advance(1 << 20));
    // Byte 8 is the low byte of the third word, the call count, now 4.
    EXPECT_EQ(runner.rpc(kKilnSid, 9, {}, 12).received.at(8), 4) << "still served after more IOP time";
}

TEST_F(EndToEnd, ThreadsHandTheTurnToEachOther) {
    IrxRunner runner(paths());
    ASSERT_EQ(load(runner, "threads.irx").status, 2);
    // The module reports only once its threads have finished their rounds, so the report line
    // exists only after this much time has passed.
    ASSERT_TRUE(runner.advance(kEnoughCycles));
    EXPECT_EQ(line(runner, "[IOP printf] threads:"),
              "[IOP printf] threads: pong 100 rounds, waiter 50 rounds, sleeper woke 1, alternating 1 1, trace 300");
    EXPECT_EQ(runner.iop().snapshot().threads, 6u) << "dormant, not deleted";
}

TEST_F(EndToEnd, ATimerHandlerRunsTenTimesAndVblankWaitsFollowTheFrameClock) {
    IrxRunner runner(paths());
    ASSERT_EQ(load(runner, "timer.irx").status, 2);
    ASSERT_TRUE(runner.advance(kEnoughCycles));
    std::string report = line(runner, "[IOP printf] timer:");
    int calls = 0, stopped = 0;
    unsigned cycles = 0, microseconds = 0, frames = 0;
    // The literal 3 in the format is a check as well: with another number of vblanks the scan
    // stops there and returns 3 instead of 5.
    ASSERT_EQ(std::sscanf(report.c_str(),
                          "[IOP printf] timer: %d handler calls in %u cycles (%u us), 3 vblanks by cycle %u, stop %d",
                          &calls, &cycles, &microseconds, &frames, &stopped),
              5)
        << report;
    EXPECT_EQ(calls, 10);
    EXPECT_GE(cycles, 10'000u) << "ten compares 1000 cycles apart";
    // The ceiling is 10,000 + 2560 + 600 = 13,160 cycles for all ten calls.
    EXPECT_LT(cycles, 10'000u + 10 * 256 + 600) << "each late by less than one slice";
    // The product needs 64 bits, since 10,000 * 1,000,000 already overflows 32. The division
    // rounds down: 10,000 cycles give 271 us.
    EXPECT_EQ(microseconds, static_cast<unsigned>(uint64_t{cycles} * 1'000'000 / 36'864'000));
    // Despite its name, frames holds the cycle at which the third vblank was seen, so it is
    // compared with the third frame edge, 1,845,042, and may be at most 299 cycles late.
    EXPECT_GE(frames, 3u * 615014);
    EXPECT_LT(frames, 3u * 615014 + 300);
    EXPECT_EQ(stopped, -156) << "the handler's 0 had stopped the counter";
}

// The parameter picks the disc: false builds it from the folder, true reads a ready image. Both
// must give the module the same bytes.
class CdvdRead : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(CdvdRead, FindsReadsAndCompletesThroughTheCallback) {
    bool fromImage = GetParam();
    IrxRunnerPaths where = paths();
    // One source is set and the other empty, so the image run cannot be served from the folder.
    if (fromImage) {
        where.cdRoot.clear();
        where.cdImage = KILN_CDVDMAN_IMAGE;
    }
    IrxRunner runner(where);
    ASSERT_EQ(load(runner, "cdvd_read.irx").status, 2);
    ASSERT_TRUE(runner.advance(kEnoughCycles));
    std::string bytes = fileText(std::filesystem::path(KILN_CDVDMAN_TREE) / "DATA" / "SOUNDS.AFS");
    uint32_t hash = 0;
    // Must match the module's own hash step for step: unsigned bytes and 32-bit wraparound. The
    // bytes 1 and 2 give 1 * 31 + 2 = 33.
    for (unsigned char c : bytes) hash = hash * 31 + c;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%zu bytes, hash %08" PRIx32 ", callback reason 1", bytes.size(), hash);
    std::string report = line(runner, "[IOP printf] cd:");
    // What follows "at" is left unchecked, so the file may lie at a different place on the two
    // discs.
    EXPECT_EQ(report.rfind("[IOP printf] cd: SOUNDS.AFS at ", 0), 0u) << report;
    EXPECT_NE(report.find(expected), std::string::npos) << report << " wants " << expected;
}

INSTANTIATE_TEST_SUITE_P(Discs, CdvdRead, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FromAnImage" : "FromTheVirtualDisc";
                         });

TEST_F(EndToEnd, AJumpOutOfRamEndsOnlyItsThread) {
    IrxRunner runner(paths());
    ASSERT_EQ(load(runner, "bad_jump.irx").status, 2);
    ASSERT_TRUE(runner.advance(kEnoughCycles));
    // 0x300000 lies past the 2 MiB of RAM. The jump is logged once and ends that thread, and the
    // other thread lives on to report its status.
    EXPECT_EQ(runner.host().countLogLines("[IOP] execution outside RAM pc=0x300000"), 1u);
    EXPECT_EQ(runner.host().countLogLines("runaway came back"), 0u);
    EXPECT_EQ(line(runner, "[IOP printf] survivor:"), "[IOP printf] survivor: runaway status 16") << "dormant";
}

TEST_F(EndToEnd, SifDmaAndCommandsReachTheEe) {
    IrxRunner runner(paths());
    // The destination goes to the module as text, and the length 11 includes the terminating zero.
    IopModuleLoadResult loaded = load(runner, "sif_dma.irx", std::string_view("0x00200000", 11));
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(line(runner, "[IOP printf] sif:"), "[IOP printf] sif: init 1, dma 1 (status -1), command 2");
    const uint8_t* ee = runner.host().rdram();
    // The module sends one 256-byte pattern in three parts: bytes 0 to 127 here, 128 to 191 to
    // 0x201000, and 192 to 255 as the command's extra data to 0x202000. The offsets added below
    // keep the pattern running across the parts.
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(ee[0x200000 + i], i ^ 0x5A) << i;
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(ee[0x201000 + i], (128 + i) ^ 0x5A) << i;
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(ee[0x202000 + i], (192 + i) ^ 0x5A) << "extra data " << i;
    // An overlong first transfer would show here, because the pattern's byte 128 is 0x80 ^ 0x5A =
    // 0xDA and not 0.
    EXPECT_EQ(ee[0x200080], 0) << "nothing past the first block";
    auto commands = runner.host().sifCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].commandId, 0x80000010u);
    ASSERT_EQ(commands[0].packet.size(), 32u);
    uint32_t header[5];
    std::memcpy(header, commands[0].packet.data(), sizeof header);
    // The first word packs two sizes: the packet's 32 bytes in the low byte and the 64 bytes of
    // extra data above it. The next word is where the extra data goes.
    EXPECT_EQ(header[0], 32u | (64u << 8));
    EXPECT_EQ(header[1], 0x202000u);
    EXPECT_EQ(header[2], 0x80000010u);
    EXPECT_EQ(header[3], 0x1234u);
    EXPECT_EQ(header[4], 0xCAFEF00Du);
    EXPECT_FALSE(commands[0].fromIopThread) << "sent by the start function, inside the load request";
}

// With the IOP thread, an EE call that comes while a slice runs waits for the
// slice's end: the count it reads is past the point where the slice stopped
// in the middle (held in a log call until the EE call was waiting).
TEST_F(EndToEnd, AnEeCallWaitsForTheCurrentSlice) {
    if (!threadedArrangement()) GTEST_SKIP() << "no slices run beside the EE without the IOP thread";
    IrxRunner runner(paths());
    ASSERT_EQ(load(runner, "slice_probe.irx").status, 2);
    // These flags pass between the IOP thread, which runs the log responder, and the caller
    // thread, so they are atomic.
    std::atomic<bool> probeReached{false};
    std::atomic<bool> rpcReturned{false};
    std::atomic<bool> sawWaiter{false};
    std::atomic<bool> returnedEarly{false};
    // The responder runs in the middle of a slice, and the slice cannot go on until it returns.
    // That holds the IOP still while the caller thread makes its RPC.
    runner.host().setLogResponder([&](const FakeIopHost::LogLine& logged) {
        if (logged.text != "[IOP printf] probe at 1000") return;
        EXPECT_TRUE(IopSystem::onIopThread());
        probeReached = true;
        // The time limit turns a call that never arrives into failed expectations rather than a
        // hang.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Seeing rpcReturned also ends the wait: then the call got through during the slice, which
        // is the failure this test looks for.
        while (runner.iop().iopThreadProgress().eeWaiters == 0 && !rpcReturned &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        // Sampled again after the loop, because the loop can also end by the time limit or by an
        // early return.
        sawWaiter = runner.iop().iopThreadProgress().eeWaiters > 0;
        returnedEarly = rpcReturned.load();
    });
    // Not atomic: it is written by the caller thread and read after join, which orders the two.
    uint32_t count = 0;
    // Started before advance so that it is already spinning when the probe line comes, and its
    // call then falls inside the held slice.
    std::thread caller([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!probeReached && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        IrxRunner::RpcResult result = runner.rpc(kProbeSid, 0, {}, 4);
        rpcReturned = true;
        if (result.reply.handled != 0) count = wordAt(result.received, 0);
    });
    // 131072 EE cycles are 16384 IOP cycles, so many slices follow the one that is held.
    ASSERT_TRUE(runner.advance(8192 * 16));
    caller.join();
    // The responder refers to locals of this test, so it is removed before they go away.
    runner.host().setLogResponder(nullptr);
    EXPECT_TRUE(probeReached);
    EXPECT_TRUE(sawWaiter) << "the call was waiting for the IOP lock while the slice was held";
    EXPECT_FALSE(returnedEarly) << "and did not return before the slice went on";
    // A count of 1000 or less would mean that the server ran at the probe point; 0 means that the
    // call was not handled.
    EXPECT_GT(count, 1000u) << "the server ran after the slice ended, not in the middle of it";
}

// isoinfo's listing of the virtual disc as the tool writes it.
class VirtualDiscListing : public EndToEnd {
protected:
    struct Listed {
        bool directory = false;
        uint64_t size = 0;
        uint32_t extent = 0;
    };
    // Returns what the command wrote to its standard output. A pipe that cannot be opened gives an
    // empty text, and the exit status is dropped, so callers judge by the text.
    static std::string run(const std::string& command) {
        std::string text;
        std::FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
        return text;
    }
    // "/DIR/FILE.BIN;1" -> what isoinfo -l says of it; a folder is listed as
    // "/DIR" in its parent and as "/DIR/" by its own "." entry.
    static std::map<std::string, Listed> listing(const std::string& image) {
        std::map<std::string, Listed> entries;
        const std::regex header(R"(^Directory listing of (.*)$)");
        // The groups are the type letter, the size, the first sector and the name. In "[    23
        // 02]" the sector is 23 and the second number is skipped; the lazy last group leaves
        // trailing blanks out of the name.
        const std::regex row(R"(^([d-])\S*\s+\d+\s+\d+\s+\d+\s+(\d+)\s+.*\[\s*(\d+)\s+\d+\]\s+(.+?)\s*$)");
        std::istringstream in(run(std::string(KILN_ISOINFO) + " -l -i '" + image + "'"));
        std::string directory, text;
        while (std::getline(in, text)) {
            std::smatch m;
            if (std::regex_match(text, m, header)) {
                // Rows carry bare names, so the latest header is kept to complete them. It ends in
                // a slash, which is why it can be joined to a name directly.
                directory = m[1];
            } else if (std::regex_match(text, m, row)) {
                std::string name = m[4];
                // The parent entry repeats a folder listed elsewhere and would add rows that the
                // final count does not expect.
                if (name == "..") continue;
                Listed entry{m[1] == "d", std::stoull(m[2]), static_cast<uint32_t>(std::stoul(m[3]))};
                entries[name == "." ? directory : directory + name] = entry;
            }
        }
        return entries;
    }
};

TEST_F(VirtualDiscListing, IsoinfoListsTheDumpedDiscAsItWasBuilt) {
    // The sizes cover the sector edges: 0 bytes, exactly one sector of 2048, 3000 in two sectors
    // and 9000 in five.
    HostFolder tree;
    tree.file("SYSTEM.CNF", "BOOT2 = cdrom0:\\MAIN.ELF;1\n");
    tree.file("readme.txt", std::string(3000, 'r'));
    tree.file("empty.bin", "");
    tree.file("data/sounds/bank.afs", std::string(9000, 's'));
    tree.file("data/Movie.pss", std::string(2048, 'm'));
    tree.file("\xC3\xA9t\xC3\xA9.txt", "summer");
    for (int i = 0; i < 40; ++i) tree.file("many/file_with_a_long_name_" + std::to_string(i) + ".dat", "x");
    HostFolder out;
    std::string image = (out.path() / "virtual.iso").string();
    // The tool lays out the disc in its own process, and the test builds it again below from the
    // same folder. The comparison holds only while the same tree gives the same layout.
    std::string command = std::string(KILN_IRXRUN) + " --cd-root '" + tree.string() + "' dump-disc '" + image + "'";
    std::string printed = run(command);
    EXPECT_NE(printed.find("dump-disc " + image + ": written"), std::string::npos) << printed;

    auto listed = listing(image);
    ASSERT_FALSE(listed.empty()) << "isoinfo gave no listing";
    FakeIopHost host;
    host.setHostPath(kHostPathCdRoot, tree.string());
    detail::VirtualDiscImage disc(host);
    ASSERT_TRUE(disc.buildVirtualDisc());
    EXPECT_EQ(std::filesystem::file_size(image), uint64_t{disc.volumeSectors()} * 2048);
    const auto& entries = disc.entries();
    size_t files = 0;
    // Counts the rows isoinfo should show: one for each file, two for each folder and this one.
    // Here that is 1 + 46 + 2 * 3 = 53.
    size_t expectedRows = 1;  // the root's "."
    // Entry 0 is the root, which has no name of its own and is checked after the loop.
    for (size_t i = 1; i < entries.size(); ++i) {
        std::string path;
        // Climbs from the entry to the root, putting each name in front, so bank.afs ends up below
        // /DATA/SOUNDS.
        for (uint64_t at = i; at != 0; at = entries[at].parent) path = "/" + entries[at].isoName + path;
        std::vector<std::string> rows{path};
        if (entries[i].isDirectory) rows.push_back(path + "/");
        for (const std::string& row : rows) {
            SCOPED_TRACE(row);
            auto found = listed.find(row);
            ASSERT_NE(found, listed.end()) << "not in isoinfo's listing";
            EXPECT_EQ(found->second.directory, entries[i].isDirectory);
            EXPECT_EQ(found->second.extent, entries[i].extent);
            EXPECT_EQ(found->second.size, entries[i].size);
            ++expectedRows;
        }
        files += entries[i].isDirectory ? 0 : 1;
    }
    // Six single files and the forty in the folder many.
    EXPECT_EQ(files, 46u);
    EXPECT_EQ(listed.at("/").extent, entries[0].extent);
    // The loop shows that nothing is missing; the equal count shows that nothing is left over.
    EXPECT_EQ(listed.size(), expectedRows) << "isoinfo lists nothing else";
    // Each of the two bytes of an accented letter becomes an underscore, which gives two on either
    // side of the T.
    EXPECT_TRUE(listed.count("/__T__.TXT;1"));
    EXPECT_GE(listed.at("/MANY/").size, 4096u) << "the folder of long names takes more than a sector";

    std::string info = run(std::string(KILN_ISOINFO) + " -d -i '" + image + "'");
    EXPECT_NE(info.find("Volume id: KILN VIRTUAL DISC"), std::string::npos) << info;
    EXPECT_NE(info.find("Volume size is: " + std::to_string(disc.volumeSectors())), std::string::npos) << info;
}

TEST_F(VirtualDiscListing, TheToolSaysWhyItCannotDump) {
    HostFolder out;
    std::string image = (out.path() / "none.iso").string();
    // run() drops the exit status, so the shell prints it into the text that is searched. The
    // folder "missing" is never created.
    std::string command = std::string(KILN_IRXRUN) + " --cd-root '" + (out.path() / "missing").string() +
                          "' dump-disc '" + image + "'; echo exit=$?";
    std::string printed = run(command);
    EXPECT_NE(printed.find("no virtual disc: the CD root is not a readable folder"), std::string::npos) << printed;
    EXPECT_NE(printed.find("exit=1"), std::string::npos) << printed;
    // A failed dump must not leave an empty or partial image behind.
    EXPECT_FALSE(std::filesystem::exists(image));
}

}  // namespace
}  // namespace kiln::iop::testing
