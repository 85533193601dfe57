/* Bit manipulation: xorshift, rotations, population count, bit reversal,
   leading-zero count, Gray code, and SHA-256 compression rounds over
   generated blocks with the round constants in a read-only table. */
#include "kernel.h"

/* Fills out with 14 words that depend on every helper here. A xorshift sequence first runs through
   the bit helpers for 500 steps, folding into five accumulators; then four generated blocks pass
   through compress, which chains them in one state array. The helpers keep no state of their own,
   so the results depend only on the fixed seeds and the order of the steps. */
static const u32 roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

/* The mask keeps r = 0 defined: 32 - 0 would shift by the full width, but & 31 makes it 0 and x
   comes back unchanged. r must stay within 0 to 31. */
static u32 rotr(u32 x, u32 r) { return (x >> r) | (x << ((32 - r) & 31)); }

static void compress(u32 state[8], const u32 block[16]) {
    u32 w[64];
    for (int i = 0; i < 16; ++i) w[i] = block[i];
    for (int i = 16; i < 64; ++i) {
        u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + roundConstants[i] + w[i];
        u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        /* The order matters: each variable takes its neighbour's old value, and e needs d before
           the next line overwrites it. */
        h = g; g = f; f = e; e = d + t1;
        d = c; c = b; b = a; a = t1 + t2;
    }
    /* Added rather than assigned, so each block's result depends on the blocks before it. */
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

static u32 popcount(u32 x) {
    u32 count = 0;
    while (x) {
        /* Clears the lowest set bit, so the loop runs once per set bit: 12 becomes 8, then 0,
           giving 2. */
        x &= x - 1;
        ++count;
    }
    return count;
}

static u32 reverse(u32 x) {
    /* Swaps single bits, then pairs, nibbles, bytes and halves: 1 becomes 2, 8, 0x80, 0x8000 and
       finally 0x80000000. */
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
}

static u32 leadingZeros(u32 x) {
    u32 count = 0;
    /* Zero would never bring a bit to the top, and the loop below would not end. */
    if (x == 0) return 32;
    while (!(x & 0x80000000u)) {
        x <<= 1;
        ++count;
    }
    return count;
}

u32 kernel_run(u32 *out) {
    u32 n = 0;
    /* Must not be zero, or xorshift would yield only zeros. */
    u32 x = 2463534242u;
    u32 pop = 0, rev = 0, clz = 0, gray = 0, rot = 0;
    for (u32 i = 0; i < 500; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        pop += popcount(x);
        rev ^= reverse(x) + i;
        clz += leadingZeros(x >> (i & 31));
        gray ^= x ^ (x >> 1);
        rot += rotr(x, i & 31) ^ rotr(x, (i * 7) & 31);
    }
    out[n++] = x;
    out[n++] = pop;
    out[n++] = rev;
    out[n++] = clz;
    out[n++] = gray;
    out[n++] = rot;

    u32 state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    u32 block[16];
    u32 seed = 5;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 16; ++i) block[i] = kernel_lcg(&seed);
        compress(state, block);
    }
    for (int i = 0; i < 8; ++i) out[n++] = state[i];
    return n;
}
