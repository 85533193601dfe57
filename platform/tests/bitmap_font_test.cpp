/*
 * Checks the built-in font at three levels: the row bits of single glyphs, the size of laid-out
 * text, and the atlas image drawn from those same rows. Glyph rows are the reference for the atlas
 * check, so the two cannot drift apart unnoticed. Text sizes scale from a design height of 10,
 * where a character takes five columns and one of spacing.
 */
#include "platform/bitmap_font.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kiln::platform::bitmap_font {
namespace {

// Collects the rows into one value, so whole pictures can be compared and kept in a set.
std::vector<std::uint8_t> glyph(char32_t c) {
    std::vector<std::uint8_t> rows;
    for (int r = 0; r < kGlyphRows; ++r) rows.push_back(glyphRow(c, r));
    return rows;
}

TEST(BitmapFont, EveryPrintableCharacterHasItsOwnPicture) {
    std::set<std::vector<std::uint8_t>> seen;
    // Starts past the first code; the space is blank by design and is checked separately below.
    for (char32_t c = kFirstCode + 1; c <= kLastCode; ++c) {
        const auto g = glyph(c);
        bool any = false;
        for (auto row : g) any |= row != 0;
        EXPECT_TRUE(any) << "glyph " << static_cast<char>(c) << " is blank";
        // insert reports false when an equal picture is already in the set.
        EXPECT_TRUE(seen.insert(g).second) << "glyph " << static_cast<char>(c) << " repeats another";
    }
    EXPECT_EQ(glyph(' '), std::vector<std::uint8_t>(kGlyphRows, 0));
    // Outside ASCII: the replacement glyph.
    EXPECT_EQ(glyph(U'\u00e9'), glyph('?'));
    EXPECT_EQ(glyph(7), glyph('?'));
    // Descenders reach the bottom rows, capitals do not.
    EXPECT_NE(glyphRow('g', 8), 0);
    EXPECT_EQ(glyphRow('E', 7), 0);
    // 0x1F sets five bits, one for each column of the glyph.
    EXPECT_EQ(glyphRow('E', 0), 0x1F);
}

TEST(BitmapFont, MeasuresTheWidestLine) {
    // No characters means no spacing column to take off, so the width is 0 and not -1.
    EXPECT_EQ(textWidth("", 20), 0.0f);
    // 6 px per character at size 10, without the last spacing column.
    EXPECT_EQ(textWidth("A", 10), 5.0f);
    // Six characters take 6 * 6 - 1 = 35 columns, and size 20 doubles that to 70.
    EXPECT_EQ(textWidth("60 FPS", 20), (6 * 6 - 1) * 2.0f);
    EXPECT_EQ(textWidth("ab\nlonger\nc", 10), 6 * 6 - 1.0f);
    EXPECT_EQ(textHeight("one\ntwo", 20), 40.0f);
    // A multi-byte character counts once; a broken sequence counts per byte.
    EXPECT_EQ(textWidth("\xc3\xa9", 10), 5.0f);
    EXPECT_EQ(textWidth("\xc3", 10), 5.0f);
    // Two bytes of an unfinished three-byte sequence count as two characters: 2 * 6 - 1 = 11.
    EXPECT_EQ(textWidth("\xe2\x82", 10), 11.0f);
}

TEST(BitmapFont, AtlasHoldsGlyphsAndASolidCell) {
    const Image atlas = buildAtlas();
    ASSERT_EQ(atlas.width, kAtlasWidth);
    ASSERT_EQ(atlas.height, kAtlasHeight);
    for (char32_t c : {U'A', U'g', U'~', U'0'}) {
        int ox = 0, oy = 0;
        atlasCellOrigin(c, ox, oy);
        for (int r = 0; r < kCellHeight; ++r)
            for (int x = 0; x < kCellWidth; ++x) {
                // The cell's top row stays empty, so glyph row 0 lands on cell row 1. Bit 0x10 is
                // the leftmost column: a row of 0x1F lights x = 0 to 4, and columns from
                // kGlyphWidth on stay clear.
                const bool on = r >= 1 && x < kGlyphWidth && (glyphRow(c, r - 1) & (0x10 >> x));
                EXPECT_EQ(atlas.row(oy + r)[ox + x], on ? 255 : 0);
            }
        // The gutter around the cell is clear.
        EXPECT_EQ(atlas.row(oy - 1)[ox - 1], 0);
        EXPECT_EQ(atlas.row(oy + kCellHeight)[ox + kCellWidth], 0);
    }
    // Unlike a glyph, the solid cell is filled to its edges, with no empty top row or side column.
    int sx = 0, sy = 0;
    atlasCellOrigin(kSolidCode, sx, sy);
    for (int y = sy; y < sy + kCellHeight; ++y)
        for (int x = sx; x < sx + kCellWidth; ++x) EXPECT_EQ(atlas.row(y)[x], 255);
}

}  // namespace
}  // namespace kiln::platform::bitmap_font
