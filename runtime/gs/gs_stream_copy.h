#pragma once
// Copies with streaming stores: whole cache lines are written without first
// being read into this core's cache (or taken back from the caches of other
// cores that read them last). The stores are weakly ordered: fence them
// (_mm_sfence) before another thread is told the copy is there.

#include <immintrin.h>

#include <cstddef>
#include <cstring>

// to is 16-byte aligned; a tail under 16 bytes is stored plainly.
inline void streamCopy(void* to, const void* from, size_t bytes) {
  unsigned char* out = static_cast<unsigned char*>(to);
  const unsigned char* in = static_cast<const unsigned char*>(from);
  const size_t whole = bytes / 16 * 16;
  for (size_t offset = 0; offset < whole; offset += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + offset),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + offset)));
  std::memcpy(out + whole, in + whole, bytes - whole);
}
