/*
 * Turns a linked MIPS ELF executable into an IOP module, from one byte vector to another. packIrx
 * runs a Packer, which checks the header, reads the section table, picks the allocated sections as
 * the image, converts their relocations and writes a new file. Each step uses fields the earlier
 * ones filled and adds to them, so the order in pack is fixed and a Packer serves one run. Input
 * goes through a bounds-checked Reader and output grows in a Writer. A step that finds bad input
 * throws Failure, which packIrx turns into an error text.
 */
#include "irx_packer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

namespace kiln::irxpack {
namespace {

constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtStrtab = 3;
constexpr uint32_t kShtRela = 4;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShtRel = 9;
constexpr uint32_t kShtIopMod = 0x70000080;
constexpr uint32_t kShfAlloc = 2;
constexpr uint32_t kShfInfoLink = 0x40;
constexpr uint16_t kShnAbsolute = 0xFFF1;

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtIopModuleInfo = 0x70000080;
constexpr uint16_t kIopRelocatable = 0xFF80;

constexpr uint32_t kRelocNone = 0;
constexpr uint32_t kReloc32 = 2;
constexpr uint32_t kReloc26 = 4;
constexpr uint32_t kRelocHi16 = 5;
constexpr uint32_t kRelocLo16 = 6;
constexpr uint32_t kRelocPc16 = 10;

// The ten numbers stand in the order of an ELF32 section header, and both readSections and write
// fill them by position, so they must not be reordered. title is resolved later from the name
// table and is not written out.
struct Section {
    uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
    std::string title;
};

// The symbol is left out because every entry in the output names symbol 0.
struct Relocation {
    uint32_t offset;
    uint32_t type;
};

// Not derived from std::exception, so only a handler for Failure itself, or a catch-all, stops it.
class Failure {
public:
    explicit Failure(std::string text) : text(std::move(text)) {}
    std::string text;
};

// Reads little-endian values and throws Failure when a read would pass the end. It keeps a
// reference, so the byte vector must outlive it.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    bool contains(uint64_t offset, uint64_t length) const {
        // The offset is tested first so that the subtraction cannot wrap. With 100 bytes, offset
        // 90 and length 20 fail because only 10 remain; adding the two instead could overflow for
        // huge values.
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    uint16_t half(uint64_t offset) const {
        need(offset, 2);
        return static_cast<uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
    }
    uint32_t word(uint64_t offset) const {
        need(offset, 4);
        // The top byte is widened before the shift, as an int shifted by 24 could reach the sign
        // bit.
        return bytes_[offset] | (bytes_[offset + 1] << 8) | (bytes_[offset + 2] << 16) |
               (uint32_t{bytes_[offset + 3]} << 24);
    }
    const uint8_t* data(uint64_t offset, uint64_t length) const {
        need(offset, length);
        return bytes_.data() + offset;
    }

private:
    void need(uint64_t offset, uint64_t length) const {
        if (!contains(offset, length)) throw Failure("the file ends inside a header or section");
    }
    const std::vector<uint8_t>& bytes_;
};

// Only appends, so size() is the file offset of whatever is written next; write notes it before
// each part.
class Writer {
public:
    size_t size() const { return bytes_.size(); }
    // Pads with zeros up to the next multiple: size 116 with multiple 16 becomes (116 + 15) / 16 *
    // 16 = 128, and a size already on a multiple stays.
    void align(size_t multiple) { bytes_.resize((bytes_.size() + multiple - 1) / multiple * multiple, 0); }
    void half(uint16_t v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void word(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void bytes(const uint8_t* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
    void zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

class Packer {
public:
    explicit Packer(const std::vector<uint8_t>& elf) : in_(elf) {}

    // A REL section's info field is the index of the section it patches. Relocations for sections
    // outside the image, such as debug data, are dropped, but a RELA section stops the run
    // whatever it applies to.
    std::vector<uint8_t> pack() {
        readHeader();
        readSections();
        collectImage();
        for (const Section& s : sections_) {
            if (s.type == kShtRela) throw Failure("RELA relocations are not expected in a MIPS o32 module");
            if (s.type == kShtRel && s.info < sections_.size() && isImage(sections_[s.info])) convertRelocations(s);
        }
        return write();
    }

private:
    // Zero-fill sections such as .bss count too, since they take up memory though no file bytes.
    static bool isImage(const Section& s) { return (s.flags & kShfAlloc) != 0 && s.size != 0; }

    void readHeader() {
        // The length test comes first, so the reads after it stay inside the 52-byte header. The
        // rest checks the magic number, the 32-bit class, little-endian order and machine 8, MIPS.
        if (!in_.contains(0, 52) || in_.word(0) != 0x464C457F || in_.data(4, 1)[0] != 1 || in_.data(5, 1)[0] != 1 ||
            in_.half(18) != 8) {
            throw Failure("not a 32-bit little-endian MIPS ELF file");
        }
        if (in_.half(16) != 2) throw Failure("expected an executable linked at 0 (ELF type 2)");
        entry_ = in_.word(24);
        flags_ = in_.word(36);
    }

    // Needs two passes, because the name table is itself one of the sections and its place is
    // known only once all headers are read.
    void readSections() {
        uint64_t offset = in_.word(32);
        uint64_t entrySize = in_.half(46), count = in_.half(48), names = in_.half(50);
        if (count == 0 || entrySize < 40) throw Failure("no section headers");
        for (uint64_t i = 0; i < count; ++i) {
            // Steps by the file's own entry size, which may exceed the 40 bytes used. In 64 bits
            // the sum cannot wrap, so a bad offset ends in the Reader's Failure.
            uint64_t at = offset + i * entrySize;
            sections_.push_back({in_.word(at), in_.word(at + 4), in_.word(at + 8), in_.word(at + 12),
                                 in_.word(at + 16), in_.word(at + 20), in_.word(at + 24), in_.word(at + 28),
                                 in_.word(at + 32), in_.word(at + 36), {}});
        }
        if (names >= sections_.size()) throw Failure("no section name table");
        const Section& table = sections_[names];
        for (Section& s : sections_) {
            if (s.name >= table.size) throw Failure("a section name lies outside the name table");
            const char* text = reinterpret_cast<const char*>(in_.data(table.offset, table.size)) + s.name;
            // The length limit stops a last name without a terminator at the end of the table.
            s.title.assign(text, strnlen(text, table.size - s.name));
        }
    }

    // Finds the image and its two sizes. With .text at 0 of size 0x100 and .bss at 0x100 of size
    // 0x40, fileSize_ is 0x100 and memorySize_ 0x140; the difference is what the loader has to
    // clear.
    void collectImage() {
        for (size_t i = 0; i < sections_.size(); ++i) {
            const Section& s = sections_[i];
            // Tested before the image check, so .iopmod is found even when it is not allocated.
            if (s.title == ".iopmod") iopmod_ = i;
            if (!isImage(s)) continue;
            image_.push_back(i);
            memorySize_ = std::max<uint64_t>(memorySize_, uint64_t{s.addr} + s.size);
            if (s.type != kShtNobits) fileSize_ = std::max<uint64_t>(fileSize_, uint64_t{s.addr} + s.size);
        }
        if (!iopmod_) throw Failure("no .iopmod section");
        if (image_.empty()) throw Failure("nothing to load");
        // write uses section addresses directly as offsets into the image, which works only when
        // the image starts at 0.
        uint32_t lowest = UINT32_MAX;
        for (size_t i : image_) lowest = std::min(lowest, sections_[i].addr);
        if (lowest != 0) throw Failure("the module must be linked at address 0");
        // The 2 MB limit also bounds the image buffer that write allocates, as fileSize_ is never
        // above memorySize_.
        if (memorySize_ > 0x200000) throw Failure("the module does not fit IOP RAM");
        // data is called for its range check: it throws when the section runs past the end of the
        // file.
        if (in_.data(sections_[*iopmod_].offset, sections_[*iopmod_].size) == nullptr ||
            sections_[*iopmod_].size < 12) {
            throw Failure(".iopmod is too short");
        }
    }

    struct Symbol {
        uint16_t sectionIndex;
    };

    // Finds the symbol table through the link field and reads the section index at byte 14 of the
    // entry. For index 3 with 16-byte entries that is 3 * 16 + 14 = 62 bytes into the table.
    Symbol symbolOf(const Section& relocations, uint32_t index) const {
        if (relocations.link >= sections_.size()) throw Failure("relocations without a symbol table");
        const Section& table = sections_[relocations.link];
        if (table.type != kShtSymtab || table.entsize < 16) throw Failure("relocations without a symbol table");
        if (index >= table.size / table.entsize) throw Failure("a relocation names a symbol beyond the table");
        return {in_.half(table.offset + uint64_t{index} * table.entsize + 14)};
    }

    // Every kept relocation marks a word that holds an address linked at 0;
    // the loader adds the module's base to it. Absolute symbols and
    // PC-relative fields stay as they are.
    void convertRelocations(const Section& section) {
        // The minimum of 8 keeps an entry size of 0 from looping forever.
        uint64_t entrySize = std::max<uint64_t>(section.entsize, 8);
        // This creates the map entry even if no relocation is kept, so users of relocations_ have
        // to skip empty lists.
        std::vector<Relocation>& out = relocations_[section.info];
        std::vector<uint32_t> pendingHi16;  // symbols of HI16 entries awaiting their LO16
        for (uint64_t at = 0; at + entrySize <= section.size; at += entrySize) {
            uint32_t offset = in_.word(section.offset + at);
            uint32_t info = in_.word(section.offset + at + 4);
            // The low byte is the type and the rest the symbol: 0xC05 is a HI16 against symbol 12.
            uint32_t type = info & 0xFF;
            uint32_t symbol = info >> 8;
            if (type == kRelocNone || type == kRelocPc16) continue;
            if (type != kReloc32 && type != kReloc26 && type != kRelocHi16 && type != kRelocLo16) {
                throw Failure("unsupported relocation type " + std::to_string(type) + " at 0x" + hex(offset));
            }
            Symbol target = symbolOf(section, symbol);
            // Comes before the pairing below, so a HI16 and LO16 against an absolute symbol both
            // drop out and leave nothing pending.
            if (target.sectionIndex == kShnAbsolute) continue;
            // Section index 0 means undefined. Symbol 0 always has it and stands for no symbol, so
            // it is let through.
            if (target.sectionIndex == 0 && symbol != 0) {
                throw Failure("undefined symbol referenced at 0x" + hex(offset));
            }
            // Several HI16 may share one LO16: HI16 a, HI16 a, LO16 a passes, while HI16 a, HI16
            // b, LO16 b fails on a.
            if (type == kRelocHi16) pendingHi16.push_back(symbol);
            if (type == kRelocLo16) {
                // With every entry naming symbol 0 the loader pairs each HI16
                // with the next LO16, so the pair must already belong together.
                for (uint32_t pending : pendingHi16) {
                    if (pending != symbol) throw Failure("a HI16 at 0x" + hex(offset) + " has no LO16 of its own");
                }
                pendingHi16.clear();
            }
            out.push_back({offset, type});
        }
        if (!pendingHi16.empty()) throw Failure("a HI16 relocation has no LO16 in " + section.title);
    }

    static std::string hex(uint32_t v) {
        char text[12];
        std::snprintf(text, sizeof text, "%x", v);
        return text;
    }

    // Lays the file out as ELF header, two program headers, .iopmod, image, relocations, symbol
    // table, names and section headers. The leading headers are reserved as zeros and filled in
    // last, when the offsets they hold are known.
    std::vector<uint8_t> write() {
        Writer out;
        out.zeros(52);
        size_t programHeaders = out.size();
        out.zeros(2 * 32);

        out.align(4);
        const Section& modinfo = sections_[*iopmod_];
        size_t iopmodOffset = out.size();
        out.bytes(in_.data(modinfo.offset, modinfo.size), modinfo.size);

        out.align(16);
        size_t imageOffset = out.size();
        // Indexed by address, so gaps between sections stay zero.
        std::vector<uint8_t> image(static_cast<size_t>(fileSize_), 0);
        for (size_t i : image_) {
            const Section& s = sections_[i];
            if (s.type != kShtNobits) std::memcpy(image.data() + s.addr, in_.data(s.offset, s.size), s.size);
        }
        out.bytes(image.data(), image.size());

        // Section table: null, .iopmod, the image's sections, their
        // relocations, the symbol table (symbol 0 alone) and the names.
        std::string names(1, '\0');
        // Appends a name and returns its offset: the first, ".iopmod", gets 1 and the next 9. It
        // must not be called once names has been copied to the output.
        auto nameOf = [&names](const std::string& title) {
            uint32_t at = static_cast<uint32_t>(names.size());
            names += title;
            names += '\0';
            return at;
        };
        std::vector<Section> table;
        table.push_back({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}});
        table.push_back({nameOf(".iopmod"), kShtIopMod, 0, 0, static_cast<uint32_t>(iopmodOffset), modinfo.size, 0, 0,
                         4, 0, {}});
        // Maps input section numbers to output ones, which the relocation headers need for their
        // info field.
        std::map<size_t, uint32_t> outputIndex;
        for (size_t i : image_) {
            const Section& s = sections_[i];
            outputIndex[i] = static_cast<uint32_t>(table.size());
            // A zero-fill section has no bytes, so its offset is set to the end of the image.
            uint32_t offset = static_cast<uint32_t>(imageOffset + (s.type == kShtNobits ? fileSize_ : s.addr));
            table.push_back({nameOf(s.title), s.type == kShtNobits ? kShtNobits : kShtProgbits, s.flags, s.addr, offset,
                             s.size, 0, 0, s.addralign, s.entsize, {}});
        }
        // Worked out ahead because relocation headers link to the symbol table before it is added.
        // With three image sections and one relocation section, the table holds 5 entries here and
        // the symbol table becomes number 6. The count must skip the same empty lists as the loop
        // below.
        uint32_t symtabIndex = static_cast<uint32_t>(table.size() + relocationSectionCount());
        for (const auto& [target, entries] : relocations_) {
            if (entries.empty()) continue;
            out.align(4);
            uint32_t offset = static_cast<uint32_t>(out.size());
            for (const Relocation& r : entries) {
                out.word(r.offset);
                out.word(r.type);  // symbol 0
            }
            table.push_back({nameOf(".rel" + sections_[target].title), kShtRel, kShfInfoLink, 0, offset,
                             static_cast<uint32_t>(entries.size() * 8), symtabIndex, outputIndex.at(target), 4, 8,
                             {}});
        }
        out.align(4);
        uint32_t symtabOffset = static_cast<uint32_t>(out.size());
        out.zeros(16);
        uint32_t namesIndex = symtabIndex + 1;
        // The info value 1 is the index after the last local symbol, here the null symbol alone.
        table.push_back({nameOf(".symtab"), kShtSymtab, 0, 0, symtabOffset, 16, namesIndex, 1, 4, 16, {}});
        // Registered before the bytes are copied, so that the table contains its own name.
        uint32_t namesName = nameOf(".shstrtab");
        uint32_t namesOffset = static_cast<uint32_t>(out.size());
        out.bytes(reinterpret_cast<const uint8_t*>(names.data()), names.size());
        table.push_back({namesName, kShtStrtab, 0, 0, namesOffset, static_cast<uint32_t>(names.size()), 0, 0, 1, 0,
                         {}});

        out.align(4);
        uint32_t sectionHeaders = static_cast<uint32_t>(out.size());
        for (const Section& s : table) {
            for (uint32_t v : {s.name, s.type, s.flags, s.addr, s.offset, s.size, s.link, s.info, s.addralign,
                               s.entsize}) {
                out.word(v);
            }
        }

        std::vector<uint8_t> bytes = out.take();
        writeElfHeader(bytes, sectionHeaders, static_cast<uint16_t>(table.size()), static_cast<uint16_t>(namesIndex));
        writeProgramHeader(bytes, programHeaders, {kPtIopModuleInfo, static_cast<uint32_t>(iopmodOffset), 0, 0,
                                                   modinfo.size, 0, 4, 4});
        // Flags 7 are read, write and execute, and the alignment of 16 matches the padding put
        // before the image.
        writeProgramHeader(bytes, programHeaders + 32, {kPtLoad, static_cast<uint32_t>(imageOffset), 0, 0,
                                                        static_cast<uint32_t>(fileSize_),
                                                        static_cast<uint32_t>(memorySize_), 7, 16});
        return bytes;
    }

    size_t relocationSectionCount() const {
        return static_cast<size_t>(std::count_if(relocations_.begin(), relocations_.end(),
                                                 [](const auto& entry) { return !entry.second.empty(); }));
    }

    static void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    static void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }

    // Fills the 52 reserved bytes. Entry point and flags come from the input; the program headers
    // follow directly, hence offset 52.
    void writeElfHeader(std::vector<uint8_t>& b, uint32_t sectionHeaders, uint16_t sectionCount,
                        uint16_t namesIndex) const {
        const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(b.data(), ident, sizeof ident);
        put16(b, 16, kIopRelocatable);
        put16(b, 18, 8);
        put32(b, 20, 1);
        put32(b, 24, entry_);
        put32(b, 28, 52);
        put32(b, 32, sectionHeaders);
        put32(b, 36, flags_);
        put16(b, 40, 52);
        put16(b, 42, 32);
        put16(b, 44, 2);
        put16(b, 46, 40);
        put16(b, 48, sectionCount);
        put16(b, 50, namesIndex);
    }

    // Field order is that of an ELF32 program header, and the callers fill it by position.
    struct ProgramHeader {
        uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
    };

    static void writeProgramHeader(std::vector<uint8_t>& b, size_t at, const ProgramHeader& p) {
        uint32_t fields[8] = {p.type, p.offset, p.vaddr, p.paddr, p.filesz, p.memsz, p.flags, p.align};
        for (int i = 0; i < 8; ++i) put32(b, at + 4 * i, fields[i]);
    }

    Reader in_;
    uint32_t entry_ = 0;
    uint32_t flags_ = 0;
    std::vector<Section> sections_;
    // An index into sections_; write dereferences it unchecked because collectImage throws when it
    // is unset.
    std::optional<size_t> iopmod_;
    std::vector<size_t> image_;
    uint64_t memorySize_ = 0;
    uint64_t fileSize_ = 0;
    // Keyed by input section index, so relocation sections come out in input order.
    std::map<size_t, std::vector<Relocation>> relocations_;
};

}  // namespace

// Catches Failure only; other exceptions, such as a failed allocation, reach the caller. On
// Failure, ok stays false and module stays empty.
PackResult packIrx(const std::vector<uint8_t>& linkedElf) {
    PackResult result;
    try {
        result.module = Packer(linkedElf).pack();
        result.ok = true;
    } catch (const Failure& failure) {
        result.error = failure.text;
    }
    return result;
}

}  // namespace kiln::irxpack
