/*
 * Formats guest printf text with the host's snprintf, one directive at a time. The parser copies
 * literal text, collects flags, width, precision and length, and hands each conversion to a
 * routine that fetches the value and rebuilds a host directive with types the host expects. Values
 * come from one of two sources with the same fetch32 and fetch64 interface: registers followed by
 * stack words, or a guest va_list. Fetching moves the position in the caller's argument struct, so
 * the order of fetches must follow the order of the guest's arguments. The printf handlers answer
 * with the length of the text, while vsprintf also writes it to guest memory.
 */
#include "guest_printf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "guest_memory_access.h"
#include "handler_registers.h"

namespace {

enum class LengthModifier { None, H, HH, L, LL, J, Z, T, LongDouble };

struct ConversionDirective {
  std::string flags;
  bool hasWidth = false;
  int64_t width = 0;  // negative: left-justified
  bool hasPrecision = false;
  int64_t precision = 0;  // -1 for a negative precision argument
  LengthModifier length = LengthModifier::None;
  char conversion = 0;
};

// Slots 0 to 7 are argument registers and later slots are words on the guest stack. The struct is
// held by reference, so the caller sees how far the slots have advanced.
class RegisterArgSource {
 public:
  explicit RegisterArgSource(GuestRegisterArgs& args) : args_(args) {}
  uint32_t fetch32() { return slot(args_.nextSlot++); }
  uint64_t fetch64() {
    // A 64-bit value starts at an even slot: with nextSlot at 3, slot 3 is skipped, slots 4 and 5
    // give the low and high words, and the next fetch starts at 6.
    if (args_.nextSlot & 1) ++args_.nextSlot;
    const uint64_t low = slot(args_.nextSlot);
    const uint64_t high = slot(args_.nextSlot + 1);
    args_.nextSlot += 2;
    return low | high << 32;
  }

 private:
  uint32_t slot(uint32_t i) const {
    if (i < 8) return args_.ctx ? ps2_stubs::argU32(args_.ctx, static_cast<int>(i)) : 0;
    uint32_t word = 0;
    // Slot 8 is at stackBase and slot 9 is 4 bytes above it. A word that cannot be read counts as
    // 0, because the read leaves its output alone on failure.
    readGuestWord32(args_.rdram, args_.runtime, args_.stackBase + (i - 8) * 4, word);
    return word;
  }
  GuestRegisterArgs& args_;
};

// Walks a va_list as a plain guest address that moves up through memory; unreadable words count as
// 0 here too.
class VaListArgSource {
 public:
  explicit VaListArgSource(GuestVaListArgs& args) : args_(args) {}
  uint32_t fetch32() {
    const uint32_t v = word(args_.address);
    args_.address += 4;
    return v;
  }
  uint64_t fetch64() {
    // Rounds up to a multiple of 8 first: from 0x1004 the value is read at 0x1008 and the address
    // ends at 0x1010.
    args_.address = (args_.address + 7) & ~7u;
    const uint64_t low = word(args_.address);
    const uint64_t high = word(args_.address + 4);
    args_.address += 8;
    return low | high << 32;
  }

 private:
  uint32_t word(uint32_t address) const {
    uint32_t v = 0;
    readGuestWord32(args_.rdram, args_.runtime, address, v);
    return v;
  }
  GuestVaListArgs& args_;
};

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at i, saturating just above the field limit.
int64_t parseDigits(std::string_view f, size_t& i) {
  int64_t v = 0;
  while (i < f.size() && isDigit(f[i])) {
    // Clamping at every digit keeps a long run of digits from overflowing, while the index still
    // passes all of them.
    v = std::min<int64_t>(v * 10 + (f[i] - '0'), kGuestPrintfFieldLimit + 1);
    ++i;
  }
  return v;
}

// Only ll and j make an integer conversion take 64 bits; with any other modifier, l included, it
// takes one 32-bit value.
bool isWideInteger(LengthModifier m) { return m == LengthModifier::LL || m == LengthModifier::J; }

// Writes the directive anew for the host. The guest's own length modifier is left out and the
// caller names the one that fits the host type it passes.
std::string hostConversion(const ConversionDirective& directive, const char* lengthText, char conversion,
                              bool withPrecision = true) {
  std::string s = "%";
  // A negative width from '*' means left-justified: -8 without flags gives "%-8", and a '-'
  // already among the flags is not repeated.
  if (directive.hasWidth && directive.width < 0 && directive.flags.find('-') == std::string::npos) s += '-';
  s += directive.flags;
  // The width is held in 64 bits, so even the lowest 32-bit argument can be negated. The clamp
  // bounds the padding a guest can ask for.
  if (directive.hasWidth) s += std::to_string(std::min<int64_t>(directive.width < 0 ? -directive.width : directive.width,
                                                           kGuestPrintfFieldLimit));
  if (directive.hasPrecision && withPrecision)
    s += '.' + std::to_string(std::min<int64_t>(std::max<int64_t>(directive.precision, 0), kGuestPrintfFieldLimit));
  s += lengthText;
  s += conversion;
  return s;
}

// Measures, then formats into exactly that much room. False when the host
// formatter reports an error; nothing is appended then.
template <class T>
bool appendHostFormatted(std::string& out, const std::string& directive, T value) {
  // The compiler cannot check a directive built at run time, so the caller must pair it with the
  // right type: long long with "ll", double, int or a C string with no length.
  const int n = std::snprintf(nullptr, 0, directive.c_str(), value);
  if (n < 0) return false;
  const size_t old = out.size();
  // The extra byte holds the terminator that snprintf writes, and the final resize takes it off
  // again.
  out.resize(old + size_t(n) + 1);
  if (std::snprintf(out.data() + old, size_t(n) + 1, directive.c_str(), value) != n) {
    out.resize(old);
    return false;
  }
  out.resize(old + size_t(n));
  return true;
}

// The fallback when the full directive fails: the value without width or flags, or a '?' if that
// fails as well.
template <class T>
void appendPlain(std::string& out, const char* plainFormat, T value) {
  if (!appendHostFormatted(out, plainFormat, value)) out += '?';
}

template <class Source>
void convert(std::string& out, const ConversionDirective& directive, Source& args, uint8_t* rdram, PS2Runtime* runtime) {
  const char c = directive.conversion;
  switch (c) {
    case 'd':
    case 'i': {
      // A 32-bit value is sign-extended and then printed as long long, so 0xFFFFFFFF gives -1 and
      // one host type serves both sizes.
      const int64_t v = isWideInteger(directive.length) ? int64_t(args.fetch64()) : int64_t(int32_t(args.fetch32()));
      if (!appendHostFormatted(out, hostConversion(directive, "ll", c), static_cast<long long>(v)))
        appendPlain(out, "%lld", static_cast<long long>(v));
      return;
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
      // Here the value is zero-extended instead, so 0xFFFFFFFF prints as 4294967295 with %u.
      const uint64_t v = isWideInteger(directive.length) ? args.fetch64() : uint64_t(args.fetch32());
      if (!appendHostFormatted(out, hostConversion(directive, "ll", c), static_cast<unsigned long long>(v))) {
        const char* plain = c == 'o' ? "%llo" : c == 'u' ? "%llu" : c == 'x' ? "%llx" : "%llX";
        appendPlain(out, plain, static_cast<unsigned long long>(v));
      }
      return;
    }
    case 'a':
    case 'A':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': {
      // Floating-point values are always fetched as 64 bits, since C promotes a float to double in
      // a variable argument list.
      const uint64_t bits = args.fetch64();
      double v;
      std::memcpy(&v, &bits, sizeof v);
      if (!appendHostFormatted(out, hostConversion(directive, "", c), v)) appendPlain(out, "%f", v);
      return;
    }
    case 'c': {
      // Only the low byte counts. A zero byte is still one character and stays inside the text.
      const int v = int(args.fetch32() & 0xFFu);
      if (!appendHostFormatted(out, hostConversion(directive, "", c), v)) out += char(v);
      return;
    }
    case 's': {
      const uint32_t address = args.fetch32();
      // Address 0 is handled before reading, since readGuestString would give an empty string for
      // it.
      const std::string text =
          address == 0 ? std::string("(null)") : readGuestString(rdram, runtime, address, ps2_stubs::kPrintfStringArgLimit);
      if (!appendHostFormatted(out, hostConversion(directive, "", c), text.c_str())) out += text;
      return;
    }
    case 'p': {
      // Sixteen upper-case digits without a prefix, whatever the host prints for
      // %p, so that guest-visible text does not depend on the host library.
      const uint32_t v = args.fetch32();
      char digits[17];
      // 0x00ABCDEF becomes 0000000000ABCDEF: sixteen digits, with the seventeenth byte for the
      // terminator.
      std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(v));
      // The digits are printed as a string so that width and '-' still apply. The precision is
      // dropped because %s would use it to cut digits off.
      if (!appendHostFormatted(out, hostConversion(directive, "", 's', false), static_cast<const char*>(digits)))
        appendPlain(out, "0x%llx", static_cast<unsigned long long>(v));
      return;
    }
    default:
      return;
  }
}

template <class Source>
std::string formatWith(uint8_t* rdram, std::string_view f, Source& args, PS2Runtime* runtime) {
  std::string out;
  if (f.empty()) return out;
  out.reserve(f.size() + 32);
  size_t i = 0;
  while (i < f.size()) {
    if (f[i] != '%') {
      // Without another '%', find gives npos, which the minimum turns into the end of the format.
      const size_t next = std::min(f.find('%', i), f.size());
      out.append(f.substr(i, next - i));
      i = next;
      continue;
    }
    // Only two adjacent signs make a literal '%'; "%5%" goes on to the unknown conversions and is
    // copied whole.
    if (i + 1 < f.size() && f[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    ConversionDirective directive;
    size_t j = i + 1;
    while (j < f.size() && isFlag(f[j])) directive.flags += f[j++];
    if (j < f.size() && f[j] == '*') {
      directive.hasWidth = true;
      // A '*' takes its value here, ahead of the precision and the converted value, as C orders
      // the arguments.
      directive.width = int32_t(args.fetch32());
      ++j;
    } else if (j < f.size() && isDigit(f[j])) {
      directive.hasWidth = true;
      directive.width = parseDigits(f, j);
    }
    if (j < f.size() && f[j] == '.') {
      directive.hasPrecision = true;
      ++j;
      if (j < f.size() && f[j] == '*') {
        const int32_t p = int32_t(args.fetch32());
        directive.precision = p < 0 ? -1 : p;
        ++j;
      } else {
        // A point without digits gives precision 0.
        directive.precision = parseDigits(f, j);
      }
    }
    if (j < f.size()) {
      switch (f[j]) {
        case 'h':
          // For "hh" the first step passes one letter and the shared step below passes the other.
          directive.length = (j + 1 < f.size() && f[j + 1] == 'h') ? (++j, LengthModifier::HH) : LengthModifier::H;
          ++j;
          break;
        case 'l':
          directive.length = (j + 1 < f.size() && f[j + 1] == 'l') ? (++j, LengthModifier::LL) : LengthModifier::L;
          ++j;
          break;
        case 'j': directive.length = LengthModifier::J; ++j; break;
        case 'z': directive.length = LengthModifier::Z; ++j; break;
        case 't': directive.length = LengthModifier::T; ++j; break;
        case 'L': directive.length = LengthModifier::LongDouble; ++j; break;
        default: break;
      }
    }
    // The format ended inside a directive, so its text is copied as it stands.
    if (j >= f.size()) {
      out.append(f.substr(i));
      break;
    }
    directive.conversion = f[j];
    // An unknown conversion such as "%k" appears in the output unchanged and takes no argument for
    // itself.
    if (std::string_view("diouxXaAeEfFgGcspn").find(directive.conversion) == std::string_view::npos) {
      out.append(f.substr(i, j - i + 1));
    } else if (directive.conversion == 'n') {
      // The pointer is fetched so that later arguments stay in step, but nothing is stored through
      // it.
      args.fetch32();
    } else {
      convert(out, directive, args, rdram, runtime);
    }
    i = j + 1;
  }
  return out;
}

std::string hex(uint32_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

void errorLine(const std::string& text) { std::cerr << text + "\n" << std::flush; }

// formatArg is the argument index of the format: 0 for printf, and 1 for printf_r, which has
// another argument ahead of it.
void printfCommon(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int formatArg, const char* name) {
  using namespace ps2_stubs;
  const uint32_t formatAddress = argU32(ctx, formatArg);
  if (formatAddress == 0) {
    errorLine(std::string(name) + " error: Invalid format string address provided: 0x0");
    setV0Whole(ctx, -1);
    return;
  }
  const std::string format = readGuestString(rdram, runtime, formatAddress, kPrintfFormatLimit);
  // The variable arguments start in the slot right after the format, so printf_r takes its first
  // value from slot 2.
  GuestRegisterArgs args{rdram, ctx, runtime, uint32_t(formatArg + 1), stackPointer(ctx) + 16};
  const std::string text = formatGuestPrintf(rdram, format, args, runtime);
  setV0Whole(ctx, int64_t(std::min(text.size(), kPrintfTextLimit)));
}

}  // namespace

std::string formatGuestPrintf(uint8_t* rdram, std::string_view format, GuestRegisterArgs& args, PS2Runtime* runtime) {
  RegisterArgSource source(args);
  return formatWith(rdram, format, source, runtime);
}

std::string formatGuestVprintf(uint8_t* rdram, std::string_view format, GuestVaListArgs& args, PS2Runtime* runtime) {
  VaListArgSource source(args);
  return formatWith(rdram, format, source, runtime);
}

namespace ps2_stubs {

void printf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { printfCommon(rdram, ctx, runtime, 0, "printf"); }

void printf_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  printfCommon(rdram, ctx, runtime, 1, "printf_r");
}

void vsprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t dest = argU32(ctx, 0);
  const uint32_t formatAddress = argU32(ctx, 1);
  if (formatAddress == 0) {
    errorLine("vsprintf error: Invalid address provided. Dest: 0x" + hex(dest) + ", Format: 0x0");
    setV0Whole(ctx, -1);
    return;
  }
  const std::string format = readGuestString(rdram, runtime, formatAddress, kPrintfFormatLimit);
  // The third argument is the va_list itself, used as the guest address of the first value.
  GuestVaListArgs args{rdram, runtime, argU32(ctx, 2)};
  std::string text = formatGuestVprintf(rdram, format, args, runtime);
  // The cut comes before the write, so the terminator follows the last kept character and v0
  // counts only what was stored.
  if (text.size() > kVsprintfTextLimit) text.resize(kVsprintfTextLimit);
  // The length covers the terminator too: a text of 5 characters writes 6 bytes and returns 5.
  if (!writeGuestBytes(rdram, runtime, dest, text.c_str(), text.size() + 1)) {
    errorLine("vsprintf error: Failed to write destination buffer at 0x" + hex(dest));
    setV0Whole(ctx, -1);
    return;
  }
  setV0Whole(ctx, int64_t(text.size()));
}

}  // namespace ps2_stubs
