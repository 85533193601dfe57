/*
 * Runs the guest's memory and string calls directly on host memory, taking arguments from the
 * context and leaving the result in v0. The memory handlers ask guestRun for a new host location
 * each time a chunk ends, so a range may cross regions; the string handlers resolve each address
 * once and stay inside that one run. Destination-returning calls give back a0 even when nothing
 * could be copied. The fill, copy and memcmp handlers first cut their size through clampGuestSize,
 * whose per-name counters are shared behind a mutex and limit how many notes are printed.
 */
#include "guest_string_functions.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string.h>  // strnlen, memmem
#include <vector>

#include "guest_memory_access.h"
#include "handler_registers.h"

namespace ps2_stubs {
namespace {

std::string hex(uint32_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

void errorLine(const std::string& text) { std::cerr << text + "\n" << std::flush; }

std::string validity(uint32_t address, const GuestRun& run) {
  return "0x" + hex(address) + " (host ptr valid: " + (run.data ? "1" : "0") + ")";
}

// fn(host bytes, count) over [address, address + n) region by region; stops at
// the first byte without a host location.
template <class Fn>
void forEachRun(uint8_t* rdram, uint32_t address, uint32_t n, Fn fn) {
  // The loop relies on a run with data holding at least one byte; otherwise n would never shrink.
  while (n > 0) {
    const GuestRun run = guestRun(rdram, address);
    if (!run.data) return;
    const uint32_t chunk = std::min(run.size, n);
    fn(run.data, chunk);
    address += chunk;
    n -= chunk;
  }
}

// A guest string seen from the host: it ends at its NUL or at the end of its
// region, whichever comes first.
size_t boundedLength(const GuestRun& run, size_t limit = SIZE_MAX) {
  return ::strnlen(reinterpret_cast<const char*>(run.data), std::min<size_t>(run.size, limit));
}

// The C locale's tolower, whatever locale the host process has set.
int asciiLower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Reading past the run yields 0, which gives a string cut off by its region end an implied NUL.
uint8_t byteAt(const GuestRun& run, size_t i) { return i < run.size ? run.data[i] : 0; }

// Bytes are compared as unsigned values, and the result is their difference: 0x80 against 0x7F
// gives 1. Equal bytes that are both 0 end the comparison early.
int compareBounded(const GuestRun& a, const GuestRun& b, size_t limit) {
  for (size_t i = 0; i < limit; ++i) {
    const int ca = byteAt(a, i), cb = byteAt(b, i);
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

// Copies at most `count` bytes of src to the end of dst's region, then a NUL
// when there is room for it.
void copyTerminated(const GuestRun& dst, size_t at, const uint8_t* src, size_t count) {
  // With 4 bytes left after `at`, a count of 3 copies 3 bytes and a NUL, while a count of 10
  // copies 4 bytes and leaves no NUL.
  if (at >= dst.size) return;
  const size_t n = std::min(count, dst.size - at);
  std::memmove(dst.data + at, src, n);
  if (at + n < dst.size) dst.data[at + n] = 0;
}

bool copyArgumentsValid(const char* name, uint32_t d, const GuestRun& dst, uint32_t s, const GuestRun& src) {
  if (dst.data && src.data) return true;
  errorLine(std::string(name) + " error: Invalid address provided. Dest: " + validity(d, dst) + ", Src: " +
            validity(s, src));
  return false;
}

bool compareArgumentsValid(const char* name, uint32_t a, const GuestRun& ra, uint32_t b, const GuestRun& rb,
                           R5900Context* ctx) {
  if (ra.data && rb.data) return true;
  errorLine(std::string(name) + " error: Invalid address provided. Str1: " + validity(a, ra) + ", Str2: " +
            validity(b, rb));
  // The result is set here so that the caller can return at once: -1 when only the second address
  // is bad, 1 when the first one is.
  setV0Whole(ctx, ra.data ? -1 : 1);
  return false;
}

void fill(uint8_t* rdram, R5900Context* ctx, uint32_t n, uint8_t value, const char* name) {
  // The destination is a0 for both callers; the size comes in as a parameter because memset has it
  // in a2 and memclr in a1.
  forEachRun(rdram, argU32(ctx, 0), clampGuestSize(n, name), [&](uint8_t* p, uint32_t count) {
    std::memset(p, value, count);
  });
  returnA0(ctx);
}

}  // namespace

SizeClampCounts& SizeClampCounts::processDefault() {
  static SizeClampCounts counts;
  return counts;
}

uint32_t SizeClampCounts::record(const std::string& name) {
  std::lock_guard lock(mutex_);
  return ++counts_[name];
}

uint32_t SizeClampCounts::count(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

uint32_t clampGuestSize(uint32_t size, const char* name, SizeClampCounts& counts) {
  if (size <= kGuestSizeClamp) return size;
  const std::string label = name ? name : "memop";
  // The count goes up on each clamp, also after the notes have stopped, so count() still tells the
  // full number.
  if (counts.record(label) <= kSizeClampNotesPerName)
    errorLine("[" + label + "] size clamp from 0x" + hex(size) + " to 0x" + hex(kGuestSizeClamp));
  return kGuestSizeClamp;
}

uint32_t clampGuestSize(uint32_t size, const char* name) {
  return clampGuestSize(size, name, SizeClampCounts::processDefault());
}

void memcpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  uint32_t dst = argU32(ctx, 0), src = argU32(ctx, 1);
  uint32_t n = clampGuestSize(argU32(ctx, 2), "memcpy");
  while (n > 0) {
    // Both sides are resolved again each round because their regions can end at different points.
    // With 0x100 bytes left at dst, 0x40 at src and n = 0x200, the first chunk is 0x40.
    const GuestRun d = guestRun(rdram, dst), s = guestRun(rdram, src);
    if (!d.data || !s.data) break;
    const uint32_t chunk = std::min({d.size, s.size, n});
    std::memmove(d.data, s.data, chunk);
    dst += chunk;
    src += chunk;
    n -= chunk;
  }
  returnA0(ctx);
}

void memmove(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t n = clampGuestSize(argU32(ctx, 2), "memmove");
  // Gathered first, so overlapping ranges move as a whole.
  std::vector<uint8_t> bytes;
  forEachRun(rdram, argU32(ctx, 1), n, [&](uint8_t* p, uint32_t count) { bytes.insert(bytes.end(), p, p + count); });
  size_t at = 0;
  // The size is what was gathered, not n: if the source ran out of host locations early, the rest
  // of the destination keeps its old bytes.
  forEachRun(rdram, argU32(ctx, 0), uint32_t(bytes.size()), [&](uint8_t* p, uint32_t count) {
    std::memcpy(p, bytes.data() + at, count);
    at += count;
  });
  returnA0(ctx);
}

void memset(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  fill(rdram, ctx, argU32(ctx, 2), uint8_t(argU32(ctx, 1)), "memset");
}

void memclr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { fill(rdram, ctx, argU32(ctx, 1), 0, "memclr"); }

void memcmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  uint32_t a = argU32(ctx, 0), b = argU32(ctx, 1);
  uint32_t n = clampGuestSize(argU32(ctx, 2), "memcmp");
  int result = 0;
  while (n > 0) {
    const GuestRun ra = guestRun(rdram, a), rb = guestRun(rdram, b);
    if (!ra.data || !rb.data) {
      // Reached only when the bytes before this point were equal. Two missing sides count as
      // equal; otherwise the side that still has memory is the greater one.
      result = (!ra.data && !rb.data) ? 0 : (ra.data ? 1 : -1);
      break;
    }
    const uint32_t chunk = std::min({ra.size, rb.size, n});
    const auto mismatch = std::mismatch(ra.data, ra.data + chunk, rb.data);
    // std::mismatch returns the end of the first range when the chunk is equal, so the iterators
    // may be dereferenced only after this test.
    if (mismatch.first != ra.data + chunk) {
      result = int(*mismatch.first) - int(*mismatch.second);
      break;
    }
    a += chunk;
    b += chunk;
    n -= chunk;
  }
  setV0Whole(ctx, result);
}

void memchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t s = argU32(ctx, 0);
  const uint8_t c = uint8_t(argU32(ctx, 1));
  const uint32_t n = argU32(ctx, 2);
  uint32_t offset = 0;
  while (offset < n) {
    const GuestRun run = guestRun(rdram, s + offset);
    if (!run.data) break;
    const uint32_t chunk = std::min(run.size, n - offset);
    if (const void* hit = ::memchr(run.data, c, chunk)) {
      // The hit is turned back into a guest address from s itself: s + offset + distance within
      // the run. Going through int32_t sign-extends it in v0, so 0x80001000 becomes
      // 0xFFFFFFFF80001000.
      setV0Whole(ctx, int64_t(int32_t(s + offset + uint32_t(static_cast<const uint8_t*>(hit) - run.data))));
      return;
    }
    offset += chunk;
  }
  setV0Whole(ctx, 0);
}

void strcpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t d = argU32(ctx, 0), s = argU32(ctx, 1);
  const GuestRun dst = guestRun(rdram, d), src = guestRun(rdram, s);
  if (copyArgumentsValid("strcpy", d, dst, s, src)) copyTerminated(dst, 0, src.data, boundedLength(src));
  returnA0(ctx);
}

void strncpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t d = argU32(ctx, 0), s = argU32(ctx, 1), n = argU32(ctx, 2);
  const GuestRun dst = guestRun(rdram, d), src = guestRun(rdram, s);
  if (copyArgumentsValid("strncpy", d, dst, s, src)) {
    const size_t room = std::min<size_t>(n, dst.size);
    // For n = 8 and "abc", 3 bytes are copied and the next 5 are zeroed. For n = 3 the room is
    // used up and no NUL is written, as C's strncpy does.
    const size_t copied = std::min(boundedLength(src, n), room);
    std::memmove(dst.data, src.data, copied);
    std::memset(dst.data + copied, 0, room - copied);
  }
  returnA0(ctx);
}

void strcat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t d = argU32(ctx, 0), s = argU32(ctx, 1);
  const GuestRun dst = guestRun(rdram, d), src = guestRun(rdram, s);
  if (copyArgumentsValid("strcat", d, dst, s, src)) {
    // A destination without a NUL in its region has no end to append at.
    const size_t end = boundedLength(dst);
    if (end < dst.size) copyTerminated(dst, end, src.data, boundedLength(src));
  }
  returnA0(ctx);
}

void strncat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t d = argU32(ctx, 0), s = argU32(ctx, 1), n = argU32(ctx, 2);
  const GuestRun dst = guestRun(rdram, d), src = guestRun(rdram, s);
  if (copyArgumentsValid("strncat", d, dst, s, src)) {
    const size_t end = boundedLength(dst);
    // n limits the appended characters, not the total: "ab" with "xyz" and n = 2 becomes "abxy"
    // plus a NUL. As in strcat, a destination with no NUL in its region is left as it is.
    if (end < dst.size) copyTerminated(dst, end, src.data, boundedLength(src, n));
  }
  returnA0(ctx);
}

void strcmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t a = argU32(ctx, 0), b = argU32(ctx, 1);
  const GuestRun ra = guestRun(rdram, a), rb = guestRun(rdram, b);
  if (!compareArgumentsValid("strcmp", a, ra, b, rb, ctx)) return;
  // One step past the longer run, both sides read as 0, so the comparison always ends with a
  // result. With runs of 10 and 4 bytes the limit is 11.
  setV0Whole(ctx, compareBounded(ra, rb, size_t(std::max(ra.size, rb.size)) + 1));
}

void strncmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t a = argU32(ctx, 0), b = argU32(ctx, 1), n = argU32(ctx, 2);
  const GuestRun ra = guestRun(rdram, a), rb = guestRun(rdram, b);
  if (!compareArgumentsValid("strncmp", a, ra, b, rb, ctx)) return;
  setV0Whole(ctx, compareBounded(ra, rb, std::min<size_t>(n, size_t(std::max(ra.size, rb.size)) + 1)));
}

void strlen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t s = argU32(ctx, 0);
  const GuestRun run = guestRun(rdram, s);
  if (!run.data) {
    errorLine("strlen error: Invalid address provided: 0x" + hex(s));
    setV0Whole(ctx, 0);
    return;
  }
  setV0Whole(ctx, int64_t(boundedLength(run)));
}

void strrchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t s = argU32(ctx, 0);
  const uint8_t c = uint8_t(argU32(ctx, 1));
  const GuestRun run = guestRun(rdram, s);
  if (!run.data) {
    errorLine("strrchr error: Invalid address provided: 0x" + hex(s));
    setV0Whole(ctx, 0);
    return;
  }
  const size_t length = boundedLength(run);
  const uint8_t* hit = nullptr;
  if (c == 0) {
    // Searching for 0 finds the terminator itself; a string cut off by its region end has none, so
    // the result is 0.
    if (length < run.size) hit = run.data + length;
  } else {
    // Walks backwards from the last character, so the first match met is the last one in the
    // string. The `i-- > 0` form handles an empty string without wrapping below 0.
    for (size_t i = length; i-- > 0;)
      if (run.data[i] == c) {
        hit = run.data + i;
        break;
      }
  }
  setV0Whole(ctx, hit ? int64_t(int32_t(guestAddressOfHostLocation(rdram, hit))) : 0);
}

void strstr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t h = argU32(ctx, 0), n = argU32(ctx, 1);
  const GuestRun hay = guestRun(rdram, h), needle = guestRun(rdram, n);
  if (!hay.data || !needle.data) {
    errorLine("strstr error: Invalid address provided. Haystack: " + validity(h, hay) + ", Needle: " +
              validity(n, needle));
    setV0Whole(ctx, 0);
    return;
  }
  // memmem takes explicit lengths, so neither string needs a NUL inside its region. An empty
  // needle matches at the start of the haystack.
  const void* hit = ::memmem(hay.data, boundedLength(hay), needle.data, boundedLength(needle));
  setV0Whole(ctx, hit ? int64_t(int32_t(guestAddressOfHostLocation(rdram, hit))) : 0);
}

void compareNoCase(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const std::string a = readGuestString(rdram, runtime, argU32(ctx, 0), kCompareNoCaseLimit);
  const std::string b = readGuestString(rdram, runtime, argU32(ctx, 1), kCompareNoCaseLimit);
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const int ca = asciiLower(static_cast<unsigned char>(a[i]));
    const int cb = asciiLower(static_cast<unsigned char>(b[i]));
    if (ca != cb) {
      setV0Whole(ctx, ca - cb);
      return;
    }
  }
  // When the common part is equal, the length difference decides: "abc" against "AB" gives 3 - 2 =
  // 1, not the value of the extra character.
  setV0Whole(ctx, int64_t(a.size()) - int64_t(b.size()));
}

}  // namespace ps2_stubs
