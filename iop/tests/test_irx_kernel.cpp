// Test kernels: the same compiled C (and one assembly kernel) runs on our
// interpreter and under qemu-mipsel, and both must hand back the same words.
// On our side each kernel runs as an IRX module (start function, loadcore
// registration, a call through its export) and as a relocatable object.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fake_iop_host.h"
#include "iop_emulator_impl.h"
#include "test_elf.h"
#include "kiln/iop/detail/irx_image.h"

namespace kiln::iop::detail::testing {
namespace {

using kiln::iop::testing::FakeIopHost;

// An instruction limit, so a kernel that loops forever fails its test and does not hang the run.
constexpr uint32_t kKernelBudget = 200'000'000;
constexpr uint32_t kMaximumWords = 1024;

// Copies bytes as they lie, so the words are right on a little-endian host. Up to three trailing
// bytes would be dropped, which is why expected() checks the length first.
std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The parameter is the part of the kernel's name after "kernel_", and it selects all the fixture
// files. The host is declared before the emulator, which is constructed from it.
class KernelRun : public ::testing::TestWithParam<const char*> {
protected:
    KernelRun() : emulator(host) { host.setHostPath(kHostPathHostRoot, KILN_IRX_FIXTURE_DIR); }

    std::string kernel() const { return std::string("kernel_") + GetParam(); }

    // qemu-mipsel's output of the Linux build of this kernel.
    bool expected(std::vector<uint32_t>& words) {
        auto bytes = readFixture(kernel() + ".qemu.bin");
        if (!bytes) {
            ADD_FAILURE() << "missing fixture " << kernel() << ".qemu.bin (is qemu-mipsel installed?)";
            return false;
        }
        EXPECT_EQ(bytes->size() % 4, 0u);
        EXPECT_FALSE(bytes->empty()) << "the kernel wrote nothing under qemu";
        words = wordsOf(*bytes);
        return !words.empty();
    }

    std::vector<uint32_t> run(uint32_t function) {
        // The kernel gets this guest buffer as its first argument and returns how many words it
        // wrote there.
        uint32_t out = emulator.allocate(kMaximumWords * 4, 16);
        EXPECT_NE(out, 0u);
        uint64_t before = emulator.instructions();
        uint32_t count = emulator.callGuestFunctionBudgeted(function, out, 0, 0, 0, 0, kKernelBudget);
        // The call itself does not say here whether the budget ran out, so the instruction counter
        // is compared before and after.
        EXPECT_LT(emulator.instructions() - before, uint64_t{kKernelBudget}) << "the kernel did not return";
        EXPECT_LE(count, kMaximumWords);
        // The count comes from the guest and may be anything after a failed run. Clamping it keeps
        // the read within the 4096-byte buffer.
        std::vector<uint32_t> words(std::min(count, kMaximumWords));
        emulator.memory().readBlock(out, words.data(), words.size() * 4);
        return words;
    }

    // Names only the first differing word, since two long vectors printed in full are hard to
    // compare by eye.
    static std::string difference(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& qemu) {
        std::ostringstream text;
        text << "interpreter wrote " << ours.size() << " words, qemu " << qemu.size();
        for (size_t i = 0; i < std::min(ours.size(), qemu.size()); ++i) {
            if (ours[i] != qemu[i]) {
                text << "; first difference at word " << i << ": 0x" << std::hex << ours[i] << " vs 0x" << qemu[i];
                break;
            }
        }
        return text.str();
    }

    FakeIopHost host;
    IopEmulator::Impl emulator;
};

TEST_P(KernelRun, AsAnIrxModuleAgreesWithQemu) {
    std::vector<uint32_t> qemu;
    if (!expected(qemu)) return;
    ASSERT_TRUE(std::filesystem::exists(fixturePath(kernel() + ".irx"))) << "missing fixture " << kernel() << ".irx";
    // The start function runs during this load and registers the library, so the export lookup
    // below has to come after it.
    IopModuleLoadResult loaded = emulator.loadModule("host0:" + kernel() + ".irx", nullptr, 0);
    ASSERT_GT(loaded.moduleId, 0);
    ASSERT_EQ(loaded.status, 2) << "the start function registers the kernel library";
    uint32_t function = emulator.exports().lookupExport("kernel", 4, 0x0100 | kExportSameMajor);
    ASSERT_NE(function, 0u);
    std::vector<uint32_t> ours = run(function);
    EXPECT_EQ(ours, qemu) << difference(ours, qemu);
    EXPECT_TRUE(host.logLines().size() == 1) << "only the load line: no unhandled import, no exception";
}

// A relocatable object keeps its symbols relative to their sections; the
// loader places each section and resolves them against where it went.
TEST_P(KernelRun, AsARelocatableObjectAgreesWithQemu) {
    std::vector<uint32_t> qemu;
    if (!expected(qemu)) return;
    auto object = readFixture(kernel() + ".rel.o");
    ASSERT_TRUE(object.has_value()) << "missing fixture " << kernel() << ".rel.o";
    std::vector<IrxReservedRange> fixed;
    // The object is placed directly, without loadModule, so no start function runs and nothing is
    // logged. The kernel is entered through the ELF entry address and not through an export.
    IrxImageLayout layout = placeIrxImage(*object, emulator.memory(), 0x10000, fixed);
    ASSERT_EQ(layout.status, kIrxPlaced);
    EXPECT_TRUE(layout.relocationsOk);
    EXPECT_EQ(layout.entry, 0x10000u) << "the entry stub opens the first section";
    std::vector<uint32_t> ours = run(layout.entry);
    EXPECT_EQ(ours, qemu) << difference(ours, qemu);
    EXPECT_TRUE(host.logLines().empty());
}

// The lambda names each case after its kernel, so a failure shows "crc" where the default would
// show an index.
INSTANTIATE_TEST_SUITE_P(Kernels, KernelRun, ::testing::Values("crc", "sort", "arith", "mem", "vm", "bits", "arch"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace kiln::iop::detail::testing
