/* Hashing: FNV-1a, a table-driven CRC-32, a multiply-rotate mix and an
 * Adler-32 over a generated buffer. */
#include "common.h"

#define BYTES 16384

static u8 buffer[BYTES];
static u32 crc_table[256];

/* Must run before crc32, which only looks up this table. Each entry is its index pushed through
   eight right shifts, XORing the constant whenever a 1 bit drops out: index 128 becomes 1 after
   seven shifts, and the eighth yields 0xEDB88320. */
static void make_crc_table(void) {
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
}

static KILN_NOINLINE u32 crc32(const u8 *p, int n) {
  u32 c = 0xFFFFFFFFu;
  for (int i = 0; i < n; ++i) c = crc_table[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

static KILN_NOINLINE u32 fnv32(const u8 *p, int n) {
  u32 h = 2166136261u;
  for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

/* r must stay within 1 to 31, as a count of 0 would shift right by the full 32 bits. */
static u32 rotl(u32 x, int r) { return (x << r) | (x >> (32 - r)); }

static KILN_NOINLINE u32 mix32(const u8 *p, int n) {
  u32 h = 0x9747b28cu;
  /* Up to three trailing bytes would be left out; BYTES is a multiple of four, so none are here. */
  for (int i = 0; i + 4 <= n; i += 4) {
    /* Building the word from bytes keeps the result independent of byte order and alignment. */
    u32 k = (u32)p[i] | ((u32)p[i + 1] << 8) | ((u32)p[i + 2] << 16) | ((u32)p[i + 3] << 24);
    k *= 0xcc9e2d51u;
    k = rotl(k, 15);
    k *= 0x1b873593u;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5u + 0xe6546b64u;
  }
  h ^= (u32)n;
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  return h;
}

static KILN_NOINLINE u32 adler32(const u8 *p, int n) {
  u32 a = 1, b = 0;
  for (int i = 0; i < n; ++i) {
    a = (a + p[i]) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

int main(void) {
  make_crc_table();
  u32 c = 0, f = 0, m = 0, a = 0;
  for (int rep = 0; rep < KILN_SCALE; ++rep) {
    /* Reseeding gives each repetition its own reproducible buffer. */
    rng_state = 777u + (u32)rep;
    for (int i = 0; i < BYTES; ++i) buffer[i] = (u8)rng_next();
    c ^= crc32(buffer, BYTES);
    f ^= fnv32(buffer, BYTES);
    m ^= mix32(buffer, BYTES);
    a ^= adler32(buffer, BYTES);
  }
  put_line_hex("crc32", c);
  put_line_hex("fnv32", f);
  put_line_hex("mix32", m);
  put_line_hex("adler32", a);
  return 0;
}
