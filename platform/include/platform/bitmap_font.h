#pragma once
// The built-in text face: printable ASCII drawn as 5x9 pixel glyphs in 6x10 cells
// (one column of spacing, one blank row above the capitals, two rows of
// descender). It lives in the program, so text needs no font file at run time.
// Characters outside printable ASCII are drawn as '?'.

#include <cstdint>
#include <string_view>

#include "platform/image.h"

namespace kiln::platform::bitmap_font {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphRows = 9;
inline constexpr int kCellWidth = 6;
inline constexpr int kCellHeight = 10;
inline constexpr char32_t kFirstCode = 32;
inline constexpr char32_t kLastCode = 126;
inline constexpr char32_t kReplacement = '?';

// Row 0..8 of the glyph for `code` (cell rows 1..9); bit 4 is the leftmost pixel.
std::uint8_t glyphRow(char32_t code, int row);

// Calls `out(code)` for each code point of UTF-8 text; malformed bytes give U+FFFD.
template <typename Fn>
void forEachCodePoint(std::string_view text, Fn&& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out(char32_t{b0});
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1F; }
        else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; }
        else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07; }
        bool good = extra > 0 && i + extra < text.size();
        for (int k = 1; good && k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            good = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (good) {
            out(cp);
            i += static_cast<std::size_t>(extra) + 1;
        } else {
            out(char32_t{0xFFFD});
            ++i;
        }
    }
}

// Width and height of text drawn at `size` pixels per line (the cell height): the
// widest line, without the spacing column after its last character.
float textWidth(std::string_view utf8, float size);
float textHeight(std::string_view utf8, float size);

// The atlas texture: glyph cells of 8x12 texels (the 6x10 cell plus a one-texel
// gutter so filtering never reaches a neighbour) in 16 columns, 6 rows, codes 32..127.
// The cell of code 127 is solid, giving drawing a white texel inside the same texture.
inline constexpr int kAtlasCellWidth = 8;
inline constexpr int kAtlasCellHeight = 12;
inline constexpr int kAtlasColumns = 16;
inline constexpr int kAtlasWidth = kAtlasCellWidth * kAtlasColumns;
inline constexpr int kAtlasHeight = kAtlasCellHeight * 6;
inline constexpr char32_t kSolidCode = 127;

// Coverage (0 or 255) per texel, as a gray image.
Image buildAtlas();
// Top-left texel of the 6x10 cell of `code` inside the atlas.
void atlasCellOrigin(char32_t code, int& x, int& y);

}  // namespace kiln::platform::bitmap_font
