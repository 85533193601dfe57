// irxpack on the linker's own output: what the packed module holds, what the
// packer refuses (faults put into a real link), and the command's answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "host_folder.h"
#include "irx_packer.h"
#include "test_elf.h"

namespace kiln::iop::detail::testing {
namespace {

using kiln::iop::testing::HostFolder;

// One decoded section header. The fields follow the order of the 40-byte ELF32 header; the
// alignment word at offset 32 is left out, so entsize comes from offset 36.
struct Section {
    std::string name;
    uint32_t type, flags, addr, offset, size, link, info, entsize;
};

// Reads little-endian through at(), so an offset past the end throws and fails the test instead of
// reading stray memory. The top byte is widened first because shifting it by 24 as an int could
// reach the sign bit.
uint32_t word(const std::vector<uint8_t>& b, size_t at) {
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (uint32_t{b.at(at + 3)} << 24);
}
uint16_t half(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
// Overwrites four bytes in place, little-endian; the vector never grows, and an offset past the
// end throws.
void putWord(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// Works on the linker's output and on the packed module alike. It takes the table offset, the
// header count and the index of the name table from the ELF header at 32, 48 and 50.
std::vector<Section> sectionsOf(const std::vector<uint8_t>& elf) {
    std::vector<Section> sections;
    uint32_t offset = word(elf, 32);
    uint16_t count = half(elf, 48);
    uint16_t names = half(elf, 50);
    for (uint16_t i = 0; i < count; ++i) {
        size_t at = offset + size_t{i} * 40;
        sections.push_back({"", word(elf, at + 4), word(elf, at + 8), word(elf, at + 12), word(elf, at + 16),
                            word(elf, at + 20), word(elf, at + 24), word(elf, at + 28), word(elf, at + 36)});
    }
    // Names need a second pass: the string table's own offset is known only once its header has
    // been read. Each name must end in a NUL inside the file, since it is read through a plain
    // pointer.
    uint32_t table = sections.at(names).offset;
    for (size_t i = 0; i < count; ++i) {
        size_t at = offset + i * 40;
        sections[i].name = reinterpret_cast<const char*>(elf.data() + table + word(elf, at));
    }
    return sections;
}

// The first match wins, and the caller gets a copy, so it stays valid after the list is gone.
std::optional<Section> named(const std::vector<Section>& sections, const std::string& name) {
    for (const Section& s : sections) {
        if (s.name == name) return s;
    }
    return std::nullopt;
}

// A missing fixture records a failure but still returns an empty vector, so callers assert that it
// is not empty before they read headers from it.
std::vector<uint8_t> linked(const char* module) {
    auto elf = readFixture(std::string(module) + ".elf");
    EXPECT_TRUE(elf.has_value()) << "missing fixture " << module << ".elf";
    return elf.value_or(std::vector<uint8_t>{});
}

TEST(Irxpack, PacksALinkedModuleIntoAnIopRelocatableModule) {
    for (const char* module : {"hello", "threads", "provider"}) {
        SCOPED_TRACE(module);
        std::vector<uint8_t> input = linked(module);
        ASSERT_FALSE(input.empty());
        kiln::irxpack::PackResult packed = kiln::irxpack::packIrx(input);
        ASSERT_TRUE(packed.ok) << packed.error;
        const std::vector<uint8_t>& out = packed.module;
        // Offset 16 is the ELF type, 18 the machine (8 is MIPS), 24 the entry point and 44 the
        // number of program headers.
        EXPECT_EQ(half(out, 16), 0xFF80) << "an IOP relocatable module";
        EXPECT_EQ(half(out, 18), 8);
        EXPECT_EQ(word(out, 24), word(input, 24)) << "the entry as linked";
        ASSERT_EQ(half(out, 44), 2);

        auto in = sectionsOf(input);
        auto iopmod = named(in, ".iopmod");
        ASSERT_TRUE(iopmod.has_value());
        // Program headers are 32 bytes: type, file offset, virtual address, physical address, file
        // size and memory size are the first six words. The module information must come first,
        // the loadable segment second.
        size_t info = word(out, 28);
        EXPECT_EQ(word(out, info), 0x70000080u);
        uint32_t infoOffset = word(out, info + 4);
        EXPECT_EQ(word(out, info + 16), iopmod->size);
        EXPECT_EQ(std::memcmp(out.data() + infoOffset, input.data() + iopmod->offset, iopmod->size), 0)
            << "the module information as it stands";

        size_t load = info + 32;
        EXPECT_EQ(word(out, load), 1u);
        EXPECT_EQ(word(out, load + 8), 0u) << "linked at 0";
        uint32_t imageOffset = word(out, load + 4);
        uint32_t fileSize = word(out, load + 16);
        uint32_t memorySize = word(out, load + 20);
        // The segment's memory must reach exactly the end of the highest non-empty allocated
        // section (flag 2). Type 8 sections occupy memory but have no file bytes, so they count
        // towards the end and are skipped in the comparison.
        uint32_t allocatedEnd = 0;
        for (const Section& s : in) {
            if ((s.flags & 2) == 0 || s.size == 0) continue;
            allocatedEnd = std::max(allocatedEnd, s.addr + s.size);
            if (s.type == 8) continue;
            // With the module linked at 0, a section's address is also its offset in the packed
            // image.
            EXPECT_EQ(std::memcmp(out.data() + imageOffset + s.addr, input.data() + s.offset, s.size), 0) << s.name;
        }
        EXPECT_EQ(memorySize, allocatedEnd);
        EXPECT_LE(fileSize, memorySize);

        // Relocations: every kept one names symbol 0 and is of a type the loader applies.
        auto outSections = sectionsOf(out);
        size_t kept = 0;
        for (const Section& s : outSections) {
            if (s.type != 9) continue;
            EXPECT_EQ(outSections.at(s.link).type, 2u) << s.name;
            // An entry is 8 bytes: the place, then a word with the symbol in the upper 24 bits and
            // the type in the low 8.
            for (uint32_t at = 0; at < s.size; at += 8) {
                uint32_t entry = word(out, s.offset + at + 4);
                EXPECT_EQ(entry >> 8, 0u);
                uint32_t type = entry & 0xFF;
                EXPECT_TRUE(type == 2 || type == 4 || type == 5 || type == 6) << type;
                ++kept;
            }
        }
        auto relText = named(in, ".rel.text");
        ASSERT_TRUE(relText.has_value());
        EXPECT_GT(kept, 0u);
        // An upper bound only, because the packer may drop entries: the input holds one per 8
        // bytes of .rel.text and, if present, .rel.data.
        EXPECT_LE(kept, relText->size / 8 + (named(in, ".rel.data") ? named(in, ".rel.data")->size / 8 : 0));
        auto symtab = named(outSections, ".symtab");
        ASSERT_TRUE(symtab.has_value());
        EXPECT_EQ(symtab->size, 16u) << "symbol 0 alone";
    }
}

TEST(Irxpack, RefusesWhatItCannotPack) {
    const std::vector<uint8_t> good = linked("hello");
    ASSERT_FALSE(good.empty());
    auto sections = sectionsOf(good);
    auto relText = named(sections, ".rel.text").value();
    auto names = sections.at(half(good, 50));
    // File offset of the section's name in the string table. 0 can mean "not found" because the
    // ELF header occupies the start of the file.
    size_t iopmodName = 0;
    for (size_t i = 0; i + 7 <= names.size; ++i) {
        if (std::memcmp(good.data() + names.offset + i, ".iopmod", 7) == 0) {
            iopmodName = names.offset + i;
            break;
        }
    }
    ASSERT_NE(iopmodName, 0u);

    // The fault edits a fresh copy of a good link, and error is the beginning of the message
    // expected for it.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> fault;
        const char* error;
    };
    // Offsets found in the good file are captured by value. Changing byte 6 of the name turns
    // .iopmod into .iopmox, so the lookup by name fails; the RELA case rewrites the type word of
    // section header 2 to 4.
    const Case cases[] = {
        {"a short file", [](auto& b) { b.resize(40); }, "not a 32-bit little-endian MIPS ELF file"},
        {"another machine", [](auto& b) { b[18] = 3; }, "not a 32-bit little-endian MIPS ELF file"},
        {"big-endian", [](auto& b) { b[5] = 2; }, "not a 32-bit little-endian MIPS ELF file"},
        {"a relocatable object", [](auto& b) { b[16] = 1; }, "expected an executable linked at 0 (ELF type 2)"},
        {"no module information", [=](auto& b) { b[iopmodName + 6] = 'x'; }, "no .iopmod section"},
        {"an unsupported relocation",
         [=](auto& b) { b[relText.offset + 4] = 7; },
         "unsupported relocation type 7 at 0x"},
        {"section headers past the end", [](auto& b) { putWord(b, 32, static_cast<uint32_t>(b.size())); },
         "the file ends inside a header or section"},
        {"RELA relocations", [=](auto& b) { putWord(b, word(b, 32) + 40 * 2 + 4, 4); },
         "RELA relocations are not expected in a MIPS o32 module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> input = good;
        c.fault(input);
        kiln::irxpack::PackResult packed = kiln::irxpack::packIrx(input);
        EXPECT_FALSE(packed.ok);
        // rfind from position 0 is a prefix test, needed because some messages go on with details
        // such as the address of the relocation.
        EXPECT_EQ(packed.error.rfind(c.error, 0), 0u) << packed.error;
        EXPECT_TRUE(packed.module.empty());
    }
}

TEST(Irxpack, TheCommandWritesTheModuleOrSaysWhyNot) {
    HostFolder folder;
    auto run = [](const std::string& arguments) {
        // Standard error joins the pipe, and the exit status is echoed as text so that one string
        // carries both. Arguments reach the shell as given, so callers quote paths themselves.
        std::string command = std::string(KILN_IRXPACK) + " " + arguments + " 2>&1; echo exit=$?";
        std::string text;
        std::FILE* pipe = popen(command.c_str(), "r");
        char buffer[512];
        size_t n;
        while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        // If the pipe cannot be opened the text stays empty, and the searches for an exit status
        // below then fail.
        if (pipe != nullptr) pclose(pipe);
        return text;
    };
    std::string output = (folder.path() / "hello.irx").string();
    EXPECT_NE(run(fixturePath("hello.elf") + " '" + output + "'").find("exit=0"), std::string::npos);
    auto written = readFixture("hello.irx");
    std::ifstream in(output, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(bytes, *written) << "the same bytes as the build's own";

    std::string usage = run("");
    EXPECT_NE(usage.find("usage: irxpack INPUT.elf OUTPUT.irx"), std::string::npos) << usage;
    EXPECT_NE(usage.find("exit=2"), std::string::npos);
    // A packed module has type 0xFF80 instead of 2, so packing it again is refused. The refusal
    // must also leave no output file behind.
    std::string refused = run(fixturePath("hello.irx") + " '" + (folder.path() / "again.irx").string() + "'");
    EXPECT_NE(refused.find("expected an executable linked at 0"), std::string::npos) << refused;
    EXPECT_NE(refused.find("exit=1"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "again.irx"));
    std::string missing = run("'" + (folder.path() / "nothing.elf").string() + "' out.irx");
    EXPECT_NE(missing.find("cannot open"), std::string::npos) << missing;
    EXPECT_NE(missing.find("exit=1"), std::string::npos);
}

}  // namespace
}  // namespace kiln::iop::detail::testing
