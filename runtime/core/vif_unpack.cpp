/*
 * Turns the elements of an UNPACK command into qwords of VU data memory by one of three routes.
 * The size functions say how much stream a command uses, and the write loops step through elements
 * by the same rule, so the two must change together. The general loop takes one qword at a time,
 * choosing each component from data, row, column or old memory, and can update the row registers.
 * The table handlers join a per-format loader to a shared loop and take no registers at all. VIF0
 * has its own, much simpler loop. Each route needs the command's elements to be wholly present at
 * `data`.
 */
#include "vif_unpack.h"

#include <algorithm>
#include <cstring>

#include <smmintrin.h>

namespace vif_unpack {

namespace {

uint32_t componentBytes(uint32_t vl) { return vl == 0 ? 4 : vl == 2 ? 1 : 2; }

// Component k of an element, zero- or sign-extended to 32 bits.
uint32_t readComponent(const uint8_t* e, uint32_t vl, uint32_t k, bool unsignedData) {
  switch (vl) {
    case 0: {
      uint32_t w;
      // Copied rather than dereferenced because an element need not be aligned for its width.
      std::memcpy(&w, e + 4 * k, 4);
      return w;
    }
    case 2: {
      const uint8_t b = e[k];
      return unsignedData ? uint32_t(b) : uint32_t(int32_t(int8_t(b)));
    }
    default: {
      uint16_t h;
      std::memcpy(&h, e + 2 * k, 2);
      return unsignedData ? uint32_t(h) : uint32_t(int32_t(int16_t(h)));
    }
  }
}

// Widens 5:5:5:1 bits to the top of a byte each: 0x801F gives x = 31 << 3 = 248, y = z = 0 and w =
// 1 << 7 = 128.
void decodeV45(const uint8_t* e, uint32_t out[4]) {
  uint16_t v;
  std::memcpy(&v, e, 2);
  out[0] = uint32_t(v & 0x1Fu) << 3;
  out[1] = uint32_t((v >> 5) & 0x1Fu) << 3;
  out[2] = uint32_t((v >> 10) & 0x1Fu) << 3;
  out[3] = uint32_t((v >> 15) & 0x1u) << 7;
}

}  // namespace

// V4-5 packs four components into one halfword, so it is the exception to count times width: V3-16
// gives 3 * 2 = 6, V4-5 gives 2.
uint32_t elementBytes(uint32_t vl, uint32_t vn) {
  const uint32_t c = vn + 1;
  if (vl == 3) return vn == 3 ? 2 : 2 * c;
  return c * componentBytes(vl);
}

// When filling, each full cycle of WL writes uses CL elements and a last partial cycle at most CL.
// With CL 2, WL 4 and 10 writes that is 2 * 2 + min(2, 2) = 6. WL must not be 0 here or in the
// write loops, which divide by it.
uint32_t elementsInStream(const UnpackShape& s) {
  if (s.cl >= s.wl) return s.writes;
  return s.cl * (s.writes / s.wl) + std::min(s.writes % s.wl, s.cl);
}

// Three V3-8 elements take 9 bytes and so occupy 12, which keeps the next command on a word
// boundary.
uint32_t dataBytes(const UnpackShape& s) {
  const uint32_t bytes = elementsInStream(s) * elementBytes(s.vl, s.vn);
  return (bytes + 3u) & ~3u;
}

void unpackGeneral(uint8_t* vuData, const uint8_t* data, const uint8_t* streamEnd, const UnpackShape& s,
                   uint32_t start, UnpackRegisters& regs) {
  const uint32_t c = s.vn + 1;
  const uint32_t eb = elementBytes(s.vl, s.vn);
  const uint32_t cb = componentBytes(s.vl);
  const bool v45 = s.vl == 3 && s.vn == 3;
  const bool undefinedFormat = s.vl == 3 && s.vn < 3;
  const bool filling = s.cl < s.wl;
  uint32_t element = 0;

  for (uint32_t i = 0; i < s.writes; ++i) {
    const uint32_t r = i % s.wl;
    // Filling writes go to consecutive qwords; skipping ones jump by CL after every WL writes.
    // With CL 4, WL 2 and start 0, writes 0 to 3 land at 0, 1, 4 and 5.
    const uint32_t address = filling ? start + i : start + (i / s.wl) * s.cl + r;
    const bool dataWrite = !filling || r < s.cl;
    uint8_t* target = vuData + ((address & kAddressMask) << 4);
    uint32_t old[4];
    // The old qword is read first because masked components, undefined formats and a V3 w at the
    // end of the stream all fall back to it.
    std::memcpy(old, target, 16);

    uint32_t value[4] = {old[0], old[1], old[2], old[3]};
    bool decoded = false;
    if (dataWrite) {
      const uint8_t* e = data + element * eb;
      // Advances on data writes only, even when nothing gets decoded, so the position stays in
      // step with elementsInStream.
      ++element;
      if (undefinedFormat) {
        // Nothing to decode: the raw bytes land over the start of the qword.
        if (!s.masked && (regs.mode == 0 || regs.mode == 3)) {
          std::memcpy(target, e, 2 * c);
          continue;
        }
      } else if (v45) {
        decodeV45(e, value);
        decoded = true;
      } else {
        for (uint32_t k = 0; k < c; ++k) value[k] = readComponent(e, s.vl, k, s.unsignedData);
        if (s.vn == 0) {
          value[1] = value[2] = value[3] = value[0];
        } else if (s.vn == 1) {
          value[2] = value[0];
          value[3] = value[1];
        } else if (s.vn == 2) {
          // w is whatever follows the element in the stream, when there is any.
          if (e + 4 * cb <= streamEnd) value[3] = readComponent(e, s.vl, 3, s.unsignedData);
        }
        decoded = true;
      }
    }

    // The mask holds one byte per write of the cycle, two bits per component; the fourth and later
    // writes share the last byte. Write 1, component z reads bits 8 + 4 = 12 and 13. The same
    // index picks the column register.
    const uint32_t q = std::min(r, 3u);
    uint32_t out[4];
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t code = s.masked ? (regs.mask >> (8 * q + 2 * k)) & 3u : 0u;
      // A filling write has no element, so a component that asks for data gets the row register
      // instead.
      if (!dataWrite && code == 0) code = 1;
      switch (code) {
        case 0:
          if (!decoded) {
            out[k] = old[k];
            break;
          }
          out[k] = value[k];
          if (!v45) {
            if (regs.mode == 1) {
              out[k] += regs.row[k];
            } else if (regs.mode == 2) {
              out[k] += regs.row[k];
              // The sum becomes the new row value, so differences accumulate over writes: row 10
              // with data 1 then 2 stores 11, then 13. Components masked away from data leave
              // their row register alone.
              regs.row[k] = out[k];
            }
          }
          break;
        case 1: out[k] = regs.row[k]; break;
        case 2: out[k] = regs.col[q]; break;
        default: out[k] = old[k]; break;
      }
    }
    std::memcpy(target, out, 16);
  }
}

// ---------------------------------------------------------------------------
// Fast handlers. Each format is a loader that builds the target qword from an
// element; the loop walks the writes of a skipping (or plain) cycle.

namespace {

inline __m128i load64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load32(const uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return _mm_cvtsi32_si128(w);
}
// Reads exactly n bytes, at most 16, and zeroes the rest, for elements that may end right at the
// end of the stream.
inline __m128i loadPartial(const uint8_t* p, size_t n) {
  alignas(16) uint8_t tmp[16] = {};
  std::memcpy(tmp, p, n);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
}
// 0xC0 selects the top two 16-bit lanes, which are w, from the target.
inline __m128i keepOldW(__m128i v, const uint8_t* target) {
  return _mm_blend_epi16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(target)), 0xC0);
}
inline __m128i xyxy(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 1, 0)); }
inline __m128i xxxx(__m128i v) { return _mm_shuffle_epi32(v, 0); }

template <bool Unsigned>
inline __m128i widen16(__m128i v) {
  return Unsigned ? _mm_cvtepu16_epi32(v) : _mm_cvtepi16_epi32(v);
}
template <bool Unsigned>
inline __m128i widen8(__m128i v) {
  return Unsigned ? _mm_cvtepu8_epi32(v) : _mm_cvtepi8_epi32(v);
}

struct S32 {
  static constexpr uint32_t kBytes = 4;
  static __m128i load(const uint8_t* e, const uint8_t*, const uint8_t*) { return xxxx(load32(e)); }
};
struct V2_32 {
  static constexpr uint32_t kBytes = 8;
  static __m128i load(const uint8_t* e, const uint8_t*, const uint8_t*) { return xyxy(load64(e)); }
};
struct V3_32 {
  static constexpr uint32_t kBytes = 12;
  static __m128i load(const uint8_t* e, const uint8_t* end, const uint8_t* target) {
    // The bound must match the one in unpackGeneral, four components from e, or the two paths
    // would store a different w.
    if (e + 16 <= end) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
    return keepOldW(loadPartial(e, 12), target);
  }
};
template <bool U>
struct S16 {
  static constexpr uint32_t kBytes = 2;
  static __m128i load(const uint8_t* e, const uint8_t*, const uint8_t*) {
    uint16_t h;
    std::memcpy(&h, e, 2);
    return _mm_set1_epi32(U ? int32_t(h) : int32_t(int16_t(h)));
  }
};
template <bool U>
struct V2_16 {
  static constexpr uint32_t kBytes = 4;
  static __m128i load(const uint8_t* e, const uint8_t*, const uint8_t*) { return xyxy(widen16<U>(load32(e))); }
};
template <bool U>
struct V3_16 {
  static constexpr uint32_t kBytes = 6;
  static __m128i load(const uint8_t* e, const uint8_t* end, const uint8_t* target) {
    if (e + 8 <= end) return widen16<U>(load64(e));
    return keepOldW(widen16<U>(loadPartial(e, 6)), target);
  }
};
template <bool U>
struct V4_16 {
  static constexpr uint32_t kBytes = 8;
  static __m128i load(const uint8_t* e, const uint8_t*, const uint8_t*) { return widen16<U>(load64(e)); }
};
template <bool U>
struct S8 {
  static constexpr uint32_t kBytes = 1;
  static __m128i load(const uint8_t* e, const uint8_t*, const uint8_t*) {
    return _mm_set1_epi32(U ? int32_t(e[0]) : int32_t(int8_t(e[0])));
  }
};
template <bool U>
struct V2_8 {
  static constexpr uint32_t kBytes = 2;
  static __m128i load(const uint8_t* e, const uint8_t*, const uint8_t*) {
    return xyxy(widen8<U>(loadPartial(e, 2)));
  }
};
template <bool U>
struct V3_8 {
  static constexpr uint32_t kBytes = 3;
  static __m128i load(const uint8_t* e, const uint8_t* end, const uint8_t* target) {
    if (e + 4 <= end) return widen8<U>(load32(e));
    return keepOldW(widen8<U>(loadPartial(e, 3)), target);
  }
};
template <bool U>
struct V4_8 {
  static constexpr uint32_t kBytes = 4;
  static __m128i load(const uint8_t* e, const uint8_t*, const uint8_t*) { return widen8<U>(load32(e)); }
};
struct V4_5 {
  static constexpr uint32_t kBytes = 2;
  static __m128i load(const uint8_t* e, const uint8_t*, const uint8_t*) {
    uint32_t v[4];
    decodeV45(e, v);
    return _mm_setr_epi32(int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3]));
  }
};

// Writes i go to start + (i / WL) * CL + i % WL; with CL = WL that is one
// contiguous run. Each run is written in pieces that end where the address
// wraps, so the inner loop only steps pointers.
template <typename Format>
void unpackFast(uint8_t* vu, const uint8_t* data, const uint8_t* end, uint32_t writes, uint32_t start,
                uint32_t cl, uint32_t wl) {
  // With CL equal to WL there are no gaps, so all writes form one run and the step of base no
  // longer matters. With CL 4, WL 2 and 5 writes from 0, the runs are 0-1, 4-5 and 8.
  const uint32_t run = cl == wl ? writes : wl;
  const uint8_t* e = data;
  uint32_t base = start;
  for (uint32_t i = 0; i < writes;) {
    uint32_t n = std::min(run, writes - i);
    i += n;
    uint32_t address = base & kAddressMask;
    while (n > 0) {
      // Five writes from 1022 split into a piece of 2 at 1022 and a piece of 3 at 0.
      const uint32_t piece = std::min(n, kAddressMask + 1 - address);
      uint8_t* target = vu + (address << 4);
      for (uint32_t r = 0; r < piece; ++r, target += 16, e += Format::kBytes) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), Format::load(e, end, target));
      }
      n -= piece;
      address = 0;
    }
    base += cl;
  }
}

// V4-32 is a copy: whole runs at a time, split where the address wraps.
void unpackV4_32(uint8_t* vu, const uint8_t* data, const uint8_t*, uint32_t writes, uint32_t start, uint32_t cl,
                 uint32_t wl) {
  const uint32_t run = cl == wl ? writes : wl;
  const uint8_t* e = data;
  uint32_t base = start;
  for (uint32_t i = 0; i < writes;) {
    uint32_t n = std::min(run, writes - i);
    i += n;
    uint32_t address = base & kAddressMask;
    while (n > 0) {
      const uint32_t piece = std::min(n, kAddressMask + 1 - address);
      std::memcpy(vu + (address << 4), e, size_t(piece) << 4);
      e += size_t(piece) << 4;
      n -= piece;
      address = 0;
    }
    base += cl;
  }
}

}  // namespace

// The order must follow vl * 4 + vn, as fastHandler indexes it. A null entry means there is no
// fast form, so test the result before calling it.
const UnpackHandler unpackUnsignedTable[16] = {
    unpackFast<S32>,       unpackFast<V2_32>,       unpackFast<V3_32>,       unpackV4_32,
    unpackFast<S16<true>>, unpackFast<V2_16<true>>, unpackFast<V3_16<true>>, unpackFast<V4_16<true>>,
    unpackFast<S8<true>>,  unpackFast<V2_8<true>>,  unpackFast<V3_8<true>>,  unpackFast<V4_8<true>>,
    nullptr,               nullptr,                 nullptr,                 unpackFast<V4_5>,
};

const UnpackHandler unpackSignedTable[16] = {
    unpackFast<S32>,        unpackFast<V2_32>,        unpackFast<V3_32>,        unpackV4_32,
    unpackFast<S16<false>>, unpackFast<V2_16<false>>, unpackFast<V3_16<false>>, unpackFast<V4_16<false>>,
    unpackFast<S8<false>>,  unpackFast<V2_8<false>>,  unpackFast<V3_8<false>>,  unpackFast<V4_8<false>>,
    nullptr,                nullptr,                  nullptr,                  unpackFast<V4_5>,
};

// Unlike the VIF1 routes, nothing is replicated or taken from beyond the element: S-32 changes x
// alone and V3-32 leaves w as it was.
void unpackVif0(uint8_t* vu0Data, const uint8_t* data, const UnpackShape& s, uint32_t base) {
  constexpr uint32_t kVu0Qwords = 256;
  const uint32_t eb = elementBytes(s.vl, s.vn);
  const uint32_t words = s.vn + 1;
  const bool filling = s.cl < s.wl;
  uint32_t element = 0;
  for (uint32_t i = 0; i < s.writes; ++i) {
    const uint32_t r = i % s.wl;
    if (filling && r >= s.cl) continue;  // VIF0 leaves filled qwords as they are
    const uint32_t offset = filling ? i : (i / s.wl) * s.cl + r;
    const uint8_t* e = data + element * eb;
    ++element;
    if (s.vl != 0) continue;
    // The address wraps at 1024 qwords before the 256 check, so a write at 256 is dropped while
    // one at 1024 lands on qword 0. Dropped writes have already consumed their element.
    const uint32_t address = (base + offset) & kAddressMask;
    if (address >= kVu0Qwords) continue;
    std::memcpy(vu0Data + address * 16, e, words * 4);
  }
}

}  // namespace vif_unpack
