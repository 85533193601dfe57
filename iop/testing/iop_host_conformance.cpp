/*
 * Checks the behaviour that any IopHost must share, as value-parameterized tests run once per host
 * factory. SetUp asks the factory for a new harness and creates a temporary folder, and TearDown
 * drops both. The tests reach the host only through its interface, covering memory ranges and
 * mirrors, allocation, files, path mapping and logging. Abilities a host may lack, a scratchpad or
 * a readable log, are asked of the harness and lead to a skip.
 */
#include "iop_host_conformance.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kiln::iop::testing {
namespace {

namespace fs = std::filesystem;

// Written out here because the tests must not depend on one host's class. They have to agree with
// the memory layout of the hosts under test.
constexpr uint32_t kRdramSize = 32u << 20;
constexpr uint32_t kScratchpadBase = 0x70000000;
constexpr uint32_t kScratchpadSize = 0x4000;

// Steps of 7 modulo 256 give 256 different values before repeating, so misplaced or shifted bytes
// show up in a comparison.
std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + 7 * i);
    return bytes;
}

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The part of path below root, or nullopt when path is not strictly inside it.
std::optional<std::string> relativeInside(const std::string& path, const std::string& root) {
    // Works on the text alone, so the files need not exist and symbolic links are not followed.
    // With root /r, the path /r/a/../../x becomes /x, whose relative form ../x is rejected.
    fs::path normal = fs::path(path).lexically_normal();
    fs::path base = fs::path(root).lexically_normal();
    fs::path relative = normal.lexically_relative(base);
    // Compares the whole first component, so a file named "..x" still counts as inside. The root
    // itself gives "." and is refused.
    if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
    return relative.generic_string();
}

}  // namespace

// GoogleTest appends this to the test names, so factory names must be unique and made of letters,
// digits and underscores.
std::string iopHostFactoryName(const ::testing::TestParamInfo<IopHostFactory>& info) {
    return info.param.name;
}

// A fatal failure here keeps the test body from running, so the tests can use the host without
// checking it.
void IopHostConformance::SetUp() {
    harness_ = GetParam().make();
    ASSERT_NE(harness_, nullptr);
    std::string templ = (fs::temp_directory_path() / "iop-host-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place. folder_ is set only afterwards, so
    // TearDown never removes a folder that was not created.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    folder_ = templ;
}

void IopHostConformance::TearDown() {
    // The host goes first, so files it still holds open are closed before their folder is deleted.
    harness_.reset();
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

// The stream is closed when the function returns, so the bytes are on file before a host opens the
// path.
std::string IopHostConformance::writeTestFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = (fs::path(folder_) / name).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST_P(IopHostConformance, EeMemoryRoundTripsAndIsSeenThroughKseg0AndKseg1) {
    std::vector<uint8_t> bytes = pattern(32, 3);
    ASSERT_TRUE(host().writeEeMemory(0x00100000, bytes.data(), bytes.size()));
    for (uint32_t view : {0x00100000u, 0x80100000u, 0xA0100000u}) {
        // Filled with a value other than the expected bytes, so a read that reports success
        // without copying is caught.
        std::vector<uint8_t> back(32, 0xEE);
        ASSERT_TRUE(host().readEeMemory(view, back.data(), back.size())) << std::hex << view;
        EXPECT_EQ(back, bytes) << std::hex << view;
    }
    // Zeroing through one view and reading through another shows that the views share storage.
    // Only bytes 8 to 15 may change.
    ASSERT_TRUE(host().zeroEeMemory(0x80100008, 8));
    std::vector<uint8_t> back(32);
    ASSERT_TRUE(host().readEeMemory(0x00100000, back.data(), back.size()));
    std::fill(bytes.begin() + 8, bytes.begin() + 16, 0);
    EXPECT_EQ(back, bytes);
}

TEST_P(IopHostConformance, EeMemoryRefusesRangesThatAreNotOneBackedPiece) {
    struct Case {
        uint32_t address;
        size_t length;
        bool accepted;
    };
    const Case cases[] = {
        {kRdramSize - 16, 16, true},   // ends at the last RDRAM byte
        {kRdramSize - 8, 16, false},   // runs out of RDRAM
        {0xFFFFFFF8, 16, false},       // passes the end of the address space
        {0x40000000, 4, false},        // maps nowhere
        {0xC0000000, 4, false},
        {0x00001000, 0, true},
    };
    for (const Case& c : cases) {
        // The extra byte keeps data() non-null when the length is 0, so that case tests the
        // address and not the null check.
        std::vector<uint8_t> buffer(c.length + 1, 0x5A);
        SCOPED_TRACE(::testing::Message() << std::hex << c.address << " +" << c.length);
        EXPECT_EQ(host().readEeMemory(c.address, buffer.data(), c.length), c.accepted);
        EXPECT_EQ(host().writeEeMemory(c.address, buffer.data(), c.length), c.accepted);
        EXPECT_EQ(host().zeroEeMemory(c.address, c.length), c.accepted);
    }
    uint32_t word = 0;
    // A null buffer is refused only for a non-zero length; here the address itself is valid.
    EXPECT_FALSE(host().readEeMemory(0x1000, nullptr, 4));
    EXPECT_FALSE(host().writeEeMemory(0x1000, nullptr, 4));
    EXPECT_TRUE(host().readEeMemory(0x1000, &word, 0));
}

// The first 8 of the 16 bytes would fit, so a host that copies before checking the whole range
// would leave 0x11 or 0 over the 0xAA fill.
TEST_P(IopHostConformance, RefusedEeWriteTouchesNothing) {
    std::vector<uint8_t> fill(8, 0xAA);
    ASSERT_TRUE(host().writeEeMemory(kRdramSize - 8, fill.data(), fill.size()));
    std::vector<uint8_t> big(16, 0x11);
    EXPECT_FALSE(host().writeEeMemory(kRdramSize - 8, big.data(), big.size()));
    EXPECT_FALSE(host().zeroEeMemory(kRdramSize - 8, 16));
    std::vector<uint8_t> back(8);
    ASSERT_TRUE(host().readEeMemory(kRdramSize - 8, back.data(), back.size()));
    EXPECT_EQ(back, fill);
}

TEST_P(IopHostConformance, ScratchpadIsEeMemoryButHasNoRdramOffset) {
    // Starts non-zero to prove that a failed translation writes 0.
    uint32_t offset = 0xDEAD;
    EXPECT_FALSE(host().translateEeAddress(kScratchpadBase + 0x10, &offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_TRUE(host().translateEeAddress(0x80000000u + 0x123450, &offset));
    EXPECT_EQ(offset, 0x123450u);
    // Comes after the translation checks, which hold with or without a scratchpad.
    if (!harness().hasScratchpad()) GTEST_SKIP() << "host has no scratchpad";
    std::vector<uint8_t> bytes = pattern(16, 9);
    ASSERT_TRUE(host().writeEeMemory(kScratchpadBase + kScratchpadSize - 16, bytes.data(), bytes.size()));
    std::vector<uint8_t> back(16);
    // Setting bit 31 turns 0x70003FF0 into 0xF0003FF0, which must reach the same last 16 bytes.
    ASSERT_TRUE(host().readEeMemory(0x80000000u | (kScratchpadBase + kScratchpadSize - 16), back.data(), 16));
    EXPECT_EQ(back, bytes);
    EXPECT_FALSE(host().readEeMemory(kScratchpadBase + kScratchpadSize - 8, back.data(), 16));
}

TEST_P(IopHostConformance, IopMemoryRoundTripsThroughItsMirrors) {
    std::vector<uint8_t> bytes = pattern(16, 1);
    ASSERT_TRUE(host().writeIopMemory(0x1000, bytes.data(), bytes.size()));
    std::vector<uint8_t> back(16);
    ASSERT_TRUE(host().readIopMemory(0x80001000, back.data(), back.size()));
    EXPECT_EQ(back, bytes);
    ASSERT_TRUE(host().zeroIopMemory(0xA0001000, 4));
    ASSERT_TRUE(host().readIopMemory(0x1000, back.data(), back.size()));
    EXPECT_EQ(back[0] | back[1] | back[2] | back[3], 0);
    // Byte 4 is 1 + 7 * 4 = 29, so it would reveal zeroing that ran past the four bytes asked for.
    EXPECT_EQ(back[4], bytes[4]);

    uint32_t physical = 0xDEAD;
    EXPECT_TRUE(host().translateIopAddress(0xA0001234, &physical));
    EXPECT_EQ(physical, 0x1234u);
    // The first address past the 2 MiB of IOP RAM.
    EXPECT_FALSE(host().translateIopAddress(0x200000, &physical));
    EXPECT_EQ(physical, 0u);
    // Starts 16 bytes before the end and asks for 32, so half the range is outside.
    EXPECT_FALSE(host().readIopMemory(0x1FFFF0, back.data(), 32));
}

// Predicts the next slot from the first, dirties it, and expects the allocator to return it
// zeroed. The first slot may lie anywhere in the ring, since the host may already have handed some
// out.
TEST_P(IopHostConformance, ScratchSlotsComeInTurnZeroedAndWrap) {
    struct Kind {
        int32_t kind;
        uint32_t slotBytes;
        uint32_t slots;
    };
    for (Kind k : {Kind{1, 64, 1024}, Kind{2, 128, 512}}) {
        SCOPED_TRACE(k.kind);
        uint32_t first = host().allocateEeScratch(k.kind);
        ASSERT_NE(first, 0u);
        std::vector<uint8_t> dirt(k.slotBytes, 0xCC);
        uint32_t nextSlot = first + k.slotBytes;
        // For kind 1, a first slot at 0x01F0FFC0 has index 0xFFC0 / 64 = 1023, the last one, so
        // the next must be 0x01F00000.
        bool wrapsNext = (first - (k.kind == 1 ? 0x01F00000u : 0x01F10000u)) / k.slotBytes == k.slots - 1;
        if (wrapsNext) nextSlot = first - (k.slots - 1) * k.slotBytes;
        ASSERT_TRUE(host().writeEeMemory(nextSlot, dirt.data(), dirt.size()));
        uint32_t second = host().allocateEeScratch(k.kind);
        EXPECT_EQ(second, nextSlot);
        std::vector<uint8_t> back(k.slotBytes, 0xFF);
        ASSERT_TRUE(host().readEeMemory(second, back.data(), back.size()));
        EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == 0; }));
        uint32_t again = second;
        // second is one step past first, so slots - 1 further calls complete the turn and land on
        // first again.
        for (uint32_t i = 0; i < k.slots - 1; ++i) again = host().allocateEeScratch(k.kind);
        EXPECT_EQ(again, first) << "slots wrap after " << k.slots;
    }
}

TEST_P(IopHostConformance, EeHeapBlocksAreAlignedAndDisjoint) {
    uint32_t a = host().allocateEeMemory(100, 64);
    uint32_t b = host().allocateEeMemory(100, 64);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(a % 64, 0u);
    EXPECT_EQ(b % 64, 0u);
    // Accepts either order, so a host may allocate upwards or downwards.
    EXPECT_TRUE(a + 100 <= b || b + 100 <= a);
    std::vector<uint8_t> bytes = pattern(100, 4);
    EXPECT_TRUE(host().writeEeMemory(a, bytes.data(), bytes.size()));
    host().freeEeMemory(a);
    host().freeEeMemory(b);
}

TEST_P(IopHostConformance, HostFilesOpenReadAndCloseByHandle) {
    std::vector<uint8_t> bytes = pattern(300, 2);
    std::string path = writeTestFile("module.irx", bytes);

    EXPECT_EQ(host().openFile(""), 0u);
    EXPECT_EQ(host().openFile(path + ".missing"), 0u);
    uint64_t handle = host().openFile(path);
    ASSERT_NE(handle, 0u);

    uint64_t size = 0;
    ASSERT_TRUE(host().fileSize(handle, &size));
    EXPECT_EQ(size, bytes.size());

    std::vector<uint8_t> back(bytes.size());
    size_t count = 0;
    ASSERT_TRUE(host().readFile(handle, 0, back.data(), back.size(), &count));
    EXPECT_EQ(count, bytes.size());
    EXPECT_EQ(back, bytes);

    // A short read at the end succeeds with the short count.
    std::vector<uint8_t> tail(64);
    // Offset 280 of 300 leaves 20 bytes, though 64 are asked for.
    ASSERT_TRUE(host().readFile(handle, 280, tail.data(), tail.size(), &count));
    EXPECT_EQ(count, 20u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 20, bytes.begin() + 280));
    // Reading exactly at the end is a success with count 0, not an error.
    ASSERT_TRUE(host().readFile(handle, bytes.size(), tail.data(), tail.size(), &count));
    EXPECT_EQ(count, 0u);

    // A stale value here shows that a failed read resets the count.
    count = 99;
    EXPECT_FALSE(host().readFile(handle, static_cast<uint64_t>(-1), tail.data(), tail.size(), &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(host().readFile(handle, 0, nullptr, 4, &count));

    host().closeFile(handle);
    EXPECT_FALSE(host().readFile(handle, 0, tail.data(), tail.size(), &count));
    EXPECT_FALSE(host().fileSize(handle, &size));
    host().closeFile(handle);  // a second close does nothing

    uint64_t reopened = host().openFile(path);
    EXPECT_NE(reopened, 0u);
    // A fresh number keeps a stale handle from reaching a file opened later.
    EXPECT_NE(reopened, handle) << "handles are not reused";
    host().closeFile(reopened);
}

TEST_P(IopHostConformance, UnknownMemoryCardOperationsAnswerMinusOne) {
    // 0xFFFFFFFF is -1 as a signed number, so a host that compares operations as signed values
    // would let it through.
    for (uint32_t operation : {15u, 16u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        IopMemoryCardRequest request;
        request.operation = operation;
        EXPECT_EQ(host().memoryCardOp(request), -1) << operation;
    }
}

// The path tests below tell devices apart by root folder. If two roots were equal, a path sent to
// the wrong device could still pass.
TEST_P(IopHostConformance, HostFoldersAreDistinct) {
    std::string cd = host().hostPath(kHostPathCdRoot);
    std::string hostRoot = host().hostPath(kHostPathHostRoot);
    std::string cards = host().hostPath(kHostPathMemoryCardRoot);
    EXPECT_FALSE(cd.empty());
    EXPECT_FALSE(hostRoot.empty());
    EXPECT_FALSE(cards.empty());
    EXPECT_NE(cd, hostRoot);
    EXPECT_NE(cd, cards);
    EXPECT_NE(hostRoot, cards);
}

// Covers what the mapping must normalize: device names in either case, backslashes, a leading
// slash, the ";1" version suffix, and names without a device, which belong to the CD root.
TEST_P(IopHostConformance, GuestPathsResolveBelowTheirDeviceRoot) {
    struct Case {
        const char* guest;
        int32_t rootKind;
        const char* relative;  // compared without regard to case
    };
    const Case cases[] = {
        {"host0:dir/a.irx", kHostPathHostRoot, "dir/a.irx"},
        {"HOST:b.irx", kHostPathHostRoot, "b.irx"},
        {"host0:/etc/passwd", kHostPathHostRoot, "etc/passwd"},
        {"cdrom0:\\MODULES\\LIBSD.IRX;1", kHostPathCdRoot, "modules/libsd.irx"},
        {"cdrom:\\A\\B.IRX;1", kHostPathCdRoot, "a/b.irx"},
        {"MODULES\\X.IRX", kHostPathCdRoot, "modules/x.irx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guest);
        std::string resolved = host().resolveHostPath(c.guest);
        auto relative = relativeInside(resolved, host().hostPath(c.rootKind));
        ASSERT_TRUE(relative.has_value()) << resolved;
        // Only the resolved path is lowered, so the expected strings in the table must already be
        // lower case.
        EXPECT_EQ(lower(*relative), c.relative);
    }
    std::string card = host().resolveHostPath("mc0:BASAVE/data.bin");
    // Checks the location only; the exact layout below the card root is left to the host.
    EXPECT_TRUE(relativeInside(card, host().hostPath(kHostPathMemoryCardRoot)).has_value()) << card;
}

TEST_P(IopHostConformance, GuestPathsNeverLeaveTheirRoots) {
    const char* escapes[] = {
        "host0:../secret",          "host0:a/../../secret",  "host:..\\..\\secret",
        "cdrom0:\\..\\..\\etc\\passwd", "..\\..\\etc\\passwd",   "mc0:../other",
        "mc0:a/../../other",        "C:/Windows/win.ini",    "c:\\secret",
        "rom0:SIO2MAN",             "mc1:data",              "pfs0:x",
    };
    std::string roots[] = {host().hostPath(kHostPathHostRoot), host().hostPath(kHostPathCdRoot),
                           host().hostPath(kHostPathMemoryCardRoot)};
    for (const char* guest : escapes) {
        SCOPED_TRACE(guest);
        std::string resolved = host().resolveHostPath(guest);
        // An empty result is a refusal and always acceptable. A host may also clamp the path, but
        // then it must lie strictly below one of the roots.
        if (resolved.empty()) continue;
        bool inside = std::any_of(std::begin(roots), std::end(roots),
                                  [&](const std::string& root) { return relativeInside(resolved, root).has_value(); });
        EXPECT_TRUE(inside) << resolved;
    }
    // These two devices must be refused outright; clamping them into a root is not enough.
    EXPECT_TRUE(host().resolveHostPath("rom0:SIO2MAN").empty());
    EXPECT_TRUE(host().resolveHostPath("mc1:data").empty());
}

TEST_P(IopHostConformance, LogAcceptsTwoThreadsAtOnce) {
    harness().takeLoggedTexts();
    // Writes 200 copies of one line, told apart by tag. Whole lines are compared afterwards, so
    // lost, torn or merged lines lower the count.
    auto writer = [this](char tag) {
        for (int i = 0; i < 200; ++i) host().log(kIopLogInfo, std::string("conformance line ") + tag);
    };
    std::thread other(writer, 'B');
    // Runs on the test's own thread while the other one logs; the join below makes sure both are
    // done before the log is read.
    writer('A');
    other.join();
    auto texts = harness().takeLoggedTexts();
    // Even without a visible log, the two writers have already run against each other.
    if (!texts) GTEST_SKIP() << "the harness cannot see the host's log";
    size_t a = std::count(texts->begin(), texts->end(), "conformance line A");
    size_t b = std::count(texts->begin(), texts->end(), "conformance line B");
    EXPECT_EQ(a, 200u);
    EXPECT_EQ(b, 200u);
}

}  // namespace kiln::iop::testing
