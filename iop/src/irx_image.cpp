/*
 * Places a MIPS ELF image in IOP memory: it checks the header, picks a base, copies the contents,
 * patches relocations and works out the entry point and gp. ElfFile reads fields from the bytes,
 * and IrxPlacer runs the steps in a fixed order, each leaving results in members for the next. The
 * measured extent decides the base, the base gives the bias added to linked addresses, and loading
 * sections fills in addresses that relocation reads. A relocation that cannot be applied only
 * clears a flag in the layout, while other failures end the work with a status.
 */
#include "kiln/iop/detail/irx_image.h"

#include <algorithm>
#include <optional>

#include "irx_hi16_pairs.h"
#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail {
namespace {

constexpr uint64_t kElfHeaderSize = 52;
constexpr uint16_t kElfRelocatable = 1;
constexpr uint16_t kElfExecutable = 2;
constexpr uint16_t kIopRelocatable = 0xFF80;
constexpr uint16_t kIopRelocatableV2 = 0xFF81;

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtMipsRegInfo = 0x70000000;
constexpr uint32_t kPtIopModuleInfo = 0x70000080;

constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtRela = 4;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShtRel = 9;
constexpr uint32_t kShtMipsRegInfo = 0x70000006;
constexpr uint32_t kShfAlloc = 2;

constexpr uint16_t kShnLoReserve = 0xFF00;
constexpr uint16_t kShnAbsolute = 0xFFF1;

// Works for any nonzero multiple, not just powers of two: 257 rounded to 256 gives 512.
uint64_t roundUp(uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

struct ProgramHeader {
    uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

struct SectionHeader {
    uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};

// A little-endian view of the file. It holds a reference, so the vector must outlive it. The
// readers do no bounds check; callers establish the range first.
class ElfFile {
public:
    explicit ElfFile(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    uint64_t size() const { return bytes_.size(); }
    bool contains(uint64_t offset, uint64_t length) const {
        // Subtracting instead of adding keeps a huge length from wrapping past the check.
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    uint16_t half(uint64_t offset) const { return static_cast<uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8)); }
    uint32_t word(uint64_t offset) const {
        return bytes_[offset] | (bytes_[offset + 1] << 8) | (bytes_[offset + 2] << 16) |
               (uint32_t{bytes_[offset + 3]} << 24);
    }
    const uint8_t* data(uint64_t offset) const { return bytes_.data() + offset; }

private:
    const std::vector<uint8_t>& bytes_;
};

// Serves a single place call: the header lists, the waiting HI16 entries and the layout build up
// in members, and nothing resets them.
class IrxPlacer {
public:
    IrxPlacer(const std::vector<uint8_t>& bytes, IopMemory& memory, uint32_t cursor,
              std::vector<IrxReservedRange>& fixedRanges)
        : file_(bytes), memory_(memory), fixedRanges_(fixedRanges) {
        layout_.arenaCursor = cursor;
    }

    IrxImageLayout place() {
        if (file_.size() < kElfHeaderSize) return fail(kIrxDoesNotFit);
        if (!isMipsElf()) return fail(kIrxNotMipsElf);
        type_ = file_.half(16);
        readProgramHeaders();
        readSectionHeaders();
        measure();
        // choosePlace has already set the status that says why it refused.
        if (!choosePlace()) return layout_;
        bool loaded = segmentsCounted_ ? loadSegments() : loadSections();
        if (!loaded) return fail(kIrxDoesNotFit);
        relocate();
        findEntryAndGp();
        layout_.status = kIrxPlaced;
        return layout_;
    }

private:
    IrxImageLayout fail(uint8_t status) {
        layout_.status = status;
        return layout_;
    }

    // Relies on the size check in place, as it reads header fields directly. Accepts 32-bit
    // little-endian files for machine 8 (MIPS); the first word is 0x7F followed by "ELF", read as
    // little-endian.
    bool isMipsElf() const {
        return file_.word(0) == 0x464C457F && file_.data(4)[0] == 1 && file_.data(5)[0] == 1 && file_.half(18) == 8 &&
               file_.half(40) >= kElfHeaderSize;
    }

    // These two types follow their own relocation rules: offsets count from the load base, and a
    // missing symbol stands for that base.
    bool isIopRelocatable() const { return type_ == kIopRelocatable || type_ == kIopRelocatableV2; }

    // A table that is absent, too narrow or outside the file leaves the list empty, and measure
    // then falls back to sections. Stepping by the file's own entry size lets longer entries
    // through with their extra bytes ignored.
    void readProgramHeaders() {
        uint64_t offset = file_.word(28), entrySize = file_.half(42), count = file_.half(44);
        if (count == 0 || entrySize < 32 || !file_.contains(offset, count * entrySize)) return;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t p = offset + i * entrySize;
            programs_.push_back({file_.word(p), file_.word(p + 4), file_.word(p + 8), file_.word(p + 12),
                                 file_.word(p + 16), file_.word(p + 20), file_.word(p + 24), file_.word(p + 28)});
        }
    }

    // Same rules as for the program headers. With an empty list, no relocation is applied.
    void readSectionHeaders() {
        uint64_t offset = file_.word(32), entrySize = file_.half(46), count = file_.half(48);
        if (count == 0 || entrySize < 40 || !file_.contains(offset, count * entrySize)) return;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t s = offset + i * entrySize;
            sections_.push_back({file_.word(s), file_.word(s + 4), file_.word(s + 8), file_.word(s + 12),
                                 file_.word(s + 16), file_.word(s + 20), file_.word(s + 24), file_.word(s + 28),
                                 file_.word(s + 32), file_.word(s + 36)});
        }
    }

    static bool isAllocated(const SectionHeader& s) { return (s.flags & kShfAlloc) != 0 && s.size != 0; }
    // An alignment of 0 would make roundUp divide by zero; anything below 4 becomes 4.
    static uint32_t sectionAlignment(const SectionHeader& s) { return std::max<uint32_t>(s.addralign, 4); }

    // The extent of the image: its loadable segments, or else its allocated
    // sections. Sections without an address are laid out one after another,
    // so the extent covers that layout too.
    void measure() {
        uint64_t low = UINT64_MAX, high = 0;
        for (const ProgramHeader& p : programs_) {
            if (p.type != kPtLoad || p.memsz == 0) continue;
            segmentsCounted_ = true;
            low = std::min<uint64_t>(low, p.vaddr);
            high = std::max<uint64_t>(high, uint64_t{p.vaddr} + p.memsz);
        }
        if (!segmentsCounted_) {
            bool counted = false;
            for (const SectionHeader& s : sections_) {
                if (!isAllocated(s)) continue;
                counted = true;
                low = std::min<uint64_t>(low, s.addr);
                high = std::max<uint64_t>(high, uint64_t{s.addr} + s.size);
            }
            if (!counted) low = 0;
            uint64_t laidOut = 0;
            for (const SectionHeader& s : sections_) {
                // Repeats the packing loadSections does, counted from 0. Two such sections of 10
                // and 8 bytes, aligned to 4, give 10 and then 12 + 8 = 20.
                if (isAllocated(s) && s.addr == 0) laidOut = roundUp(laidOut, sectionAlignment(s)) + s.size;
            }
            if (laidOut != 0) high = std::max(high, low + laidOut);
        }
        if (low == UINT64_MAX) low = 0;
        low_ = low;
        high_ = high;
        // An image with nothing to load still takes 0x1000 bytes, so the next arena image gets a
        // different base.
        uint64_t span = high > low ? high - low : 0x1000;
        span_ = roundUp(span, 256);
        // The reported span is capped at the largest multiple of 256 that fits in 32 bits; span_
        // keeps the full value for the placement checks.
        layout_.span = static_cast<uint32_t>(std::min<uint64_t>(span_, 0xFFFFFF00u));
    }

    // An executable stays at its linked address if it ends within RAM and starts at 0 or from the
    // arena base up. Everything else moves to the first free place at or after the arena cursor.
    bool choosePlace() {
        bool fixed =
            type_ == kElfExecutable && high_ <= kIopRamSize && (low_ == 0 || low_ >= kIopModuleArenaBase);
        if (fixed) return reserveFixedRange();
        // The search repeats because stepping past one fixed range may land on another; the base
        // grows each time, so it ends. With a span of 0x300, cursor 0x20010 gives base 0x20100; a
        // fixed range from 0x20200 to 0x20480 overlaps that, so the base becomes 0x20500.
        uint64_t base = roundUp(layout_.arenaCursor, 256);
        while (const IrxReservedRange* range = fixedRangeOn(base, base + span_)) base = roundUp(range->end, 256);
        uint64_t next = base + span_;
        if (next >= kIrxModuleArenaEnd) {
            layout_.status = kIrxArenaExhausted;
            return false;
        }
        layout_.base = static_cast<uint32_t>(base);
        layout_.arenaCursor = static_cast<uint32_t>(next);
        // Added to a linked address, this gives the loaded one, modulo 2^32. An image linked at
        // 0x80000000 and placed at 0x20000 has bias 0x80020000, and the sum wraps to 0x20000.
        bias_ = static_cast<uint32_t>(base - low_);
        return true;
    }

    // Ranges exclude their end, so two that merely touch do not overlap. The result points into
    // fixedRanges_ and may dangle once a range is added.
    const IrxReservedRange* fixedRangeOn(uint64_t begin, uint64_t end) const {
        for (const IrxReservedRange& range : fixedRanges_) {
            if (begin < range.end && range.begin < end) return &range;
        }
        return nullptr;
    }

    // A fixed executable goes where it was linked, so that range must be free:
    // not below the arena cursor, not on another fixed image, not on heap
    // blocks or the guest-call stacks. The heap part is allocated; arena
    // placement steps over the whole range.
    bool reserveFixedRange() {
        uint64_t begin = low_;
        uint64_t end = std::min<uint64_t>(low_ + span_, kIopRamSize);
        layout_.base = static_cast<uint32_t>(begin);
        bias_ = 0;
        // Everything from the arena base up to the cursor counts as taken by earlier modules.
        bool onArenaModules = begin < layout_.arenaCursor && end > kIopModuleArenaBase;
        if (onArenaModules || end > kIopHeapEnd || fixedRangeOn(begin, end) != nullptr) {
            layout_.status = kIrxFixedRangeInUse;
            return false;
        }
        uint64_t heapBegin = std::max<uint64_t>(begin, kIopHeapBase);
        uint64_t heapEnd = std::min<uint64_t>(end, kIopHeapEnd);
        // An image that lies wholly below the heap skips the allocation. A zero result means the
        // blocks could not be had.
        if (heapBegin < heapEnd &&
            memory_.allocate(static_cast<uint32_t>(heapEnd - heapBegin), 16, static_cast<uint32_t>(heapBegin)) == 0) {
            layout_.status = kIrxFixedRangeInUse;
            return false;
        }
        // Recorded only after every check has passed. The list is the caller's, so later
        // placements given the same list step around this image.
        fixedRanges_.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(end)});
        return true;
    }

    bool loadSegments() {
        for (const ProgramHeader& p : programs_) {
            if (p.type != kPtLoad || p.memsz == 0) continue;
            uint32_t destination = p.vaddr + bias_;
            // The destination is checked first, so the subtraction from the RAM size cannot wrap.
            // The part of memsz beyond filesz has no file data and is zeroed.
            if (!file_.contains(p.offset, p.filesz) || p.memsz < p.filesz || destination >= kIopRamSize ||
                p.memsz > kIopRamSize - destination) {
                return false;
            }
            memory_.writeBlock(destination, file_.data(p.offset), p.filesz);
            memory_.zeroBlock(destination + p.filesz, p.memsz - p.filesz);
        }
        return true;
    }

    bool loadSections() {
        uint64_t cursor = layout_.base;
        for (SectionHeader& s : sections_) {
            if (!isAllocated(s)) continue;
            uint64_t address;
            if (s.addr != 0) {
                address = static_cast<uint32_t>(s.addr + bias_);
            } else {
                address = roundUp(cursor, sectionAlignment(s));
                // Written back without the bias, because relocation reads addr and adds bias_
                // itself. With bias 0x20000, a section placed at 0x20010 gets addr 0x10.
                s.addr = static_cast<uint32_t>(address - bias_);
                cursor = address + s.size;
                // Alignments above the base's own can push the layout past
                // the measured span, onto whatever follows the image.
                if (cursor > uint64_t{layout_.base} + span_) return false;
            }
            if (address >= kIopRamSize || s.size > kIopRamSize - address) return false;
            uint32_t destination = static_cast<uint32_t>(address);
            // NOBITS sections have no bytes in the file, so their offset is not checked.
            if (s.type == kShtNobits) {
                memory_.zeroBlock(destination, s.size);
            } else {
                if (!file_.contains(s.offset, s.size)) return false;
                memory_.writeBlock(destination, file_.data(s.offset), s.size);
            }
        }
        return true;
    }

    struct SymbolTable {
        uint64_t offset = 0;
        uint64_t entrySize = 0;
        uint64_t count = 0;
    };

    // An unusable link gives a table with count 0, so symbolValue finds every symbol outside it.
    SymbolTable symbolsFor(const SectionHeader& relocations) const {
        SymbolTable table;
        if (relocations.link >= sections_.size()) return table;
        const SectionHeader& s = sections_[relocations.link];
        if (s.type != kShtSymtab || s.entsize < 16 || !file_.contains(s.offset, s.size)) return table;
        table.offset = s.offset;
        table.entrySize = s.entsize;
        table.count = s.size / s.entsize;
        return table;
    }

    // S of one relocation entry; none when the symbol cannot be resolved in
    // this image.
    std::optional<uint32_t> symbolValue(const SymbolTable& symbols, uint32_t symbol) const {
        bool inTable = symbol < symbols.count;
        // For the IOP types, symbol 0 or one outside the table means the load base; for the
        // others, an index outside the table counts as 0.
        if (isIopRelocatable()) {
            if (symbol == 0 || !inTable) return layout_.base;
        } else if (!inTable) {
            return 0u;
        }
        uint64_t entry = symbols.offset + symbol * symbols.entrySize;
        uint32_t value = file_.word(entry + 4);
        uint16_t sectionIndex = file_.half(entry + 14);
        if (type_ == kElfRelocatable) return relocatableObjectSymbol(symbol, value, sectionIndex);
        // A nonzero section index means the value moves with the image.
        return sectionIndex != 0 ? value + bias_ : value;
    }

    // In a relocatable object a symbol's value counts from the start of its
    // own section, wherever that section was placed.
    std::optional<uint32_t> relocatableObjectSymbol(uint32_t symbol, uint32_t value, uint16_t sectionIndex) const {
        if (sectionIndex == kShnAbsolute) return value;
        if (sectionIndex == 0) {
            if (symbol == 0) return 0u;
            return std::nullopt;  // undefined: nothing here to bind it to
        }
        // ELF reserves indexes from 0xFF00 up, for common symbols among others; they name no
        // section header.
        if (sectionIndex >= kShnLoReserve || sectionIndex >= sections_.size()) return std::nullopt;
        // Needs the addr that loadSections filled in. Value 0x24 in a section with addr 0x100 and
        // bias 0x20000 gives 0x20124.
        return value + bias_ + sections_[sectionIndex].addr;
    }

    // Must follow loading, since it edits words already in guest memory.
    void relocate() {
        for (const SectionHeader& section : sections_) {
            if (section.type == kShtRel || section.type == kShtRela) relocateSection(section);
        }
    }

    // Relocations of a section that is not loaded (debug and unwind data)
    // would land on the image with offsets that belong elsewhere.
    void relocateSection(const SectionHeader& section) {
        if (section.info >= sections_.size() || (sections_[section.info].flags & kShfAlloc) == 0) return;
        uint32_t targetAddress = sections_[section.info].addr;
        SymbolTable symbols = symbolsFor(section);
        bool rela = section.type == kShtRela;
        // A missing or too small entry size becomes the standard one, so the loop advances and
        // reads whole entries. A partial entry at the end is ignored.
        uint64_t entrySize = std::max<uint64_t>(section.entsize, rela ? 12 : 8);
        if (!file_.contains(section.offset, section.size)) {
            layout_.relocationsOk = false;
            return;
        }
        for (uint64_t at = 0; at + entrySize <= section.size; at += entrySize) {
            uint64_t entry = section.offset + at;
            uint32_t offset = file_.word(entry);
            uint32_t info = file_.word(entry + 4);
            std::optional<uint32_t> addend;
            if (rela) addend = file_.word(entry + 8);
            // The symbol index is in the upper 24 bits and the type in the low byte: info 0x305 is
            // symbol 3, type 5.
            applyRelocation(offset, info >> 8, info & 0xFF, addend, symbols, targetAddress);
        }
    }

    void applyRelocation(uint32_t offset, uint32_t symbol, uint32_t type, std::optional<uint32_t> addend,
                         const SymbolTable& symbols, uint32_t targetAddress) {
        if (type == 0) return;
        // The IOP types count from the load base, the others from the patched section. The 64-bit
        // sum keeps an overflow visible to the check below.
        uint64_t place = isIopRelocatable() ? uint64_t{offset} + layout_.base
                                            : uint64_t{offset} + bias_ + targetAddress;
        std::optional<uint32_t> resolved = symbolValue(symbols, symbol);
        // One bad entry clears the flag and is skipped; the rest are still applied. The + 3 keeps
        // the whole word inside RAM.
        if (type > 6 || place > UINT32_MAX || place + 3 >= kIopRamSize || !resolved) {
            layout_.relocationsOk = false;
            return;
        }
        uint32_t p = static_cast<uint32_t>(place);
        uint32_t s = *resolved;
        uint32_t w = memory_.read32(p);
        // Entries without an addend of their own keep it in the word being patched.
        uint32_t a = addend.value_or(w);
        switch (type) {
        case 1: memory_.write32(p, (w & 0xFFFF0000u) | ((s + a) & 0xFFFF)); break;
        case 2:
        case 3: memory_.write32(p, s + a); break;
        // The low 26 bits of a jump hold a word address, hence s / 4, and the opcode above them
        // stays. With w 0x0C000010 and s 0x20000 the result is 0x0C008010, a jump to 0x20040.
        case 4: memory_.write32(p, (w & 0xFC000000u) | ((w + s / 4) & 0x03FFFFFF)); break;
        // Nothing is written yet; the word is patched when a LO16 of the same symbol arrives.
        case 5: pendingHi16_.remember(symbol, {p, s}); break;
        case 6: applyLo16(p, s, symbol, w); break;
        default: break;
        }
    }

    // Completes every HI16 waiting for this symbol, then patches its own word. With none waiting,
    // only the second part happens.
    void applyLo16(uint32_t place, uint32_t s, uint32_t symbol, uint32_t w) {
        int64_t low = static_cast<int16_t>(w & 0xFFFF);
        for (const PendingHi16& pending : pendingHi16_.take(symbol)) {
            uint32_t hi = memory_.read32(pending.place);
            // The CPU sign-extends the low half, so a low half of 0x8000 or more needs one more in
            // the high half. For symbol value 0x18000 and low 0, the carry is 2, and 0x20000 -
            // 0x8000 is 0x18000 again.
            int64_t carry = (int64_t{pending.symbolValue} + low + 0x8000) >> 16;
            memory_.write32(pending.place, (hi & 0xFFFF0000u) | ((hi + static_cast<uint32_t>(carry)) & 0xFFFF));
        }
        memory_.write32(place, (w & 0xFFFF0000u) | ((w + s) & 0xFFFF));
    }

    // The header's entry point is the default, and the first usable module info segment replaces
    // it. The gp is sought there, then in the register info segment, then in the register info
    // section.
    void findEntryAndGp() {
        layout_.entry = file_.word(24) + bias_;
        for (const ProgramHeader& p : programs_) {
            if (p.type != kPtIopModuleInfo || p.filesz < 12 || !file_.contains(p.offset, 12)) continue;
            layout_.entry = file_.word(p.offset + 4) + bias_;
            uint32_t gp = file_.word(p.offset + 8);
            // Zero means no gp, so it is kept as zero and not biased; the later sources are then
            // tried.
            layout_.gp = gp != 0 ? gp + bias_ : 0;
            break;
        }
        if (layout_.gp != 0) return;
        for (const ProgramHeader& p : programs_) {
            if (p.type != kPtMipsRegInfo || p.filesz < 24 || !file_.contains(p.offset, 24)) continue;
            uint32_t gp = file_.word(p.offset + 20);
            layout_.gp = gp != 0 ? gp + bias_ : 0;
            if (layout_.gp != 0) return;
            break;
        }
        for (const SectionHeader& s : sections_) {
            if (s.type != kShtMipsRegInfo || s.size < 24 || !file_.contains(s.offset, 24)) continue;
            uint32_t gp = file_.word(s.offset + 20);
            layout_.gp = gp != 0 ? gp + bias_ : 0;
            break;
        }
    }

    ElfFile file_;
    IopMemory& memory_;
    std::vector<IrxReservedRange>& fixedRanges_;
    IrxImageLayout layout_;
    uint16_t type_ = 0;
    std::vector<ProgramHeader> programs_;
    std::vector<SectionHeader> sections_;
    PendingHi16Pairs pendingHi16_;
    // Set by measure; decides whether segments or sections are loaded.
    bool segmentsCounted_ = false;
    // The extent is in linked addresses, before the bias, and in 64 bits so that address plus size
    // cannot wrap.
    uint64_t low_ = 0;
    uint64_t span_ = 0;
    uint64_t high_ = 0;
    uint32_t bias_ = 0;
};

}  // namespace

// A fresh placer for each image: what carries over to the next is guest memory, the fixed ranges
// and the cursor returned in the layout.
IrxImageLayout placeIrxImage(const std::vector<uint8_t>& file, IopMemory& memory, uint32_t arenaCursor,
                             std::vector<IrxReservedRange>& fixedRanges) {
    return IrxPlacer(file, memory, arenaCursor, fixedRanges).place();
}

}  // namespace kiln::iop::detail
