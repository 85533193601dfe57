/*
 * Turns the texts of the pad script variables into timetables and applies them to a pad sample.
 * parsePadScripts reduces the texts to plain numbers; applyPadScripts takes those and a time and
 * keeps no state, so what is held depends on the time alone. Parsing reports no errors: bad input
 * shortens a script or reads as 0.
 */
#include "pad_script.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr double kButtonHoldSeconds = 0.4;
constexpr double kStickHoldSeconds = 1.0;
constexpr int64_t kAutostartHoldMs = 500;
// Far beyond any run, and small enough that seconds * 1000 stays exact.
constexpr int64_t kSecondsLimit = 1000000000000LL;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t skipBlanksAndSign(std::string_view s, bool& negative) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  return i;
}

// Whole decimal seconds; reading stops at the first other character.
int64_t parseWholeSeconds(std::string_view s) {
  bool negative = false;
  size_t i = skipBlanksAndSign(s, negative);
  int64_t v = 0;
  // The cap is applied at each digit, so v * 10 + 9 stays near 10^13 and cannot overflow however
  // long the text is.
  for (; i < s.size() && isDigit(s[i]); ++i) v = std::min(v * 10 + (s[i] - '0'), kSecondsLimit);
  return negative ? -v : v;
}

// Seconds with an optional fraction, independent of the host's locale.
double parseSeconds(std::string_view s) {
  bool negative = false;
  size_t i = skipBlanksAndSign(s, negative);
  double v = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) v = v * 10 + (s[i] - '0');
  // "2.5" gives 2 + 5 * 0.1 and ".5" works too; "1e3" reads as 1, since exponents are not handled.
  if (i < s.size() && s[i] == '.') {
    double scale = 0.1;
    for (++i; i < s.size() && isDigit(s[i]); ++i, scale *= 0.1) v += (s[i] - '0') * scale;
  }
  return negative ? -v : v;
}

// Hexadecimal with an optional 0x; the low bits of longer values are kept.
uint32_t parseHex(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && i + 2 < s.size() &&
      hexDigit(s[i + 2]) >= 0)
    i += 2;
  uint32_t v = 0;
  // Each digit shifts the older ones up and the top four bits out, so 123456789 ends as
  // 0x23456789.
  for (int d; i < s.size() && (d = hexDigit(s[i])) >= 0; ++i) v = v << 4 | uint32_t(d);
  return v;
}

PadAutostart parseAutostart(std::string_view s) {
  std::vector<std::string_view> fields;
  for (size_t pos = 0; fields.size() < 4;) {
    const size_t comma = s.find(',', pos);
    fields.push_back(s.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  PadAutostart a;
  a.periodSeconds = fields.size() > 0 ? parseWholeSeconds(fields[0]) : 0;
  a.startSeconds = fields.size() > 1 ? parseWholeSeconds(fields[1]) : 0;
  // An empty field keeps the default mask: "10,5,,60" has period 10, start 5, mask 8 and end 60. A
  // field without hex digits gives mask 0, which presses nothing.
  if (fields.size() > 2 && !fields[2].empty()) a.mask = uint16_t(parseHex(fields[2]));
  a.endSeconds = fields.size() > 3 ? parseWholeSeconds(fields[3]) : 0;
  return a;
}

std::vector<PadScriptEntry> parseTimedEntries(std::string_view s) {
  std::vector<PadScriptEntry> entries;
  size_t pos = 0;
  while (true) {
    const size_t comma = s.find(',', pos);
    const std::string_view entry =
        s.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    const size_t colon = entry.find(':');
    // A trailing comma ends the script here too, as the empty entry after it has no colon; the
    // entries already read are kept.
    if (colon == std::string_view::npos) break;
    entries.push_back({parseSeconds(entry.substr(0, colon)), parseHex(entry.substr(colon + 1))});
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return entries;
}

}  // namespace

PadScripts parsePadScripts(const char* autostart, const char* padScript, const char* stickScript,
                           const char* padClock) {
  PadScripts scripts;
  if (autostart) scripts.autostart = parseAutostart(autostart);
  if (padScript) scripts.buttons = parseTimedEntries(padScript);
  if (stickScript) scripts.sticks = parseTimedEntries(stickScript);
  if (padClock) {
    const std::string_view clock = padClock;
    if (clock == "vsync") scripts.clock = PadClockMode::Vsync;
    else if (clock == "frame") scripts.clock = PadClockMode::Frame;
  }
  return scripts;
}

void applyPadScripts(const PadScripts& scripts, double t, uint16_t& buttons, uint8_t sticks[4]) {
  const PadAutostart& a = scripts.autostart;
  if (a.periodSeconds > 0 && std::isfinite(t)) {
    // The cast needs a finite value in range: 9e15 * 1000 is 9e18, just below the int64_t limit of
    // about 9.22e18.
    const int64_t tMs = static_cast<int64_t>(std::clamp(t, -9e15, 9e15) * 1000.0);
    // The period is counted from time 0, not from startSeconds: with P = 10 and S = 5 the first
    // press runs from 10.0 s to 10.5 s.
    if (tMs >= a.startSeconds * 1000 && (a.endSeconds == 0 || tMs < a.endSeconds * 1000) &&
        tMs % (a.periodSeconds * 1000) < kAutostartHoldMs)
      buttons &= uint16_t(~a.mask);
  }
  for (const PadScriptEntry& e : scripts.buttons)
    if (e.time <= t && t < e.time + kButtonHoldSeconds) buttons &= uint16_t(~e.value);
  // Entries run in list order and each active one writes all four bytes, so where two overlap the
  // later one wins. The value 80FF8080 sets RY to 255 and the rest to 128.
  for (const PadScriptEntry& e : scripts.sticks) {
    if (e.time <= t && t < e.time + kStickHoldSeconds) {
      sticks[0] = uint8_t(e.value >> 24);
      sticks[1] = uint8_t(e.value >> 16);
      sticks[2] = uint8_t(e.value >> 8);
      sticks[3] = uint8_t(e.value);
    }
  }
}
