/* Matrix arithmetic on integers: products of 32-bit matrices, a fixed-point
 * rotation applied repeatedly (widening 32-bit multiplies), and the
 * determinant modulo a prime by Gaussian elimination. */
#include "common.h"

#define M 24
/* Must be prime for the inverse in determinant_mod, and small enough that a product of two
   residues fits in u32: 65520 * 65520 is 4292870400, just under 2^32. */
#define P 65521u

static s32 a[M][M], b[M][M], c[M][M];
static u32 g[M][M];

/* out must not overlap x or y, which are still being read. Only the sum wraps; each product is
   signed and must fit in 32 bits. In main, entries of c reach at most 24 * 100 * 100 = 240000, so
   products stay within 24000000. */
static KILN_NOINLINE void multiply(s32 (*x)[M], s32 (*y)[M], s32 (*out)[M]) {
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < M; ++j) {
      s32 sum = 0;
      for (int k = 0; k < M; ++k) sum = (s32)((u32)sum + (u32)(x[i][k] * y[k][j]));
      out[i][j] = sum;
    }
}

/* Square and multiply: for e = 5 (binary 101), r takes base, skips its square, then takes base^4. */
static u32 pow_mod(u32 base, u32 e) {
  u32 r = 1;
  base %= P;
  while (e) {
    if (e & 1) r = r * base % P;
    base = base * base % P;
    e >>= 1;
  }
  return r;
}

/* Reduces m to upper triangular form in place, destroying the input. Entries must already be below
   P. */
static KILN_NOINLINE u32 determinant_mod(u32 (*m)[M]) {
  u32 det = 1;
  for (int col = 0; col < M; ++col) {
    int pivot = -1;
    for (int r = col; r < M; ++r)
      if (m[r][col] % P) {
        pivot = r;
        break;
      }
    if (pivot < 0) return 0;
    if (pivot != col) {
      for (int k = 0; k < M; ++k) {
        u32 t = m[col][k];
        m[col][k] = m[pivot][k];
        m[pivot][k] = t;
      }
      /* A row swap flips the determinant's sign, which modulo P is P - det. */
      det = (P - det) % P;
    }
    det = det * m[col][col] % P;
    /* By Fermat's little theorem, a nonzero residue raised to P - 2 is its inverse; the pivot
       search guarantees it is nonzero. */
    const u32 inv = pow_mod(m[col][col], P - 2);
    for (int r = col + 1; r < M; ++r) {
      const u32 f = m[r][col] * inv % P;
      /* Adding P first keeps the unsigned subtraction from wrapping below zero. */
      for (int k = col; k < M; ++k) m[r][k] = (m[r][k] + P - f * m[col][k] % P) % P;
    }
  }
  return det;
}

/* Q16.16 rotation of a point cloud. */
static KILN_NOINLINE s32 rotate(int steps) {
  s32 xs[32], ys[32];
  for (int i = 0; i < 32; ++i) {
    xs[i] = (s32)(i * 65536);
    ys[i] = (s32)((32 - i) * 32768);
  }
  const s32 cs = 64277, sn = 12785;  /* cos/sin of about 11.25 degrees */
  for (int s = 0; s < steps; ++s)
    for (int i = 0; i < 32; ++i) {
      /* Both old coordinates are saved because xs[i] is overwritten before ys[i] is computed. */
      const s32 x = xs[i], y = ys[i];
      xs[i] = (s32)(((s64)x * cs - (s64)y * sn) >> 16);
      ys[i] = (s32)(((s64)x * sn + (s64)y * cs) >> 16);
    }
  s32 h = 0;
  for (int i = 0; i < 32; ++i) h = (s32)((u32)h * 31u + (u32)xs[i] + (u32)ys[i] * 7u);
  return h;
}

int main(void) {
  u32 acc = 0;
  for (int rep = 0; rep < KILN_SCALE; ++rep) {
    rng_state = 99u + (u32)rep;
    for (int i = 0; i < M; ++i)
      for (int j = 0; j < M; ++j) {
        a[i][j] = (s32)(rng_next() % 201u) - 100;
        b[i][j] = (s32)(rng_next() % 201u) - 100;
        g[i][j] = rng_next() % P;
      }
    multiply(a, b, c);
    /* Overwrites b with the second product; the next repetition refills it. */
    multiply(c, a, b);
    u32 h = 0;
    for (int i = 0; i < M; ++i)
      for (int j = 0; j < M; ++j) h = h * 33u + (u32)b[i][j];
    const u32 d = determinant_mod(g);
    const s32 r = rotate(64);
    acc ^= h + d * 3u + (u32)r;
    if (rep == 0) {
      put_line_hex("product hash", h);
      put_line("determinant", d);
      put_line_hex("rotation", (u32)r);
    }
  }
  put_line_hex("matrix digest", acc);
  return 0;
}
