/*
 * Turns numeric codes and raw bytes into the short strings a debugger view prints. Dense codes,
 * such as thread states and primitive types, go through one bounds-checked table lookup, while the
 * sparse GS register addresses go through a switch; both answer "?" for a value they don't know.
 * The flag and button functions walk a table bit by bit and join the names they find. No function
 * keeps state between calls, and the returned pointers are to string literals, so callers may hold
 * them.
 */
#include "debugger_names.h"

#include <cstdio>

namespace {

// N comes from the array itself, so adding a name widens the accepted range without another edit.
// The sign test must come before the cast to size_t. With the six thread states, index 5 gives
// "DORMANT" and 6 or -1 gives "?".
template <size_t N>
const char* nameAt(const char* const (&names)[N], int index) {
  return index >= 0 && size_t(index) < N ? names[index] : "?";
}

}  // namespace

const char* threadStatusName(int state) {
  static const char* const kNames[] = {"RUN", "READY", "WAIT", "WAITSUSP", "SUSPEND", "DORMANT"};
  return nameAt(kNames, state);
}

const char* waitKindName(int kind) {
  static const char* const kNames[] = {"NONE", "SLEEP", "SEMA", "EVENT", "VSYNC", "EXTERNAL", "MPEG"};
  return nameAt(kNames, kind);
}

const char* primTypeName(int type) {
  static const char* const kNames[] = {"POINT", "LINE", "LINE_STRIP", "TRI", "TRI_STRIP", "TRI_FAN", "SPRITE"};
  return nameAt(kNames, type);
}

const char* gsRegisterName(int address) {
  switch (address) {
    case 0x00: return "PRIM";
    case 0x01: return "RGBAQ";
    case 0x02: return "ST";
    case 0x03: return "UV";
    case 0x04: return "XYZF2";
    case 0x05: return "XYZ2";
    case 0x06: return "TEX0_1";
    case 0x07: return "TEX0_2";
    case 0x08: return "CLAMP_1";
    case 0x09: return "CLAMP_2";
    case 0x0C: return "XYZF3";
    case 0x0D: return "XYZ3";
    case 0x14: return "TEX1_1";
    case 0x15: return "TEX1_2";
    case 0x16: return "TEX2_1";
    case 0x17: return "TEX2_2";
    case 0x18: return "XYOFFSET_1";
    case 0x19: return "XYOFFSET_2";
    case 0x1A: return "PRMODECONT";
    case 0x1B: return "PRMODE";
    case 0x1C: return "TEXCLUT";
    case 0x3B: return "TEXA";
    case 0x40: return "SCISSOR_1";
    case 0x41: return "SCISSOR_2";
    case 0x42: return "ALPHA_1";
    case 0x43: return "ALPHA_2";
    case 0x47: return "TEST_1";
    case 0x48: return "TEST_2";
    case 0x4A: return "FBA_1";
    case 0x4B: return "FBA_2";
    case 0x4C: return "FRAME_1";
    case 0x4D: return "FRAME_2";
    case 0x4E: return "ZBUF_1";
    case 0x4F: return "ZBUF_2";
    case 0x50: return "BITBLTBUF";
    case 0x51: return "TRXPOS";
    case 0x52: return "TRXREG";
    case 0x53: return "TRXDIR";
    case 0x54: return "HWREG";
    case 0x60: return "SIGNAL";
    case 0x61: return "FINISH";
    case 0x62: return "LABEL";
    default: return "?";
  }
}

const char* gsHistoryKindName(int kind) {
  static const char* const kNames[] = {"GIF", "REG", "DRAW", "XFER", "PRESENT"};
  return nameAt(kNames, kind);
}

const char* gifFlgName(int flg) {
  static const char* const kNames[] = {"PACKED", "REGLIST", "IMAGE", "DISABLED"};
  return nameAt(kNames, flg);
}

std::string rpcFlagsText(uint32_t flags) {
  struct Flag {
    uint32_t bit;
    const char* name;
  };
  // Names come out in table order, and a bit without an entry, such as 0x20, is skipped silently.
  // For example, 0x42 gives "hle,unhandled" and 0 gives an empty string.
  static constexpr Flag kFlags[] = {{0x1, "nowait"},     {0x2, "hle"},          {0x4, "callback"},
                                    {0x8, "bad-client"}, {0x10, "server"},      {0x40, "unhandled"},
                                    {0x80, "fallback-copy"}, {0x100, "fallback-zero"}};
  std::string text;
  for (const Flag& f : kFlags) {
    if ((flags & f.bit) == 0) continue;
    if (!text.empty()) text += ',';
    text += f.name;
  }
  return text;
}

std::string padButtonNames(uint16_t buttons) {
  // The position in this table is the bit number, so the order must not change. 0xFFF6 has bits 0
  // and 3 clear and gives "Select, Start"; 0xFFFF gives "none".
  static const char* const kNames[16] = {"Select", "L3", "R3", "Start", "Up",       "Right",  "Down",  "Left",
                                         "L2",     "R2", "L1", "R1",    "Triangle", "Circle", "Cross", "Square"};
  std::string text;
  for (int bit = 0; bit < 16; ++bit) {
    if ((buttons >> bit) & 1) continue;  // active-low: a set bit is released
    if (!text.empty()) text += ", ";
    text += kNames[bit];
  }
  return text.empty() ? "none" : text;
}

std::string hexBytes(const uint8_t* block, size_t count) {
  std::string text;
  if (block == nullptr) return text;
  // Room for two hex digits and the terminator.
  char cell[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(cell, sizeof cell, "%02X", block[i]);
    if (i != 0) text += ' ';
    text += cell;
  }
  return text;
}

std::string narrowPathText(const std::filesystem::path& path) {
  if (path.empty()) return "<empty>";
  try {
    return path.string();
  } catch (...) {
    // string() can throw where native paths are wide and a character has no narrow form. This
    // narrows each native unit by itself, so the debugger still gets some text.
    return std::string(path.native().begin(), path.native().end());
  }
}

std::string hexViewRow(uint32_t address, const uint8_t* bytes) {
  // A full row takes 10 characters for the address, 48 for the hex groups, 18 for the bars and
  // characters and 1 for the terminator: 77 in all, so the unchecked writes through n stay inside
  // the buffer. The caller must supply 16 readable bytes.
  char text[96];
  if (bytes == nullptr) {
    std::snprintf(text, sizeof text, "%08X: <invalid>", address);
    return text;
  }
  int n = std::snprintf(text, sizeof text, "%08X: ", address);
  for (int i = 0; i < 16; ++i) n += std::snprintf(text + n, sizeof text - size_t(n), "%02X ", bytes[i]);
  text[n++] = '|';
  for (int i = 0; i < 16; ++i) text[n++] = bytes[i] >= 32 && bytes[i] <= 126 ? char(bytes[i]) : '.';
  text[n++] = '|';
  text[n] = '\0';
  return text;
}
