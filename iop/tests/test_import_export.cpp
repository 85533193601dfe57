// Import stubs, the export registry, the emulator's step around them, and
// modules that import and export through each other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_iop_host.h"
#include "iop_emulator_impl.h"
#include "iop_guest_tables.h"
#include "r3000_assembler.h"
#include "test_elf.h"
#include "kiln/iop/iop_system.h"
#include "kiln/iop/detail/iop_export_registry.h"
#include "kiln/iop/detail/iop_import_stub.h"

namespace kiln::iop::detail::testing {
namespace {

using kiln::iop::testing::FakeIopHost;

// Checks how a guest call through an import stub is recognised and where it ends up. The first
// tests exercise stub resolution and the export registry directly on IopMemory. The EmulatedIop
// fixture then joins a fake host and an emulator: modules are loaded from fixture files or guest
// memory, small programs are assembled into RAM and run, and imports are dispatched by hand with a
// prepared register context. Results are read from v0, the registry, the module records and the
// host's log, which keeps its lines across an emulator reset.
TEST(ImportStub, FindsStubsOfATableUpToItsEndPair) {
    IopMemory memory;
    uint32_t first = writeImportTable(memory, 0x20000, "loadcore", 0x0102, {4, 6, 0xFFFF, 7});
    IopImportStub stub = resolveImportStub(memory, first);
    ASSERT_TRUE(stub.found);
    EXPECT_EQ(stub.libraryName, "loadcore") << "an 8-character name needs no NUL";
    EXPECT_EQ(stub.functionIndex, 4u);
    EXPECT_EQ(stub.version, 0x0102u);
    // Stubs are eight bytes apart, so 4 is at first, 6 at first + 8, the end pair at first + 16
    // and 7 at first + 24.
    stub = resolveImportStub(memory, 0x80000000 | (first + 8));
    ASSERT_TRUE(stub.found) << "KSEG0 addresses resolve too";
    EXPECT_EQ(stub.functionIndex, 6u);
    EXPECT_FALSE(resolveImportStub(memory, first + 24).found) << "a stub after the end pair is not in that table";

    writeImportTable(memory, 0x20100, "sifman", 0x0101, {5});
    // The table header takes 20 bytes, which puts the first stub of a table at 0x20100 at 0x20114.
    stub = resolveImportStub(memory, 0x20114);
    ASSERT_TRUE(stub.found);
    EXPECT_EQ(stub.libraryName, "sifman");

    memory.write32(0x50000, kJrRa);
    memory.write32(0x50004, stubWord(3));
    EXPECT_FALSE(resolveImportStub(memory, 0x50000).found) << "a JR ra / ADDIU pair without a table";
    // 0x20118 is the second word of that stub. The table around it is still intact, so the lookup
    // has to fail on the instruction itself.
    memory.write32(0x20104 + 20, 0x27BD0008);  // ADDIU sp, sp, 8: an ordinary return
    EXPECT_FALSE(resolveImportStub(memory, 0x20114).found);
}

TEST(ImportStub, TheTableHeaderMustLieWithin64KiB) {
    IopMemory memory;
    uint32_t first = 0x30000 + 20;
    writeImportTable(memory, 0x30000, "thbase", 0x0101, {});
    // Stub n lies 20 + 8n bytes after the header. For 8189 that is 65532, just below 64 KiB; for
    // 8190 it is 65540. The loop runs past both, so the second lookup fails on distance and not on
    // an absent stub.
    for (uint32_t n = 0; n < 8200; ++n) {
        memory.write32(first + 8 * n, kJrRa);
        memory.write32(first + 8 * n + 4, stubWord(n & 0xFFFF));
    }
    EXPECT_TRUE(resolveImportStub(memory, first + 8 * 8189).found);
    EXPECT_FALSE(resolveImportStub(memory, first + 8 * 8190).found);
}

TEST(ExportRegistry, PicksTheHighestVersionOfTheWantedMajor) {
    IopMemory memory;
    IopExportRegistry registry(memory);
    ASSERT_TRUE(registry.registerLibrary(writeExportTable(memory, 0x30000, "kmath", 0x0201, {0x1000, 0x1004})));
    ASSERT_TRUE(registry.registerLibrary(writeExportTable(memory, 0x30100, "kmath", 0x0103, {0x2000, 0x2004})));
    // Registered through a KSEG0 address and in mixed case, yet the queries below find it as
    // 0x30200 under any spelling.
    ASSERT_TRUE(registry.registerLibrary(0x80000000 | writeExportTable(memory, 0x30200, "KMath", 0x0105,
                                                                       {0x3000, 0x3004})));
    ASSERT_TRUE(registry.registerLibrary(writeExportTable(memory, 0x30300, "kmath", 0x0105, {0x4000, 0x4004})));
    EXPECT_EQ(registry.lookupExport("kmath", 1, 0x0102 | kExportSameMajor), 0x3004u)
        << "names ignore case; 0x0105 beats 0x0103, and the lower address wins a tie";
    // All four tables compete here, so version 0x0201 wins and answers with its second function.
    EXPECT_EQ(registry.lookupExport("kmath", 1, 0x0102), 0x1004u) << "without the major flag any version qualifies";
    EXPECT_EQ(registry.lookupExport("kmath", 2, 0x0102 | kExportSameMajor), 0u) << "index beyond the list";
    EXPECT_EQ(registry.lookupExport("kmat", 0, 0x0102), 0u) << "names must have the same length";
    EXPECT_EQ(registry.lookupExport("kmath", 0, 0x0302 | kExportSameMajor), 0u);
    EXPECT_EQ(registry.queryLibraryTable("KMATH", 0x0100 | kExportSameMajor), 0x30200u);
    // Only the table at 0x30000 has major version 2, so the tied tables of major 1 play no part.
    std::optional<IopExportLibrary> found = registry.findLibrary("kmath", 0x0200 | kExportSameMajor);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->address, 0x30000u);
    EXPECT_EQ(found->functions, (std::vector<uint32_t>{0x1000, 0x1004}));

    // The KSEG1 address names the same table as 0x30200. Releasing it again fails, and the equal
    // version at 0x30300 takes over the lookups.
    EXPECT_TRUE(registry.releaseLibrary(0xA0030200));
    EXPECT_FALSE(registry.releaseLibrary(0x30200));
    EXPECT_EQ(registry.lookupExport("kmath", 1, 0x0102 | kExportSameMajor), 0x4004u);
}

TEST(ExportRegistry, RegistrationReadsTheTableAgainAndBoundsItsLength) {
    IopMemory memory;
    IopExportRegistry registry(memory);
    writeExportTable(memory, 0x40000, "kmath", 0x0101, {0x1000});
    ASSERT_TRUE(registry.registerLibrary(0x40000));
    // The new table overwrites the old one in RAM. After the second registration the old name must
    // be gone, or imports would still reach functions of a table that no longer exists.
    writeExportTable(memory, 0x40000, "other", 0x0102, {0x2000, 0x2004});
    ASSERT_TRUE(registry.registerLibrary(0x40000));
    EXPECT_EQ(registry.size(), 1u) << "a second registration at one address replaces the first";
    EXPECT_EQ(registry.lookupExport("other", 1, 0x0102), 0x2004u);
    EXPECT_EQ(registry.lookupExport("kmath", 0, 0x0101), 0u);

    // 1024 functions is the longest list accepted; the push_back below makes it one too many.
    std::vector<uint32_t> functions(1024, 0x1234);
    writeExportTable(memory, 0x50000, "wide", 0x0101, functions);
    EXPECT_TRUE(registry.registerLibrary(0x50000));
    functions.push_back(0x1234);
    writeExportTable(memory, 0x60000, "wider", 0x0101, functions);
    EXPECT_FALSE(registry.registerLibrary(0x60000)) << "1025 functions";
    EXPECT_FALSE(registry.registerLibrary(0x70000)) << "no magic";
    // RAM ends at 0x200000, which leaves 16 bytes for a header of 20.
    EXPECT_FALSE(registry.registerLibrary(0x1FFFF0)) << "the header does not fit RAM";

    registry.clear();
    EXPECT_EQ(registry.size(), 0u);
}

TEST(ExportRegistry, SetLibraryModeChangesOnlyBitsOneAndTwo) {
    IopMemory memory;
    IopExportRegistry registry(memory);
    // The mode starts as 0x8001, with bits outside the changeable mask 6, so the checks can tell a
    // masked update from a plain store.
    writeExportTable(memory, 0x40000, "kmath", 0x0101, {0x1000}, 0x8001);
    EXPECT_EQ(registry.setLibraryMode(0, 6), kLoadcoreNoLibrary);
    EXPECT_EQ(registry.setLibraryMode(0x41000, 6), kLoadcoreIllegalLibrary);
    EXPECT_EQ(registry.setLibraryMode(0x1FFFF8, 6), kLoadcoreIllegalLibrary);
    // Of 0xFFFF only the bits of mask 6 get through: 0x8001 becomes 0x8007. The mode is the
    // halfword ten bytes into the table.
    EXPECT_EQ(registry.setLibraryMode(0x40000, 0xFFFF), 0) << "an unregistered table with its magic";
    EXPECT_EQ(memory.read16(0x4000A), 0x8007u);
    ASSERT_TRUE(registry.registerLibrary(0x40000));
    memory.write32(0x40000, 0);
    // Registration alone is enough to accept the table here. Mode 0 clears the two bits again and
    // leaves 0x8001.
    EXPECT_EQ(registry.setLibraryMode(0x80040000, 0), 0) << "a registered table whose magic was overwritten";
    EXPECT_EQ(memory.read16(0x4000A), 0x8001u);
}

// The emulator with a host whose host0: root holds the built IRX fixtures.
class EmulatedIop : public ::testing::Test {
protected:
    EmulatedIop() : emulator(host) { host.setHostPath(kHostPathHostRoot, KILN_IRX_FIXTURE_DIR); }

    // Stores the words one after another from address and does not run them; a later call at the
    // same address replaces the earlier program.
    void program(uint32_t address, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            emulator.memory().write32(address, w);
            address += 4;
        }
    }

    // Checks for the file first, so a fixture that was not built is reported as missing and not
    // just as a failed load. It uses EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    IopModuleLoadResult load(const std::string& name, const void* arguments = nullptr, int32_t length = 0) {
        EXPECT_TRUE(std::filesystem::exists(fixturePath(name))) << "missing fixture " << name;
        return emulator.loadModule("host0:" + name, arguments, length);
    }

    // The host must be declared before the emulator, which is constructed from it and has to be
    // destroyed first.
    FakeIopHost host;
    IopEmulator::Impl emulator;
};

TEST_F(EmulatedIop, ModulesExportAndImportThroughEachOther) {
    IopModuleLoadResult provider = load("provider.irx");
    EXPECT_EQ(provider.moduleId, 1);
    EXPECT_EQ(provider.status, 2) << "registering its exports worked, so it stays resident";
    ASSERT_TRUE(emulator.exports().findLibrary("kmath", 0x0100 | kExportSameMajor).has_value());
    EXPECT_EQ(host.countLogLines("[IOP] loaded IRX id=1 entry=0x"), 1u);
    EXPECT_EQ(host.countLogLines(" base=0x10000 start=2"), 1u);

    // The length of 2 covers the letter and its NUL. The expected status is 222 + 55 + 0 + 2 + 65
    // = 344, so a wrong result from any one call or argument shows up in the sum.
    IopModuleLoadResult consumer = load("consumer.irx", "A", 2);
    EXPECT_EQ(consumer.moduleId, 2);
    EXPECT_EQ(consumer.status, 222 + 55 + 0 + 2 + 'A')
        << "kmath_mix(7, 5), kmath_sum(1..10), the unhandled call, the argument length and first byte";
    EXPECT_EQ(host.countLogLines("[IOP] unhandled import nosuch:9 version=0x100 pc=0x"), 1u);
    EXPECT_TRUE(emulator.memory().allocations().empty()) << "the argument block was freed";

    const IrxModuleRecord& record = emulator.irxModules().at(2);
    EXPECT_EQ(record.path, "host0:consumer.irx");
    EXPECT_EQ(record.name, "consumer.irx");
    EXPECT_FALSE(record.resident);
    EXPECT_TRUE(emulator.irxModules().at(1).resident);
    EXPECT_EQ(emulator.counters().modules, 2u);
    EXPECT_GT(emulator.counters().instructions, 0u);

    // The reset drops the provider's exports too, so the consumer loaded next finds nobody to
    // answer its kmath imports.
    emulator.reset();
    EXPECT_TRUE(emulator.irxModules().empty());
    EXPECT_EQ(emulator.exports().size(), 0u);
    EXPECT_EQ(emulator.arenaCursor(), kIopModuleArenaBase);
    EXPECT_EQ(load("consumer.irx").status, 0) << "without the provider every import answers 0";
    EXPECT_EQ(host.countLogLines("[IOP] unhandled import kmath:"), 2u);
}

TEST_F(EmulatedIop, LoadingTheSameModuleTwiceRunsItTwice) {
    EXPECT_EQ(load("provider.irx").moduleId, 1);
    EXPECT_EQ(load("provider.irx").moduleId, 2);
    // The registry keeps one table per address. The two copies sit at different bases, so both
    // tables stay registered.
    EXPECT_EQ(emulator.exports().size(), 2u);
    EXPECT_GT(emulator.irxModules().at(2).base, emulator.irxModules().at(1).base);
}

TEST_F(EmulatedIop, FailedLoadsSayWhy) {
    std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "irx-failures";
    std::filesystem::create_directories(folder);
    host.setHostPath(kHostPathHostRoot, folder.string());
    TestElf foreign;
    // Only the machine differs from the builder's defaults, so the rejection can be put down to
    // that one field.
    foreign.machine = 3;
    {
        std::vector<uint8_t> bytes = foreign.build();
        // The temporary stream is closed at the end of this statement, so the complete file is on
        // disk before the emulator opens it.
        std::ofstream(folder / "foreign.irx", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        TestElf fixed;
        fixed.type = 2;
        // A single word at a fixed address near the top of RAM. The report below gives the range
        // as 0x1f8000-0x1f8100, 256 bytes for a segment of four.
        fixed.segments.push_back({1, 0x1F8000, wordBytes({1}), 0});
        bytes = fixed.build();
        std::ofstream(folder / "fixed.irx", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(emulator.loadModule("host0:nothing.irx", nullptr, 0).moduleId, -1);
    EXPECT_EQ(host.countLogLines("[IOP] failed to open IRX 'host0:nothing.irx'"), 1u);
    EXPECT_EQ(emulator.loadModule("cdrom0:\\NOTHING.IRX;1", nullptr, 0).status, -1);
    EXPECT_EQ(emulator.loadModule("host0:foreign.irx", nullptr, 0).moduleId, -1);
    EXPECT_EQ(host.countLogLines("[IOP] rejected invalid/non-MIPS IRX ELF"), 1u);
    EXPECT_EQ(emulator.loadModule("host0:fixed.irx", nullptr, 0).moduleId, -1);
    EXPECT_EQ(host.countLogLines("[IOP] rejected fixed-address IRX 'host0:fixed.irx': 0x1f8000-0x1f8100 overlaps "
                                 "memory in use"),
              1u);
    // The segment's word is 1, so reading 0 shows that the overlap was found before anything was
    // copied.
    EXPECT_EQ(emulator.memory().read32(0x1F8000), 0u);
    EXPECT_TRUE(emulator.irxModules().empty());
}

TEST_F(EmulatedIop, BufferLoadsNameTheirRecordByAddress) {
    auto file = readFixture("provider.irx");
    ASSERT_TRUE(file.has_value()) << "missing fixture provider.irx";
    // The module is placed in EE memory, not IOP RAM, because loadModuleFromBuffer takes its
    // address there.
    ASSERT_TRUE(host.writeEeMemory(0x1F00000, file->data(), file->size()));
    IopModuleLoadResult loaded = emulator.loadModuleFromBuffer(0x1F00000, nullptr, 0);
    ASSERT_EQ(loaded.moduleId, 1);
    EXPECT_EQ(loaded.status, 2);
    EXPECT_EQ(emulator.irxModules().at(1).path, "buffer@0x1f00000");
    // No image was written at this address, so the load has to fail.
    EXPECT_EQ(emulator.loadModuleFromBuffer(0x1E00000, nullptr, 0).moduleId, -1);
}

// A load in the delay slot of a call to a stub lands before the library runs:
// here it is loadcore's a0, and v0 loaded in the same way must not overwrite
// the library's answer afterwards.
TEST_F(EmulatedIop, ALoadInTheCallsDelaySlotLandsBeforeTheImportRuns) {
    IopMemory& memory = emulator.memory();
    uint32_t stub = writeImportTable(memory, 0x3000, "loadcore", 0x0101, {7, 0xFFFF});
    writeExportTable(memory, 0x4000, "kmath", 0x0101, {0x1000});
    ASSERT_TRUE(emulator.exports().registerLibrary(0x4000));
    // The word at 0x5000 is the address of the export table, which the first call needs in a0. The
    // word at 0x5004 is a marker that would show up as the result if the late load won.
    memory.write32(0x5000, 0x4000);
    memory.write32(0x5004, 0x77777777);
    // The calls overwrite ra, so it is saved on the stack and loaded back before the return. The
    // NOP after that load gives ra time to arrive before JR reads it.
    program(0x1000, {
                        ADDIU(sp, sp, -8), SW(ra, 4, sp), LUI(t0, 0), ORI(t0, t0, 0x5000),
                        JAL(stub), LW(a0, 0, t0),        // release(table) with a0 loaded in the slot
                        ADDU(s0, v0, zero), ADDU(t1, a0, zero),
                        JAL(stub), LW(v0, 4, t0),        // v0 loaded in the slot, then answered by the call
                        ADDU(t2, v0, zero), NOP,
                        LW(ra, 4, sp), NOP, JR(ra), ADDIU(sp, sp, 8),
                    });
    // Both calls release the same table: the first succeeds and empties the registry, the second
    // finds nothing and leaves -1 in v0, which no later instruction changes.
    uint32_t result = emulator.runGuestCall(0x1000, 0, 0, 0, 0, 0, 1000);
    EXPECT_EQ(emulator.exports().size(), 0u) << "loadcore saw a0 = the table";
    EXPECT_EQ(result, static_cast<uint32_t>(-1)) << "the second release fails; the loaded word does not overwrite v0";
}

TEST_F(EmulatedIop, AStubWithoutATableRunsAsTwoInstructions) {
    // JAL overwrites ra, so the way back to the caller is kept in s0.
    program(0x1000, {ADDU(s0, ra, zero), JAL(0x2000), NOP, JR(s0), ADDIU(v0, v0, 1)});
    program(0x2000, {kJrRa, stubWord(5)});
    uint32_t result = emulator.runGuestCall(0x1000, 0, 0, 0, 0, 0, 100);
    EXPECT_EQ(result, 1u);
    // Three instructions up to the JAL's delay slot, two in the stub and two for the return make
    // seven. A stub treated as an import would change the count or log a line.
    EXPECT_EQ(emulator.instructions(), 7u);
    EXPECT_TRUE(host.logLines().empty());
}

TEST_F(EmulatedIop, ImportsRouteToLoadcoreThenToExports) {
    IopCpuContext context;
    // The address of a first stub, as if the table were at 0x3000. It is what the unhandled-import
    // line prints as pc.
    context.pc = 0x3014;
    context.gpr[kRegA0] = 0;
    context.gpr[kRegV0] = 99;
    EXPECT_EQ(emulator.dispatchIrxImport({"loadcore", 11, 0x0101, true}, context), kImportHandled);
    EXPECT_EQ(context.gpr[kRegV0], 0u) << "query with a0 = 0";

    IopMemory& memory = emulator.memory();
    writeExportTable(memory, 0x4000, "kmath", 0x0102, {0x1000, 0x1004, 0x1008, 0x100C, 0x6000});
    ASSERT_TRUE(emulator.exports().registerLibrary(0x4000));
    // This import table wants 0x0101 while the registered library is 0x0102. The query still finds
    // it, as both have major version 1.
    writeImportTable(memory, 0x5000, "kmath", 0x0101, {4});
    context.gpr[kRegA0] = 0x5000;
    EXPECT_EQ(emulator.dispatchIrxImport({"LOADCORE", 11, 0x0101, true}, context), kImportHandled);
    // 0x4000 plus the 20 header bytes is 0x4014, the place of the list and not the function
    // address stored there.
    EXPECT_EQ(context.gpr[kRegV0], 0x4014u) << "the registered table's first function word";

    context.gpr[kRegA0] = 0x4000;
    context.gpr[kRegA1] = 2;
    EXPECT_EQ(emulator.dispatchIrxImport({"loadcore", 27, 0x0101, true}, context), kImportHandled);
    EXPECT_EQ(memory.read16(0x400A), 2u);
    context.gpr[kRegV0] = 99;
    EXPECT_EQ(emulator.dispatchIrxImport({"loadcore", 5, 0x0101, true}, context), kImportHandled);
    EXPECT_EQ(context.gpr[kRegV0], 0u);

    // Function 4 is the table's last entry, 0x6000. Entering an export only moves pc there; the
    // guest code has not run when the call returns.
    EXPECT_EQ(emulator.dispatchIrxImport({"kmath", 4, 0x0100, true}, context), kImportEnteredExport);
    EXPECT_EQ(context.pc, 0x6000u);

    // The export call above moved pc, so it is put back for the log line checked below.
    context.pc = 0x3014;
    for (uint16_t unhandled : {uint16_t{2}, uint16_t{18}, uint16_t{28}}) {
        // The marker is set anew each time, so a 0 afterwards was written by this dispatch and not
        // left over from the last one.
        context.gpr[kRegV0] = 99;
        EXPECT_EQ(emulator.dispatchIrxImport({"loadcore", unhandled, 0x0101, true}, context), kImportNotHandled);
        EXPECT_EQ(context.gpr[kRegV0], 0u);
    }
    EXPECT_EQ(host.countLogLines("[IOP] unhandled import loadcore:18 version=0x101 pc=0x3014"), 1u);
    EXPECT_EQ(emulator.dispatchIrxImport({"kmath", 4, 0x0200, true}, context), kImportNotHandled)
        << "exports answer only the wanted major version";
}

// Each kernel library reaches its emulation; families that decline a number
// either end the search (the call returns, v0 as it was) or hand it on to the
// exports of loaded modules and then to the unhandled-import line.
TEST_F(EmulatedIop, EveryKernelLibraryRoutesToItsEmulation) {
    enum Outcome { kAnswered, kDeclined, kReported };
    struct Case {
        const char* library;
        uint16_t function;
        Outcome outcome;
        uint32_t v0;  // after the call; 99 is what it held before
    };
    const Case cases[] = {
        {"sysmem", 6, kAnswered, 0x200000},   {"sysmem", 12, kReported, 0},
        {"loadcore", 5, kAnswered, 0},        {"thbase", 21, kAnswered, 4096},
        {"ThreadMan", 21, kAnswered, 4096},   {"thbase", 3, kDeclined, 99},
        {"THSEMAP", 99, kDeclined, 99},       {"thevent", 3, kDeclined, 99},
        {"sifcmd", 5, kAnswered, 0},          {"sifcmd", 30, kDeclined, 99},
        {"intrman", 9, kAnswered, 0},         {"intrman", 11, kReported, 0},
        {"secrman", 4, kAnswered, 0},         {"secrman", 6, kReported, 0},
        {"modload", 13, kAnswered, 0},        {"modload", 10, kReported, 0},
        {"ioman", 4, kReported, 0},           {"sifman", 99, kAnswered, 0},
        {"vblank", 8, kAnswered, 0},          {"vblank", 10, kReported, 0},
        {"timrman", 3, kAnswered, 0},         {"timrman", 19, kReported, 0},
        {"dmacman", 9, kAnswered, 0},         {"stdio", 5, kAnswered, static_cast<uint32_t>(-1)},
        {"stdio", 20, kReported, 0},          {"sysclib", 27, kAnswered, 0},
        {"sysclib", 39, kDeclined, 99},       {"heaplib", 11, kAnswered, 0},
        {"heaplib", 9, kReported, 0},         {"sysmemx", 6, kReported, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + ":" + std::to_string(c.function));
        IopCpuContext context;
        context.pc = 0x3014;
        context.gpr[kRegA0] = 0x8000;  // an empty string for sysclib's strlen
        context.gpr[kRegV0] = 99;
        // The log grows from case to case, so each case is measured against its own starting
        // count.
        size_t lines = host.logLines().size();
        int32_t outcome = emulator.dispatchIrxImport({c.library, c.function, 0x0101, true}, context);
        // Declined and reported calls return the same code. What tells them apart is v0, 99
        // against 0, and whether a line was logged.
        EXPECT_EQ(outcome, c.outcome == kAnswered ? kImportHandled : kImportNotHandled);
        EXPECT_EQ(context.gpr[kRegV0], c.v0);
        EXPECT_EQ(host.logLines().size(), lines + (c.outcome == kReported ? 1 : 0));
    }

    // A number an emulation that falls through does not know reaches a module's export.
    writeExportTable(emulator.memory(), 0x4000, "intrman", 0x0102, std::vector<uint32_t>(12, 0x6000));
    ASSERT_TRUE(emulator.exports().registerLibrary(0x4000));
    IopCpuContext context;
    EXPECT_EQ(emulator.dispatchIrxImport({"intrman", 11, 0x0101, true}, context), kImportEnteredExport);
    EXPECT_EQ(context.pc, 0x6000u);
    EXPECT_EQ(emulator.dispatchIrxImport({"intrman", 9, 0x0101, true}, context), kImportHandled)
        << "one it knows stays with the emulation";
}

TEST_F(EmulatedIop, GuestExceptionsHaltTheContextWithAReport) {
    struct Case {
        std::vector<uint32_t> code;
        std::string report;
    };
    const Case cases[] = {
        {{BREAK()}, "[IOP] guest exception Bp (code 9) at pc=0x1000 epc=0x1000; no handler is installed, the context "
                    "is halted"},
        {{BEQ(zero, zero, 4), ADD(t2, a1, a1)},
         "[IOP] guest exception Ov (code 12) at pc=0x1004 in a delay slot epc=0x1000; no handler"},
        {{SW(zero, 2, zero)}, "[IOP] guest exception AdES (code 5) at pc=0x1000 epc=0x1000 badvaddr=0x2;"},
        {{SYSCALL()}, "[IOP] guest exception Sys (code 8)"},
    };
    for (const Case& c : cases) {
        // The instruction count below is compared with the code's length alone, so it has to start
        // from zero for each case.
        emulator.reset();
        uint32_t at = 0x1000;
        for (uint32_t word : c.code) {
            emulator.memory().write32(at, word);
            at += 4;
        }
        emulator.memory().write32(0x80, ORI(v0, zero, 0xBAD));  // what the vector would run into
        // 0x7FFFFFFF goes into a1, and adding it to itself in the second case overflows a signed
        // word.
        uint32_t result = emulator.runGuestCall(0x1000, 0, 0x7FFFFFFF, 0, 0, 0, 1000);
        // Running on into the vector would have returned 0xBAD.
        EXPECT_EQ(result, 0u) << c.report;
        EXPECT_EQ(host.countLogLines(c.report), 1u) << c.report;
        EXPECT_EQ(emulator.instructions(), c.code.size()) << "nothing ran after the fault";
    }
    for (const auto& line : host.logLines()) EXPECT_EQ(line.level, kIopLogError);
}

TEST_F(EmulatedIop, GuestCallsHaveTheirStackReturnAddressAndBudget) {
    program(0x1000, {JR(ra), ADDU(v0, sp, zero)});
    // The ADDU in the delay slot still runs before the return, which is how these one-line
    // programs hand back a register.
    EXPECT_EQ(emulator.runGuestCall(0x1000, 0, 0, 0, 0, 0, 100), 0x1FFEE0u);
    program(0x1000, {JR(ra), ADDU(v0, ra, zero)});
    EXPECT_EQ(emulator.callGuestFunction(0x1000, 0, 0, 0, 0, 0), kIopGuestCallReturnAddress);
    // The last two arguments of the call are a3 and gp, here 40 and 2.
    program(0x1000, {JR(ra), ADDU(v0, a3, gp)});
    EXPECT_EQ(emulator.callGuestFunction(0x1000, 1, 2, 3, 40, 2), 42u);

    // The offset counts from the delay slot, so -1 makes the branch jump to itself forever. Only
    // the budget ends the call, and v0 still holds the 7 set before the loop.
    program(0x1000, {ORI(v0, zero, 7), BEQ(zero, zero, -1), NOP});
    uint64_t before = emulator.instructions();
    EXPECT_EQ(emulator.callGuestFunctionBudgeted(0x1000, 0, 0, 0, 0, 0, 1000), 7u);
    EXPECT_EQ(emulator.instructions() - before, 1000u);
    // A call cut off by its budget must not leave its context behind as the current one.
    EXPECT_EQ(emulator.currentContext(), nullptr);

    program(0x1000, {LUI(t0, 0x30), JR(t0), NOP});
    emulator.runGuestCall(0x1000, 0, 0, 0, 0, 0, 100);
    EXPECT_EQ(host.countLogLines("[IOP] execution outside RAM pc=0x300000"), 1u);
    // Counting all lines also shows that running out of budget was not logged.
    EXPECT_EQ(host.logLines().size(), 1u);
}

}  // namespace
}  // namespace kiln::iop::detail::testing
