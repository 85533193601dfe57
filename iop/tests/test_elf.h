// Small ELF images for loader tests: a builder for hand-made images and a
// reader for the build's reference links, plus access to the IRX fixtures.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kiln::iop::detail::testing {

// Builds small little-endian ELF images in memory and reads the loadable segments back out of
// finished ones. A test fills a TestElf with segments and sections, whose bytes wordBytes and
// relocationBytes can make, and build lays out the header, program headers, data and section
// headers in a single byte vector. loadSegmentsOf goes the other way and returns what memory
// should hold once an image is loaded. readFixture supplies images from the folder that
// fixturePath names.
inline std::vector<uint8_t> wordBytes(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return bytes;
}

struct TestRelocation {
    uint32_t offset;
    uint32_t type;
    uint32_t symbol = 0;
};

// Packs an entry into eight bytes: the offset, then an info word with the type in the low eight
// bits and the symbol above them. Symbol 3 with type 4 becomes 0x304. A type above 255 would run
// into the symbol.
inline std::vector<uint8_t> relocationBytes(std::initializer_list<TestRelocation> entries) {
    std::vector<uint8_t> bytes;
    for (const TestRelocation& r : entries) {
        auto more = wordBytes({r.offset, (r.symbol << 8) | r.type});
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
}

struct TestSegment {
    uint32_t type = 1;
    uint32_t vaddr = 0;
    std::vector<uint8_t> data;
    uint32_t memsz = 0;  // 0: the data's size
};

struct TestSection {
    std::string name;
    uint32_t type = 1;
    uint32_t flags = 0;
    uint32_t addr = 0;
    std::vector<uint8_t> data;
    uint32_t size = 0;  // NOBITS size; otherwise the data's size
    uint32_t link = 0;
    uint32_t info = 0;
    uint32_t addralign = 4;
    uint32_t entsize = 0;
};

class TestElf {
public:
    uint16_t type = 0xFF80;
    uint16_t machine = 8;
    uint8_t elfClass = 1;
    uint32_t entry = 0;
    std::vector<TestSegment> segments;
    std::vector<TestSection> sections;  // section 0 (null) is added by build

    // Leaves the object unchanged, so a test can alter one field and build again.
    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out(52, 0);
        const uint8_t ident[8] = {0x7F, 'E', 'L', 'F', elfClass, 1, 1, 0};
        std::memcpy(out.data(), ident, sizeof ident);
        put16(out, 16, type);
        put16(out, 18, machine);
        put32(out, 20, 1);
        put32(out, 24, entry);
        put16(out, 40, 52);
        put16(out, 42, 32);
        put16(out, 46, 40);
        size_t programHeaders = out.size();
        // Room for the program headers is made before any data is appended, so the table starts at
        // byte 52. With two segments the first data lands at 52 + 64 = 116.
        out.resize(out.size() + 32 * segments.size(), 0);
        for (size_t i = 0; i < segments.size(); ++i) {
            const TestSegment& s = segments[i];
            uint32_t offset = append(out, s.data);
            size_t at = programHeaders + 32 * i;
            uint32_t fields[8] = {s.type, offset, s.vaddr, s.vaddr, static_cast<uint32_t>(s.data.size()),
                                  s.memsz ? s.memsz : static_cast<uint32_t>(s.data.size()), 7, 4};
            for (int f = 0; f < 8; ++f) put32(out, at + 4 * f, fields[f]);
        }
        std::vector<uint32_t> offsets;
        for (const TestSection& s : sections) offsets.push_back(append(out, s.data));
        while (out.size() % 4) out.push_back(0);
        uint32_t sectionHeaders = static_cast<uint32_t>(out.size());
        out.resize(out.size() + 40 * (sections.size() + 1), 0);
        for (size_t i = 0; i < sections.size(); ++i) {
            const TestSection& s = sections[i];
            // A section of type 8 takes no bytes in the file, so its size has to come from the
            // field.
            uint32_t size = s.type == 8 ? s.size : static_cast<uint32_t>(s.data.size());
            uint32_t fields[10] = {0, s.type, s.flags, s.addr, offsets[i], size, s.link, s.info, s.addralign, s.entsize};
            // The i + 1 leaves header 0 all zero as the null section. A link or info value that
            // refers to sections[0] must therefore be 1.
            for (int f = 0; f < 10; ++f) put32(out, sectionHeaders + 40 * (i + 1) + 4 * f, fields[f]);
        }
        put32(out, 28, segments.empty() ? 0 : 52);
        put16(out, 44, static_cast<uint16_t>(segments.size()));
        put32(out, 32, sectionHeaders);
        put16(out, 48, static_cast<uint16_t>(sections.size() + 1));
        return out;
    }

private:
    // Pads to a multiple of four and returns where the data starts; empty data still gets an
    // aligned offset. The vector may move as it grows, so build addresses its headers by index.
    static uint32_t append(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
        while (out.size() % 4) out.push_back(0);
        uint32_t offset = static_cast<uint32_t>(out.size());
        out.insert(out.end(), data.begin(), data.end());
        return offset;
    }
    static void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    static void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// The loadable segments of a linked executable, for comparison with IOP RAM.
struct LoadedSegment {
    uint32_t vaddr;
    std::vector<uint8_t> bytes;  // file bytes, then zeros up to the memory size
};

inline std::vector<LoadedSegment> loadSegmentsOf(const std::vector<uint8_t>& elf) {
    auto word = [&elf](size_t at) {
        // The top byte is widened to unsigned first, because shifting a byte of 0x80 or more by 24
        // as an int would reach the sign bit.
        return elf[at] | (elf[at + 1] << 8) | (elf[at + 2] << 16) | (uint32_t{elf[at + 3]} << 24);
    };
    auto half = [&elf](size_t at) { return static_cast<uint32_t>(elf[at] | (elf[at + 1] << 8)); };
    std::vector<LoadedSegment> segments;
    if (elf.size() < 52) return segments;
    uint32_t phoff = word(28), phentsize = half(42), phnum = half(44);
    for (uint32_t i = 0; i < phnum; ++i) {
        size_t p = phoff + size_t{i} * phentsize;
        // Skips headers that run past the image, entries other than type 1, and segments that take
        // no memory.
        if (p + 32 > elf.size() || word(p) != 1 || word(p + 20) == 0) continue;
        uint32_t offset = word(p + 4), filesz = word(p + 16), memsz = word(p + 20);
        // The sum is made in size_t so that a large offset does not wrap around in 32 bits and
        // pass the check.
        if (size_t{offset} + filesz > elf.size()) continue;
        LoadedSegment segment{word(p + 8), std::vector<uint8_t>(memsz, 0)};
        std::memcpy(segment.bytes.data(), elf.data() + offset, filesz);
        segments.push_back(std::move(segment));
    }
    return segments;
}

// KILN_IRX_FIXTURE_DIR must be defined for every source that includes this header, even one that
// never asks for a fixture.
inline std::string fixturePath(const std::string& name) { return std::string(KILN_IRX_FIXTURE_DIR) + "/" + name; }

// The bytes of a fixture the build made; none when it is missing, which the
// caller reports as a failure.
inline std::optional<std::vector<uint8_t>> readFixture(const std::string& name) {
    std::ifstream in(fixturePath(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace kiln::iop::detail::testing
