// HI16/LO16 pairing of IRX relocations under hostile relocation tables: the
// relocated image against a plain reference of the pairing rule (every
// waiting HI16 of the LO16's symbol, in the order remembered), and the work
// of the pairing against the number of relocations.
#include <gtest/gtest.h>

#include <random>

#include "irx_hi16_pairs.h"
#include "kiln/iop/detail/iop_memory.h"
#include "kiln/iop/detail/irx_image.h"
#include "test_elf.h"

namespace kiln::iop::detail::testing {
namespace {

constexpr uint32_t kHi16 = 5, kLo16 = 6;

std::vector<uint8_t> relocationTable(const std::vector<TestRelocation>& entries) {
    std::vector<uint8_t> bytes;
    for (const TestRelocation& r : entries) {
        for (uint32_t w : {r.offset, (r.symbol << 8) | r.type}) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        }
    }
    return bytes;
}

struct Symbol {
    uint32_t value;
    uint16_t section;  // 0: the value stands as it is
};

std::vector<uint8_t> symbolTable(const std::vector<Symbol>& symbols) {
    std::vector<uint8_t> bytes(16 * symbols.size(), 0);
    for (size_t i = 0; i < symbols.size(); ++i) {
        for (int b = 0; b < 4; ++b) bytes[16 * i + 4 + b] = static_cast<uint8_t>(symbols[i].value >> (8 * b));
        bytes[16 * i + 14] = static_cast<uint8_t>(symbols[i].section);
        bytes[16 * i + 15] = static_cast<uint8_t>(symbols[i].section >> 8);
    }
    return bytes;
}

std::vector<uint8_t> wordsToBytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return bytes;
}

// An IOP relocatable module linked at 0: text, its relocations, a symbol table.
std::vector<uint8_t> moduleWith(const std::vector<uint32_t>& words, const std::vector<TestRelocation>& relocations,
                                const std::vector<Symbol>& symbols) {
    TestElf elf;
    std::vector<uint8_t> text = wordsToBytes(words);
    elf.segments.push_back({1, 0, text, 0});
    elf.sections.push_back({".text", 1, 6, 0, text});
    elf.sections.push_back({".rel.text", 9, 0x40, 0, relocationTable(relocations), 0, 3, 1, 4, 8});
    elf.sections.push_back({".symtab", 2, 0, 0, symbolTable(symbols), 0, 0, 0, 4, 16});
    return elf.build();
}

// The rule written plainly: one list of waiting HI16 entries, scanned whole at
// every LO16. Symbols of an IOP module: 0 and those beyond the table are the
// base; the others their value, plus the base when they name a section.
std::vector<uint32_t> referenceRelocation(std::vector<uint32_t> words, const std::vector<TestRelocation>& relocations,
                                          const std::vector<Symbol>& symbols, uint32_t base) {
    struct Waiting {
        uint32_t index, s, symbol;
    };
    std::vector<Waiting> waiting;
    for (const TestRelocation& r : relocations) {
        if (r.type == 0 || r.type > 6) continue;
        uint32_t s = base;
        if (r.symbol != 0 && r.symbol < symbols.size()) {
            s = symbols[r.symbol].value + (symbols[r.symbol].section != 0 ? base : 0);
        }
        uint32_t i = r.offset / 4;
        uint32_t w = words[i];
        switch (r.type) {
        case 1: words[i] = (w & 0xFFFF0000u) | ((s + w) & 0xFFFF); break;
        case 2:
        case 3: words[i] = s + w; break;
        case 4: words[i] = (w & 0xFC000000u) | ((w + s / 4) & 0x03FFFFFF); break;
        case 5: waiting.push_back({i, s, r.symbol}); break;
        case 6: {
            int64_t low = static_cast<int16_t>(w & 0xFFFF);
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (it->symbol != r.symbol) {
                    ++it;
                    continue;
                }
                uint32_t hi = words[it->index];
                uint32_t carry = static_cast<uint32_t>((int64_t{it->s} + low + 0x8000) >> 16);
                words[it->index] = (hi & 0xFFFF0000u) | ((hi + carry) & 0xFFFF);
                it = waiting.erase(it);
            }
            words[i] = (w & 0xFFFF0000u) | ((w + s) & 0xFFFF);
            break;
        }
        }
    }
    return words;
}

std::vector<uint32_t> placedWords(IopMemory& memory, uint32_t base, size_t count) {
    std::vector<uint32_t> words(count);
    for (size_t i = 0; i < count; ++i) words[i] = memory.read32(base + static_cast<uint32_t>(4 * i));
    return words;
}

// Small modules of random words and random relocation tables: many HI16s of
// few symbols, LO16s with and without waiting HI16s, relocations that meet on
// one word, unpaired HI16s at the end, types that are skipped.
TEST(IrxRelocation, RandomTablesRelocateAsTheReferenceDoes) {
    std::mt19937 random(20240531);
    const uint32_t typesDrawn[] = {0, 1, 2, 3, 4, 5, 5, 5, 6, 6, 7};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t wordCount = 1 + random() % 48;
        std::vector<uint32_t> words(wordCount);
        for (uint32_t& w : words) w = static_cast<uint32_t>(random());
        std::vector<Symbol> symbols(1 + random() % 6);
        for (Symbol& s : symbols) s = {static_cast<uint32_t>(random()), static_cast<uint16_t>(random() % 2)};
        std::vector<TestRelocation> relocations(random() % 160);
        for (TestRelocation& r : relocations) {
            r.offset = 4 * static_cast<uint32_t>(random() % wordCount);
            r.type = typesDrawn[random() % std::size(typesDrawn)];
            r.symbol = static_cast<uint32_t>(random() % (symbols.size() + 2));  // some beyond the table
        }
        const uint32_t base = 0x10000 + 0x100 * static_cast<uint32_t>(random() % 64);

        IopMemory memory;
        std::vector<IrxReservedRange> fixed;
        IrxImageLayout layout = placeIrxImage(moduleWith(words, relocations, symbols), memory, base, fixed);
        ASSERT_EQ(layout.status, kIrxPlaced);
        ASSERT_EQ(layout.base, base);
        EXPECT_EQ(placedWords(memory, base, wordCount), referenceRelocation(words, relocations, symbols, base));
    }
}

// 40,000 LUI/ADDIU pairs, all HI16s first, then their LO16s last to first:
// a LO16 that scanned every waiting entry would make this quadratic.
constexpr uint32_t kPairs = 40000;

struct ManyPairs {
    std::vector<uint32_t> words;
    std::vector<TestRelocation> relocations;
    std::vector<Symbol> symbols;
};

ManyPairs manyPairs() {
    ManyPairs m;
    m.symbols.push_back({0, 0});
    for (uint32_t i = 0; i < kPairs; ++i) {
        m.words.push_back(0x3C080000);  // LUI t0, 0
        m.symbols.push_back({0x10 * i, 1});
        m.relocations.push_back({4 * i, kHi16, i + 1});
    }
    for (uint32_t i = 0; i < kPairs; ++i) m.words.push_back(0x25088000 | (i & 0x7FF0));  // ADDIU t0, t0, -0x8000 + ...
    for (uint32_t i = kPairs; i-- > 0;) m.relocations.push_back({4 * (kPairs + i), kLo16, i + 1});
    return m;
}

TEST(IrxRelocation, FortyThousandPairsEachTakeTheirOwnCarry) {
    const ManyPairs m = manyPairs();
    IopMemory memory;
    std::vector<IrxReservedRange> fixed;
    const uint32_t base = 0x10000;
    IrxImageLayout layout = placeIrxImage(moduleWith(m.words, m.relocations, m.symbols), memory, base, fixed);
    ASSERT_EQ(layout.status, kIrxPlaced);
    ASSERT_TRUE(layout.relocationsOk);
    // Pair i addresses symbol i + 1 (at base + 0x10 i) plus its signed low half.
    for (uint32_t i = 0; i < kPairs; ++i) {
        const uint32_t hi = memory.read32(base + 4 * i);
        const uint32_t lo = memory.read32(base + 4 * (kPairs + i));
        const int32_t linkedLow = static_cast<int16_t>(0x8000 | (i & 0x7FF0));
        const uint32_t wanted = base + 0x10 * i + static_cast<uint32_t>(linkedLow);
        const uint32_t address = ((hi & 0xFFFF) << 16) + static_cast<uint32_t>(static_cast<int16_t>(lo & 0xFFFF));
        if (address != wanted || (hi >> 16) != 0x3C08 || (lo >> 16) != 0x2508) {
            ADD_FAILURE() << "pair " << i << ": " << std::hex << hi << " " << lo << " gives " << address << ", not "
                          << wanted;
            break;
        }
    }
}

TEST(IrxRelocation, PairingWorkGrowsWithTheRelocationsNotTheirSquare) {
    const ManyPairs m = manyPairs();
    PendingHi16Pairs pairs;
    uint64_t handedBack = 0;
    for (const TestRelocation& r : m.relocations) {
        if (r.type == kHi16) {
            pairs.remember(r.symbol, {r.offset, 0});
            continue;
        }
        std::vector<PendingHi16> taken = pairs.take(r.symbol);
        ASSERT_EQ(taken.size(), 1u) << "symbol " << r.symbol;
        EXPECT_EQ(taken[0].place, 4 * (r.symbol - 1));
        handedBack += taken.size();
    }
    EXPECT_EQ(handedBack, kPairs);
    // One step per HI16 remembered, per LO16 lookup and per entry handed back.
    EXPECT_EQ(pairs.steps(), 3ull * kPairs);
}

TEST(IrxRelocation, OneSymbolsEntriesComeBackInTheirOrderAndOthersKeepWaiting) {
    PendingHi16Pairs pairs;
    pairs.remember(7, {0x100, 1});
    pairs.remember(9, {0x200, 2});
    pairs.remember(7, {0x104, 3});
    std::vector<PendingHi16> taken = pairs.take(7);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].place, 0x100u);
    EXPECT_EQ(taken[1].place, 0x104u);
    EXPECT_TRUE(pairs.take(7).empty()) << "taken entries wait no longer";
    taken = pairs.take(9);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].symbolValue, 2u);
}

}  // namespace
}  // namespace kiln::iop::detail::testing
