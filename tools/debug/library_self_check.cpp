/*
 * Runs library functions and their native handlers side by side on random inputs and reports those
 * whose results disagree. runStubCheck prepares a template context and passes the cases one by one
 * to runCase, which seeds a random state and repeats ordinaryTrial, or randTrial for the random
 * number generator. An ordinary trial lets stubCheckInputs fill the test area and the template,
 * runs the game's code, puts the area back and runs the handler, then compares the area and at
 * most one return register. That order matters because both sides write to the same guest memory,
 * kept apart by the two buffers in CheckState.
 */
#include "library_self_check.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "self_check_cases.h"

namespace {

constexpr uint32_t kSources = kStubCheckArea;
constexpr uint32_t kDestinations = kStubCheckArea + 0x10000;
constexpr uint32_t kOutput = kStubCheckArea + 0x20000;
// The stack grows down from here and the test area ends at 0x1C30000, 832 KiB below. What the two
// sides push can therefore differ without counting as a memory difference.
constexpr uint32_t kStackTop = 0x1D00000;
constexpr uint32_t kReturnAddress = 0x100008;
constexpr int kRandTrials = 50;
constexpr int kPrintedTrials = 3;
constexpr int kPrintedRandTrials = 2;
constexpr uint32_t kRandSeedOffset = 0xA8;

enum Register : unsigned { kV0 = 2, kA0 = 4, kA1, kA2, kA3, kT0, kT1, kT2, kT3, kGp = 28, kSp = 29, kRa = 31 };

// No NUL is among them, so a string drawn from this set has exactly the length chosen for it. The
// few letters make matches frequent, and 0x80 and 0xFF show whether bytes are compared as signed
// or unsigned. stubCheckString takes its index modulo 10, which has to stay the size of this
// array.
const char kAlphabet[] = {'a', 'b', 'c', 'A', 'B', 'z', 0x01, 0x7F, static_cast<char>(0x80), static_cast<char>(0xFF)};

void setGpr(R5900Context& c, unsigned n, uint64_t v) { c.gpr[n] = _mm_set_epi64x(0, static_cast<long long>(v)); }
uint64_t gpr(const R5900Context& c, unsigned n) { return static_cast<uint64_t>(_mm_cvtsi128_si64(c.gpr[n])); }
// Copies bit 31 into the upper half, the form in which the EE keeps a 32-bit value in a 64-bit
// register: 0x80000000 becomes 0xFFFFFFFF80000000.
uint64_t sx32(uint64_t v) { return static_cast<uint64_t>(int64_t{static_cast<int32_t>(v)}); }

float floatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// About one size in four is 0..599 and the rest are 0..69, so short calls are tried most. Either
// branch takes two draws.
uint64_t drawSize(StubCheckRandom& r) { return r.next() % 4 == 0 ? r.next() % 600 : r.next() % 70; }

// Uniform in [low, high) from 24 random bits.
float uniform(StubCheckRandom& r, double low, double high) {
  const double u = static_cast<double>(r.next() & 0xFFFFFF) / 16777216.0;
  // The narrowing follows the current rounding mode, which is toward zero during the check, so the
  // drawn inputs depend on that mode too.
  return static_cast<float>(low + u * (high - low));
}

void refillArea(uint8_t* rdram, StubCheckRandom& r) {
  // A local copy of the state: stores to the area could alias it, which
  // would keep it in memory through the whole loop.
  StubCheckRandom local = r;
  uint8_t* area = rdram + kStubCheckArea;
  for (uint32_t i = 0; i < kStubCheckAreaSize; ++i) {
    area[i] = (local.next() & 3) == 0 ? 0 : static_cast<uint8_t>(local.next());
  }
  // Hands the advanced state back; otherwise the inputs drawn next would reuse the numbers that
  // filled the area.
  r = local;
}

// A copy of `a` with some letters upper-cased, a character replaced or the
// text cut short, at 0x1C10000 + 0..15.
uint32_t nearCopy(uint8_t* rdram, StubCheckRandom& r, const char* a) {
  const uint32_t at = kDestinations + static_cast<uint32_t>(r.next() & 0xF);
  std::string s(a);
  for (char& c : s) {
    // The letter test comes first, so a character that is not lower case costs no draw and the
    // number of draws depends on the text.
    if (c >= 'a' && c <= 'z' && nextRandomBelow(r, 5) == 0) c = static_cast<char>(c - 'a' + 'A');
  }
  if (!s.empty() && nextRandomBelow(r, 3) == 0) {
    static const char kReplacements[] = {'a', 'A', 'b', static_cast<char>(0x80)};
    s[nextRandomBelow(r, s.size())] = kReplacements[nextRandomBelow(r, 4)];
  }
  // The + 1 lets the cut keep the whole text: for 5 characters the new length is 0 to 5.
  if (nextRandomBelow(r, 4) == 0) s.resize(nextRandomBelow(r, s.size() + 1));
  std::memcpy(rdram + at, s.c_str(), s.size() + 1);
  return at;
}

// Offsets of 0..15 vary the alignment of the strings. An argument register that a kind does not
// set keeps its value from an earlier trial, which both sides see alike.
void stringInputs(const std::string& kind, StubCheckRandom& r, R5900Context& t, uint8_t* rdram) {
  char a[64];
  if (kind == "str1") {
    setGpr(t, kA0, stubCheckString(rdram, r, kSources, nullptr, 40));
    setGpr(t, kA1, 0);
  } else if (kind == "strchr") {
    setGpr(t, kA0, stubCheckString(rdram, r, kSources, nullptr, 40));
    static const uint8_t kChars[] = {'a', 'b', 'c', 'A', 'z', 0x01};
    // Three times in four a character of the string alphabet, so a hit is likely; otherwise a full
    // 64-bit value, whose upper bits show whether both sides narrow it the same way.
    setGpr(t, kA1, nextRandomBelow(r, 4) != 0 ? kChars[nextRandomBelow(r, 6)] : r.next());
  } else if (kind == "strcpy" || kind == "strncpy") {
    setGpr(t, kA0, kDestinations + (r.next() & 0xF));
    setGpr(t, kA1, stubCheckString(rdram, r, kSources, nullptr, 40));
    // Counts run to 59 and sources to 40 characters, so both truncation and a count beyond the end
    // occur.
    if (kind == "strncpy") setGpr(t, kA2, nextRandomBelow(r, 60));
  } else if (kind == "strcat" || kind == "strncat") {
    setGpr(t, kA0, stubCheckString(rdram, r, kDestinations, nullptr, 30));
    setGpr(t, kA1, stubCheckString(rdram, r, kSources, nullptr, 40));
    setGpr(t, kA2, nextRandomBelow(r, 50));
  } else if (kind == "str2" || kind == "str2n") {
    setGpr(t, kA0, stubCheckString(rdram, r, kSources, a, 40));
    // Two independent strings mostly part within the first characters. A near copy tends to share
    // a long start, so the comparison gets further, to a case difference or an early end.
    setGpr(t, kA1, nextRandomBelow(r, 2) == 0 ? stubCheckString(rdram, r, kDestinations, nullptr, 40)
                                              : nearCopy(rdram, r, a));
    setGpr(t, kA2, nextRandomBelow(r, 50));
  } else if (kind == "strstr") {
    setGpr(t, kA0, stubCheckString(rdram, r, kSources, a, 40));
    const uint32_t at = kDestinations + static_cast<uint32_t>(r.next() & 0xF);
    const std::string hay(a);
    std::string needle;
    // A piece of at most 4 characters of the text itself, so without the extra letter below it is
    // found: "abcA" from 1 with length 2 gives "bc". It can also be empty.
    if (!hay.empty()) needle = hay.substr(nextRandomBelow(r, hay.size()), nextRandomBelow(r, 5));
    if (nextRandomBelow(r, 3) == 0) needle += 'z';
    std::memcpy(rdram + at, needle.c_str(), needle.size() + 1);
    setGpr(t, kA1, at);
  }
}

StubCompare memoryInputs(const std::string& kind, StubCheckRandom& r, R5900Context& t, uint8_t* rdram) {
  if (kind == "memcpy" || kind == "memmove") {
    const uint64_t dst = kDestinations + (r.next() & 0x3F), src = kSources + (r.next() & 0x3F);
    const bool overlap = kind == "memmove" && nextRandomBelow(r, 2) == 0;
    // The overlapping destination lies between 24 bytes below and 23 above the source, so with a
    // longer size a copy in the wrong direction would read bytes it has already overwritten.
    setGpr(t, kA0, overlap ? src + nextRandomBelow(r, 48) - 24 : dst);
    setGpr(t, kA1, src);
    setGpr(t, kA2, drawSize(r));
    return StubCompare::kV0Low;
  }
  if (kind == "memset") {
    setGpr(t, kA0, kDestinations + (r.next() & 0x3F));
    setGpr(t, kA1, nextRandomBelow(r, 3) == 0 ? r.next() : (r.next() & 0xFF));
    setGpr(t, kA2, drawSize(r));
    return StubCompare::kV0Low;
  }
  if (kind == "memclr") {
    setGpr(t, kA0, kDestinations + (r.next() & 0x3F));
    // The size is the second argument for this kind, and no return register is compared, just
    // memory.
    setGpr(t, kA1, drawSize(r));
    return StubCompare::kNone;
  }
  if (kind == "memcmp") {
    const uint32_t a = kSources + static_cast<uint32_t>(r.next() & 0x1F);
    const uint32_t b = kDestinations + static_cast<uint32_t>(r.next() & 0x1F);
    const uint64_t n = drawSize(r);
    // Starts from equal buffers, since random ones would differ almost at once. Half of the
    // non-empty trials then change one byte, so the comparison has to get as far as that position.
    std::memmove(rdram + b, rdram + a, n);
    if (n != 0 && nextRandomBelow(r, 2) == 0) rdram[b + nextRandomBelow(r, n)] = static_cast<uint8_t>(r.next());
    setGpr(t, kA0, a);
    setGpr(t, kA1, b);
    setGpr(t, kA2, n);
    return StubCompare::kV0Sign;
  }
  // memchr
  const uint32_t s = kSources + static_cast<uint32_t>(r.next() & 0x1F);
  const uint64_t n = drawSize(r);
  setGpr(t, kA0, s);
  // Two times in three the wanted byte is taken from the buffer, so there is something to find.
  // With n = 0 it is the first byte, although the size leaves nothing to search.
  setGpr(t, kA1, nextRandomBelow(r, 3) != 0 ? rdram[s + nextRandomBelow(r, n == 0 ? 1 : n)] : r.next());
  setGpr(t, kA2, n);
  return StubCompare::kV0Low;
}

StubCompare numberInputs(const std::string& kind, StubCheckRandom& r, R5900Context& t) {
  if (kind == "div64" || kind == "div64u") {
    const uint64_t a = r.next(), b = r.next();
    // Half of the dividends are sign-extended 32-bit values and half of the divisors 16-bit ones.
    // Two full 64-bit values would nearly always give a quotient close to 0.
    uint64_t dividend = nextRandomBelow(r, 2) == 0 ? sx32(a) : a;
    uint64_t divisor = nextRandomBelow(r, 2) == 0 ? static_cast<uint64_t>(int64_t{static_cast<int16_t>(b)}) : b;
    if (divisor == 0) divisor = 7;
    setGpr(t, kA0, dividend);
    setGpr(t, kA1, divisor);
    return StubCompare::kV0;
  }
  if (kind == "ksinf" || kind == "kcosf") {
    t.fpr[12] = bitsOf(uniform(r, -M_PI / 4, M_PI / 4));
    t.fpr[13] = nextRandomBelow(r, 2) == 0 ? 0 : bitsOf(uniform(r, -1e-7, 1e-7));
    setGpr(t, kA0, r.next() & 1);
    return StubCompare::kF0;
  }
  if (kind == "rempio2f") {
    // The results go to an address inside the test area, so the memory comparison covers them as
    // well as v0.
    setGpr(t, kA0, kOutput);
    // The limits 1e6, 100 and 10 come up about a third of the time each: 1/3 first, then half of
    // the remaining 2/3 twice.
    const double m = nextRandomBelow(r, 3) == 0 ? 1e6 : (nextRandomBelow(r, 2) == 0 ? 100 : 10);
    t.fpr[12] = bitsOf(uniform(r, -m, m));
    return StubCompare::kV0Low;
  }
  if (kind == "f1") {
    t.fpr[12] = bitsOf(uniform(r, -10, 10));
    return StubCompare::kF0;
  }
  // d1
  const double d = static_cast<double>(uniform(r, -10, 10));
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  setGpr(t, kA0, bits);
  return StubCompare::kV0;
}

StubCompare graphicsInputs(const std::string& kind, StubCheckRandom& r, R5900Context& t) {
  static const uint64_t kAllFormats[] = {0, 1, 2, 10, 48, 49, 50, 58};
  static const uint64_t kDepthFormats[] = {48, 49, 50, 58};
  if (kind == "zbufaddr") {
    setGpr(t, kA0, kAllFormats[r.next() & 7]);
    setGpr(t, kA1, nextRandomBelow(r, 2) == 0 ? 512 : 640);
    setGpr(t, kA2, nextRandomBelow(r, 2) == 0 ? 448 : 224);
    return StubCompare::kV0Low;
  }
  if (kind == "defdisp" || kind == "defdraw") {
    setGpr(t, kA0, kOutput);
    setGpr(t, kA1, kAllFormats[r.next() & 3]);
    setGpr(t, kA2, nextRandomBelow(r, 2) == 0 ? 640 : 512);
    setGpr(t, kA3, nextRandomBelow(r, 2) == 0 ? 448 : 224);
    setGpr(t, kT0, r.next() & 3);
    setGpr(t, kT1, kind == "defdraw" ? kDepthFormats[r.next() & 3] : (r.next() & 0x3F));
    return kind == "defdraw" ? StubCompare::kV0Low : StubCompare::kNone;
  }
  // defclear
  setGpr(t, kA0, kOutput);
  setGpr(t, kA1, 1 + nextRandomBelow(r, 3));
  setGpr(t, kA2, r.next() & 0x7FF);
  setGpr(t, kA3, r.next() & 0x7FF);
  setGpr(t, kT0, nextRandomBelow(r, 640));
  setGpr(t, kT1, nextRandomBelow(r, 448));
  setGpr(t, kT2, r.next());
  setGpr(t, kT3, r.next());
  return StubCompare::kV0Low;
}

bool oneOf(const std::string& kind, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (kind == n) return true;
  }
  return false;
}

// What the check holds for the whole run.
struct CheckState {
  // runStubCheck initialises the first five members by position, so their order has to match that
  // call.
  uint8_t* rdram;
  PS2Runtime* runtime;
  std::FILE* out;
  const SelfCheckCases& cases;
  int trials;
  // The area as it was before either side ran. gameResult is the area after the game's code, while
  // the handler's result stays in guest memory itself.
  std::vector<uint8_t> saved = std::vector<uint8_t>(kStubCheckAreaSize);
  std::vector<uint8_t> gameResult = std::vector<uint8_t>(kStubCheckAreaSize);
  // The common starting context. The runs work on copies of it, so it still holds the inputs when
  // a difference is printed.
  std::unique_ptr<R5900Context> templ = std::make_unique<R5900Context>();
  std::unique_ptr<R5900Context> game = std::make_unique<R5900Context>();
  std::unique_ptr<R5900Context> handler = std::make_unique<R5900Context>();
  std::unique_ptr<R5900Context> spare = std::make_unique<R5900Context>();

  uint8_t* area() const { return rdram + kStubCheckArea; }
};

// signOnly counts trials whose results agree in sign but not in value, which is no failure.
struct CaseCounts {
  int differing = 0;
  int printed = 0;
  int signOnly = 0;
  uint32_t maxUlp = 0;
  bool f0Differed = false;
};

// A full copy of the template keeps registers left by one side from reaching the other. Guest
// memory is not reset here; that is up to the caller.
void runSide(CheckState& s, R5900Context& ctx, RecompiledFunction fn, uint32_t address) {
  ctx = *s.templ;
  ctx.pc = address;
  fn(s.rdram, &ctx, s.runtime);
}

void printDump(const CheckState& s, const char* side, const uint8_t* bytes, uint32_t firstByte) {
  const uint32_t at = firstByte & ~0xFu;
  std::fprintf(s.out, "[stubcheck]     %s %08x:", side, at);
  for (uint32_t w = 0; w < 16; ++w) {
    const uint32_t offset = at - kStubCheckArea + 4 * w;
    uint32_t word = 0;
    // Words past the end of the area print as 0 instead of being read from beyond the image. The
    // offset cannot wrap, because the area starts on a multiple of 16 and firstByte lies inside
    // it.
    if (offset + 4 <= kStubCheckAreaSize) std::memcpy(&word, bytes + offset, 4);
    std::fprintf(s.out, " %08x", word);
  }
  std::fprintf(s.out, "\n");
}

void ordinaryTrial(CheckState& s, const StubCheckCase& c, StubCheckRandom& random, CaseCounts& n) {
  // Has to come first: it refills the area, and the image saved next must already contain this
  // trial's input.
  const StubCompare mode = stubCheckInputs(c.kind, random, *s.templ, s.rdram);
  std::memcpy(s.saved.data(), s.area(), kStubCheckAreaSize);
  runSide(s, *s.game, c.gameFunction, c.address);
  std::memcpy(s.gameResult.data(), s.area(), kStubCheckAreaSize);
  // The handler must start from the bytes the game's code started from, not from its output.
  std::memcpy(s.area(), s.saved.data(), kStubCheckAreaSize);
  runSide(s, *s.handler, c.handler, c.address);

  const int memoryDiff = std::memcmp(s.area(), s.gameResult.data(), kStubCheckAreaSize);
  const bool memoryDiffers = memoryDiff != 0;
  const uint64_t gv0 = gpr(*s.game, kV0), hv0 = gpr(*s.handler, kV0);
  const char* registerDiff = "";
  switch (mode) {
    case StubCompare::kNone: break;
    case StubCompare::kV0Low:
      if (static_cast<uint32_t>(gv0) != static_cast<uint32_t>(hv0)) registerDiff = " v0";
      break;
    case StubCompare::kV0:
      if (gv0 != hv0) registerDiff = " v0(64)";
      break;
    case StubCompare::kV0Sign: {
      const int32_t g = static_cast<int32_t>(gv0), h = static_cast<int32_t>(hv0);
      // Reduces each value to -1, 0 or 1, so results of 1 and 32 agree. Such a pair is counted
      // below, but only when memory agrees too.
      if ((g > 0) - (g < 0) != (h > 0) - (h < 0)) {
        registerDiff = " v0 sign";
      } else if (g != h && !memoryDiffers) {
        ++n.signOnly;
      }
      break;
    }
    case StubCompare::kF0: {
      const uint32_t g = s.game->fpr[0], h = s.handler->fpr[0];
      if (g != h) {
        registerDiff = " f0";
        n.f0Differed = true;
        // For values of one sign the distance of the bit patterns is the number of float steps:
        // 0x3F800001 against 0x3F800000 is 1. Opposite signs give huge numbers; +0 against -0
        // counts 0x80000000.
        n.maxUlp = std::max(n.maxUlp, g > h ? g - h : h - g);
      }
      break;
    }
  }
  if (!memoryDiffers && registerDiff[0] == '\0') return;
  const bool first = n.differing++ == 0;
  if (n.printed >= kPrintedTrials) return;
  ++n.printed;
  uint32_t firstByte = 0;
  if (memoryDiffers) {
    // The search needs no bound because memcmp has found a difference; without one it would run
    // past the area.
    uint32_t i = 0;
    while (s.area()[i] == s.gameResult[i]) ++i;
    firstByte = kStubCheckArea + i;
  }
  const std::string where = memoryDiffers ? " (first byte at " + std::to_string(firstByte) + ")" : "";
  const R5900Context& t = *s.templ;
  std::fprintf(s.out,
               "[stubcheck]   %s %s%s: a0=%llx a1=%llx a2=%llx a3=%llx f12=%.9g f13=%.9g -> game v0=%llx f0=%.9g, "
               "handler v0=%llx f0=%.9g%s\n",
               c.label, memoryDiffers ? "memory" : "", registerDiff, static_cast<unsigned long long>(gpr(t, kA0)),
               static_cast<unsigned long long>(gpr(t, kA1)), static_cast<unsigned long long>(gpr(t, kA2)),
               static_cast<unsigned long long>(gpr(t, kA3)), floatOf(t.fpr[12]), floatOf(t.fpr[13]),
               static_cast<unsigned long long>(gv0), floatOf(s.game->fpr[0]), static_cast<unsigned long long>(hv0),
               floatOf(s.handler->fpr[0]), where.c_str());
  // Only the first differing trial of a case can dump memory, and if it differed in a register
  // alone, no later one does. The area still holds the handler's output here.
  if (first && memoryDiffers) {
    printDump(s, "game   ", s.gameResult.data(), firstByte);
    printDump(s, "handler", s.area(), firstByte);
  }
}

// Four calls from the same seed of the C library's random state.
void randValues(CheckState& s, RecompiledFunction fn, uint32_t address, uint32_t reent, uint64_t seed, uint32_t v[4]) {
  // The generator's state lives in guest memory, so the seed is written once and the four calls
  // advance it there, although runSide resets the registers before each of them.
  std::memcpy(s.rdram + reent + kRandSeedOffset, &seed, 8);
  for (int i = 0; i < 4; ++i) {
    runSide(s, *s.spare, fn, address);
    v[i] = static_cast<uint32_t>(gpr(*s.spare, kV0));
  }
}

void randTrial(CheckState& s, const StubCheckCase& c, uint32_t reent, StubCheckRandom& random, CaseCounts& n) {
  const uint64_t seed = random.next();
  uint32_t g[4], h[4];
  randValues(s, c.gameFunction, c.address, reent, seed, g);
  randValues(s, c.handler, c.address, reent, seed, h);
  if (std::memcmp(g, h, sizeof g) == 0) return;
  if (n.differing++ >= kPrintedRandTrials) return;
  std::fprintf(s.out, "[stubcheck]   %s seed %016llx: game %08x %08x %08x %08x, handler %08x %08x %08x %08x\n", c.label,
               static_cast<unsigned long long>(seed), g[0], g[1], g[2], g[3], h[0], h[1], h[2], h[3]);
}

// The guest address of the reentrancy structure, or 0 when the pointer word
// is not in RDRAM or does not point into it.
uint32_t reentrancyStructure(const CheckState& s) {
  // Drops the top three address bits, which select the MIPS segment: 0x80345678 becomes
  // 0x00345678. The results stay below 0x20000000, so the sums in the range tests cannot overflow.
  const uint32_t at = s.cases.reentrancyPointer & 0x1FFFFFFFu;
  if (s.cases.reentrancyPointer == 0 || at + 4 > 0x2000000u) return 0;
  uint32_t value = 0;
  std::memcpy(&value, s.rdram + at, 4);
  value &= 0x1FFFFFFFu;
  // The 8 seed bytes at offset 0xA8 must fit below 32 MiB: 0x1FFFF50 + 0xB0 is 0x2000000 and still
  // accepted.
  return value + kRandSeedOffset + 8 <= 0x2000000u ? value : 0;
}

// True when the case differs.
bool runCase(CheckState& s, const StubCheckCase& c) {
  StubCheckRandom random = StubCheckRandom::forCase(c.address);
  CaseCounts n;
  int trials = s.trials;
  if (std::strcmp(c.kind, "rand") == 0) {
    // Without a pointer in the table the case is skipped silently: it prints no line and does not
    // count as differing.
    if (s.cases.reentrancyPointer == 0) return false;
    const uint32_t reent = reentrancyStructure(s);
    trials = kRandTrials;
    for (int i = 0; i < trials; ++i) {
      if (reent != 0) randTrial(s, c, reent, random, n);
    }
    if (reent == 0) {
      std::fprintf(s.out, "[stubcheck]   %s: the reentrancy pointer at 0x%08x does not point into RDRAM\n", c.label,
                   s.cases.reentrancyPointer);
      // No trial ran, so the full count is entered by hand; otherwise a bad pointer would be
      // reported as exact.
      n.differing = trials;
    }
  } else {
    for (int i = 0; i < trials; ++i) ordinaryTrial(s, c, random, n);
  }
  const char* verdict = n.differing > 0 ? "DIFFERS"
                        : n.signOnly > 0 ? "same (strcmp-style values differ in size only)"
                                         : "exact";
  const std::string suffix = n.f0Differed ? ", max " + std::to_string(n.maxUlp) + " ulp" : "";
  std::fprintf(s.out, "[stubcheck] %-22s 0x%08x %-8s %s: %d/%d trials differ%s\n", c.label, c.address,
               c.bound ? "bound" : "unbound", verdict, n.differing, trials, suffix.c_str());
  return n.differing > 0;
}

// Round toward zero while it lives; the mode before it afterwards.
class RoundingTowardZero {
 public:
  // The old mode is saved before the body changes it. The EE's FPU truncates, so host float
  // arithmetic has to do the same to give equal bits.
  RoundingTowardZero() : saved_(std::fegetround()) { std::fesetround(FE_TOWARDZERO); }
  ~RoundingTowardZero() { std::fesetround(saved_); }
  RoundingTowardZero(const RoundingTowardZero&) = delete;
  RoundingTowardZero& operator=(const RoundingTowardZero&) = delete;

 private:
  int saved_;
};

}  // namespace

// The order of the shifts fixes the sequence and with it the inputs of the cases. A state of 0
// would stay 0 for ever.
uint64_t StubCheckRandom::next() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

StubCheckRandom StubCheckRandom::forCase(uint32_t guestAddress) {
  // Multiplying by an odd number modulo 2^64 and then xoring loses nothing, so two different
  // addresses cannot start from the same state.
  return StubCheckRandom{(uint64_t{guestAddress} * 0x100000001B3ull) ^ 0x9E3779B97F4A7C15ull};
}

uint64_t nextRandomBelow(StubCheckRandom& random, uint64_t n) {
  // Drawn before n is looked at, so the state moves on by one step even when n is 0.
  const uint64_t v = random.next();
  return n == 0 ? 0 : v % n;
}

uint32_t stubCheckString(uint8_t* rdram, StubCheckRandom& random, uint32_t base, char* copy, int maxLength) {
  const uint64_t first = random.next();
  // A negative maxLength gives the empty string without a draw for the length.
  const uint64_t length = maxLength < 0 ? 0 : random.next() % static_cast<uint64_t>(maxLength + 1);
  const uint32_t at = base + static_cast<uint32_t>(first & 0xF);
  for (uint64_t i = 0; i < length; ++i) rdram[at + i] = static_cast<uint8_t>(kAlphabet[random.next() % 10]);
  rdram[at + length] = 0;
  if (copy != nullptr) std::memcpy(copy, rdram + at, length + 1);
  return at;
}

StubCompare stubCheckInputs(const char* kindText, StubCheckRandom& random, R5900Context& templ, uint8_t* rdram) {
  refillArea(rdram, random);
  const std::string kind = kindText != nullptr ? kindText : "";
  if (oneOf(kind, {"memcpy", "memmove", "memset", "memclr", "memcmp", "memchr"})) {
    return memoryInputs(kind, random, templ, rdram);
  }
  if (oneOf(kind, {"str1", "strchr", "strcpy", "strncpy", "strcat", "strncat", "strstr"})) {
    stringInputs(kind, random, templ, rdram);
    return StubCompare::kV0Low;
  }
  if (oneOf(kind, {"str2", "str2n"})) {
    stringInputs(kind, random, templ, rdram);
    return StubCompare::kV0Sign;
  }
  if (oneOf(kind, {"div64", "div64u", "ksinf", "kcosf", "rempio2f", "f1", "d1"})) {
    return numberInputs(kind, random, templ);
  }
  if (oneOf(kind, {"zbufaddr", "defdisp", "defdraw", "defclear"})) return graphicsInputs(kind, random, templ);
  // An unknown or null kind sets no arguments: both sides run with what the template holds, and
  // only memory is compared.
  return StubCompare::kNone;
}

int runStubCheck(const SelfCheckCases& cases, uint8_t* rdram, PS2Runtime* runtime, std::FILE* out, int trials) {
  std::fprintf(out, "[stubcheck] %d library functions: game code vs runtime handler, %d random inputs each\n",
               cases.stubCount, trials);
  const RoundingTowardZero rounding;
  CheckState s{rdram, runtime, out, cases, trials};
  // Set once for the run: the input builders write no general register other than a0 to t3, so
  // these three last from case to case.
  setGpr(*s.templ, kGp, cases.gp);
  setGpr(*s.templ, kSp, kStackTop);
  setGpr(*s.templ, kRa, kReturnAddress);
  int differing = 0;
  for (int i = 0; i < cases.stubCount; ++i) differing += runCase(s, cases.stubs[i]) ? 1 : 0;
  std::fprintf(out, "[stubcheck] done: %d of %d differ from the game's code\n", differing, cases.stubCount);
  return differing;
}

int runStubCheck(uint8_t* rdram, PS2Runtime& runtime) {
  return runStubCheck(processSelfCheckCases().cases(), rdram, &runtime, stderr);
}
