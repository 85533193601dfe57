// cdvdman over the virtual disc and over a disc image made by genisoimage:
// reads, file searches, the event flag and the one delivery of completions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fake_iop_host.h"
#include "host_folder.h"
#include "iop_call_context.h"
#include "iop_emulator_impl.h"
#include "iop_guest_code.h"

namespace kiln::iop::detail::testing {
namespace {

using kiln::iop::testing::FakeIopHost;
using kiln::iop::testing::HostFolder;

// Drives the cdvdman emulation by function number and checks return values, guest memory, the
// event flag and callback delivery. Most tests use call, which invokes the handler directly;
// import goes through the dispatcher, so completions are scheduled and emulator.run can deliver
// them. The fixture supplies a CD folder, a guest buffer of 16 sectors and fixed addresses for the
// search record and path string. Tests that need a disc image set its path before the first
// search.
constexpr uint32_t kRecord = 0xB0000;
constexpr uint32_t kName = 0xB0100;
constexpr uint32_t kData = 0x6000;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Cdvdman : public ::testing::Test {
protected:
    Cdvdman() : emulator(host), memory(emulator.memory()), cd(emulator.cdvdman()) {
        cdRoot.file("DATA/SOUNDS.AFS", std::string(5000, 'v'));
        // Seventeen characters, one more than the name field of a search record holds.
        cdRoot.file("abcdefghijklmnopq", "seventeen");
        cdRoot.folder("DIR");
        host.setHostPath(kHostPathCdRoot, cdRoot.string());
        buffer = memory.allocate(16 * 2048, 16);
        // These 0x200 bytes cover both the record at 0xB0000 and the path string at 0xB0100, which
        // leaves 256 bytes for the path with its NUL.
        memory.allocate(0x200, 16, kRecord);
    }

    // Goes straight to the handler and fails the test if the number is not known. No completion is
    // scheduled this way.
    uint32_t call(uint32_t function, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                  uint32_t gp = 0) {
        IopCpuContext c = callContext({a0, a1, a2, a3}, gp);
        EXPECT_TRUE(cd.cdvdmanHle(function, c)) << function;
        return c.gpr[kRegV0];
    }
    // Through the import dispatch, which schedules the completion deliveries.
    uint32_t import(uint32_t function, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t gp = 0) {
        IopCpuContext c = callContext({a0, a1, a2}, gp);
        EXPECT_EQ(emulator.dispatchIrxImport({"cdvdman", static_cast<uint16_t>(function), 0x0101, true}, c),
                  kImportHandled);
        return c.gpr[kRegV0];
    }
    void name(const std::string& text) {
        memory.writeBlock(kName, text.c_str(), text.size() + 1);
    }
    struct Found {
        uint32_t extent, size;
        std::string name;
        uint8_t flags;
    };
    // Runs function 10 and unpacks its record: extent at 0, size at 4, name at 8 and flags at 24.
    // Returns nothing when the call does not answer 1.
    std::optional<Found> search(const std::string& path) {
        name(path);
        // Cleared first, so bytes of an earlier result cannot pass for part of this one.
        memory.zeroBlock(kRecord, 32);
        if (call(10, kRecord, kName) != 1) return std::nullopt;
        Found found{memory.read32(kRecord), memory.read32(kRecord + 4), {}, static_cast<uint8_t>(memory.read8(kRecord + 24))};
        // A name of 16 characters fills the field without a terminator, so the loop needs the
        // length limit as well as the NUL check.
        for (uint32_t i = 0; i < 16 && memory.read8(kRecord + 8 + i) != 0; ++i) {
            found.name += static_cast<char>(memory.read8(kRecord + 8 + i));
        }
        return found;
    }
    std::string bufferText(size_t length) {
        std::string out(length, '\0');
        memory.readBlock(buffer, out.data(), length);
        return out;
    }

    HostFolder cdRoot;
    FakeIopHost host;
    // Declared before memory and cd, which refer into it, and after the host it is built from.
    IopEmulator::Impl emulator;
    IopMemory& memory;
    CdvdmanState& cd;
    uint32_t buffer = 0;
};

TEST_F(Cdvdman, ReadsTheVirtualDiscWhenNoImageIsConfigured) {
    auto found = search("cdrom0:\\DATA\\SOUNDS.AFS;1");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size, 5000u);
    EXPECT_EQ(found->name, "SOUNDS.AFS") << "without the version";
    EXPECT_EQ(found->flags, 0);
    EXPECT_EQ(call(6, found->extent, 3, buffer, 0), 1u);
    EXPECT_EQ(cd.lastError(), 0u);
    EXPECT_EQ(bufferText(5000), std::string(5000, 'v'));
    // Three sectors are 6144 bytes, so the last 1144 lie beyond the file and must read as zeros.
    EXPECT_EQ(bufferText(3 * 2048).substr(5000), std::string(3 * 2048 - 5000, '\0'));
    EXPECT_EQ(call(8), 0u);
}

TEST_F(Cdvdman, AFailedReadLeavesMemoryAsItWasAndSaysSo) {
    std::string before = bufferText(2048);
    struct Case {
        const char* what;
        uint32_t sector, count, destination;
    };
    const Case cases[] = {
        {"1025 sectors", 16, 1025, 0},
        {"into memory never allocated nor written", 16, 1, 0x150000},
        {"past the end of the allocated buffer", 16, 17, 0},
        {"beyond the volume", 4000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts every case from a fresh init, so the error checked below comes from that case's
        // own read.
        call(4, 0);
        // A destination of 0 in the table stands for the buffer, whose address is not a constant.
        EXPECT_EQ(call(6, c.sector, c.count, c.destination == 0 ? buffer : c.destination), 0u);
        EXPECT_EQ(cd.lastError(), kCdReadError);
        EXPECT_EQ(call(8), kCdReadError);
        EXPECT_EQ(bufferText(2048), before);
    }
    // The same destination was refused above with a count of 1.
    EXPECT_EQ(call(6, 16, 0, 0x150000), 1u) << "no sectors: nothing to check, nothing read";
    EXPECT_EQ(cd.lastError(), 0u);
    EXPECT_EQ(memory.read8(0x150000), 0u);
}

TEST_F(Cdvdman, ReadsAndSeeksSetTheEventFlag) {
    auto flag = static_cast<int32_t>(call(50, static_cast<uint32_t>(-11)));
    ASSERT_GT(flag, 0);
    EXPECT_EQ(call(50, static_cast<uint32_t>(-11)), static_cast<uint32_t>(flag)) << "made once";
    const IopEventFlag* bits = emulator.threads().findEventFlag(flag);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->bits, 0x29u);
    IopCpuContext clear;
    clear.gpr[kRegA0] = static_cast<uint32_t>(flag);
    clear.gpr[kRegA1] = 0;
    // Function 8 of thevent is given a1 = 0, which leaves no bits set. Whatever shows up after the
    // next command was therefore set by that command.
    emulator.threads().theventHle(8, clear);
    EXPECT_EQ(emulator.threads().findEventFlag(flag)->bits, 0u);
    EXPECT_EQ(call(6, 16, 1, buffer), 1u);
    EXPECT_EQ(emulator.threads().findEventFlag(flag)->bits, 0x29u);
    // Without this second clear, the bits of the good read would hide what the failed one does.
    emulator.threads().theventHle(8, clear);
    call(6, 16, 1025, buffer);
    EXPECT_EQ(emulator.threads().findEventFlag(flag)->bits, 0u) << "a failed read sets nothing";
    EXPECT_EQ(call(7, 16), 1u);
    EXPECT_EQ(emulator.threads().findEventFlag(flag)->bits, 0x29u);
}

// The callback counts its calls at kData and keeps its a0 and gp.
class CdvdmanCallback : public Cdvdman {
protected:
    CdvdmanCallback() {
        GuestCode callback(0x2000);
        // The NOP after the LW waits for t2 to arrive, since an ADDIU right behind the load would
        // still see the old value. The count goes to kData, a0 to kData + 4 and gp to kData + 8.
        callback.li(t1, kData) << LW(t2, 0, t1) << NOP << ADDIU(t2, t2, 1) << SW(t2, 0, t1) << SW(a0, 4, t1)
                               << SW(gp, 8, t1) << JR(ra) << NOP;
        callback.writeTo(memory);
    }
    uint32_t calls() { return memory.read32(kData); }
    uint32_t reason() { return memory.read32(kData + 4); }
};

TEST_F(CdvdmanCallback, ACompletionReachesTheCallbackOnce128CyclesLater) {
    EXPECT_EQ(import(37, 0x2000, 0, 0, 0x5150), 0u) << "no callback before";
    emulator.run(1000);
    EXPECT_EQ(import(6, 16, 1, buffer), 1u);
    EXPECT_EQ(import(6, 17, 1, buffer), 1u) << "a second read before the delivery";
    EXPECT_EQ(emulator.deferredCallCount(), 1u) << "one delivery is scheduled for both";
    // One cycle short of the 128, so the count must still be zero.
    emulator.run(127);
    EXPECT_EQ(calls(), 0u);
    emulator.run(2000);
    EXPECT_EQ(calls(), 1u) << "one delivery for both";
    EXPECT_EQ(reason(), kCdReasonRead);
    EXPECT_EQ(memory.read32(kData + 8), 0x5150u) << "the gp of the module that set the callback";

    EXPECT_EQ(import(6, 16, 1, buffer), 1u);
    // Read and seek again share a single delivery, so the count goes from 1 to 2 and only the
    // later reason is seen.
    EXPECT_EQ(import(7, 20), 1u) << "the seek's reason replaces the read's";
    emulator.run(2000);
    EXPECT_EQ(calls(), 2u);
    EXPECT_EQ(reason(), kCdReasonSeek);

    import(6, 16, 1025, buffer);
    emulator.run(2000);
    EXPECT_EQ(calls(), 2u) << "only successful reads complete";

    import(6, 16, 1, buffer);
    import(4, 0);
    emulator.run(2000);
    EXPECT_EQ(calls(), 2u) << "sceCdInit dropped the completion and the callback";
    import(6, 16, 1, buffer);
    emulator.run(2000);
    EXPECT_EQ(calls(), 2u);
    // The read succeeded, but with the callback gone there is nothing to schedule.
    EXPECT_EQ(emulator.deferredCallCount(), 0u);
}

TEST_F(Cdvdman, CallbacksAndInit) {
    EXPECT_EQ(call(37, 0x2000, 0, 0, 0, 7), 0u);
    // Setting a callback returns the one it replaces, so the checks below set 0x3000 again just to
    // learn what was there.
    EXPECT_EQ(call(37, 0x3000), 0x2000u) << "the previous callback";
    EXPECT_EQ(call(4, 5), 1u);
    EXPECT_EQ(call(37, 0x3000), 0x3000u) << "sceCdInit(5) keeps it";
    EXPECT_EQ(call(4, 0), 1u);
    EXPECT_EQ(call(37, 0x3000), 0u) << "sceCdInit(0) clears it";
}

TEST_F(Cdvdman, SearchRecordsNameTheEntryInSixteenBytes) {
    auto seventeen = search("abcdefghijklmnopq");
    ASSERT_TRUE(seventeen.has_value());
    EXPECT_EQ(seventeen->name, "ABCDEFGHIJKLMNOP") << "16 bytes, no terminator";
    // The flags byte follows directly after the name field, so a seventeenth character would have
    // landed here.
    EXPECT_EQ(memory.read8(kRecord + 24), 0u);
    auto dir = search("cdrom:DIR");
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->flags, 2);
    // A folder is reported with the size of one sector, and flags of 2 mark it as a folder.
    EXPECT_EQ(dir->size, 2048u);
    EXPECT_EQ(dir->name, "DIR");
    for (uint32_t i = 25; i < 32; ++i) EXPECT_EQ(memory.read8(kRecord + i), 0u) << i;

    EXPECT_FALSE(search("NOTHERE.BIN").has_value());
    EXPECT_FALSE(search("host0:DIR").has_value());
    name("DIR");
    EXPECT_EQ(call(10, 0, kName), 0u);
    EXPECT_EQ(call(10, kRecord, 0), 0u);
    // RAM ends at 0x200000, well below this address.
    EXPECT_EQ(call(10, 0x300000, kName), 0u) << "a record outside RAM";
    host.setHostPath(kHostPathCdRoot, "");
    emulator.reset();
    EXPECT_EQ(call(10, kRecord, kName), 0u) << "no CD root: nothing is found";
}

TEST_F(Cdvdman, TheDriveIsAlwaysReady) {
    struct Case {
        uint32_t function, a0, a1;
        uint32_t expected;
    };
    // Code -23 returns this word. Code -18 gets the same pointer earlier in the table, so if it
    // wrote there, the -23 case would fail.
    memory.write32(kRecord, 0x77);
    const Case cases[] = {
        {5, 0, 0, 1},
        {11, 0, 0, 0},
        {12, 0, 0, 0x14},
        {13, 0, 0, 2},
        {28, 0, 0, 10},
        {75, 0, 0, 1},
        {50, static_cast<uint32_t>(-9), 0, 550},
        {50, static_cast<uint32_t>(-15), 0, 15000},
        {50, static_cast<uint32_t>(-17), 0, 5000},
        {50, static_cast<uint32_t>(-18), kRecord, 0},
        {50, static_cast<uint32_t>(-23), kRecord, 0x77},
        {50, static_cast<uint32_t>(-23), 0, 0},
        {50, 2, 0, 2},
        {50, static_cast<uint32_t>(-1), 0, 2},
        {50, static_cast<uint32_t>(-99), 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.function, c.a0, c.a1), c.expected) << c.function << " " << c.a0;
    // Code -2 takes the new error from the byte at its pointer, and code 1 then writes that same
    // 0x30 out to another address.
    memory.write8(kRecord + 0x10, 0x30);
    EXPECT_EQ(call(50, static_cast<uint32_t>(-2), kRecord + 0x10), 0x30u);
    EXPECT_EQ(call(8), 0x30u) << "sceCdSC(-2) sets the error";
    EXPECT_EQ(call(50, 1, kRecord + 0x20), 1u);
    EXPECT_EQ(memory.read32(kRecord + 0x20), 0x30u) << "codes 0 to 2 write the error's low byte";
    IopCpuContext c;
    // Numbers the emulation does not know are refused with false.
    EXPECT_FALSE(cd.cdvdmanHle(9, c));
    EXPECT_FALSE(cd.cdvdmanHle(76, c));
}

// With a disc image configured, searches walk the image's own tree and reads
// come from the image only.
TEST_F(Cdvdman, AnImageServesSearchesAndReadsAlone) {
    host.setHostPath(kHostPathCdImage, KILN_CDVDMAN_IMAGE);
    auto onImage = search("DATA/SOUNDS.AFS");
    ASSERT_TRUE(onImage.has_value());
    // The expected text comes from the folder the image was made from, not from the 5000-byte file
    // of the same name in the CD root.
    std::string expected = fileText(std::filesystem::path(KILN_CDVDMAN_TREE) / "DATA" / "SOUNDS.AFS");
    EXPECT_EQ(onImage->size, expected.size());
    // Four sectors are 8192 bytes, so the comparison below holds only while that file is no
    // larger.
    ASSERT_EQ(call(6, onImage->extent, 4, buffer), 1u);
    EXPECT_EQ(bufferText(expected.size()), expected) << "the image's sectors at the image's extent";
    EXPECT_TRUE(search("MODULES/README.TXT").has_value());
    EXPECT_FALSE(search("abcdefghijklmnopq").has_value()) << "the CD root is not searched";
    auto modules = search("cdrom0:\\MODULES");
    ASSERT_TRUE(modules.has_value());
    EXPECT_EQ(modules->flags, 2);
    // README.TXT is a file, so a path that goes on below it finds nothing.
    EXPECT_FALSE(search("MODULES/README.TXT/X").has_value());

    uint64_t imageBytes = std::filesystem::file_size(KILN_CDVDMAN_IMAGE);
    // Sectors count from 0, so an image of 100 sectors ends with number 99. Reading two from there
    // runs one sector past the end.
    auto lastSector = static_cast<uint32_t>(imageBytes / 2048 - 1);
    EXPECT_EQ(call(6, lastSector, 1, buffer), 1u);
    EXPECT_EQ(call(6, lastSector, 2, buffer), 0u) << "a short image read fails, the virtual disc stays unused";
    EXPECT_EQ(cd.lastError(), kCdReadError);
    EXPECT_TRUE(cd.disc().entries().empty()) << "the virtual disc was never built";
}

TEST_F(Cdvdman, AnImageThatDoesNotOpenLeavesTheVirtualDisc) {
    // The path names a file that does not exist, so search and read are both answered from the CD
    // root, as if no image had been set.
    host.setHostPath(kHostPathCdImage, (cdRoot.path() / "missing.iso").string());
    auto found = search("DATA/SOUNDS.AFS");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size, 5000u);
    EXPECT_EQ(call(6, found->extent, 1, buffer), 1u);
    EXPECT_EQ(bufferText(4), "vvvv");
}

}  // namespace
}  // namespace kiln::iop::detail::testing
