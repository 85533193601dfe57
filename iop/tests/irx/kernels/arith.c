/* Integer arithmetic over a grid of edge values: signed and unsigned division
   and remainder, 32x32->64 products, wrapping sums, comparisons, shifts by
   every amount, and 64-bit additions, shifts and comparisons. */
#include "kernel.h"

/* Taken as signed, 0xFFFFFFF9 is -7, so the two kinds of division part ways: divided by 2 it gives
   0x7FFFFFFC unsigned but -3 signed. */
static const u32 grid[] = {
    0u,          1u,          2u,          3u,          7u,         0xFFFFFFF9u, 0xFFFFFFFFu, 0x7FFFFFFFu,
    0x80000000u, 0x80000001u, 0x0000FFFFu, 0x00010000u, 0xDEADBEEFu, 0x12345678u, 0x55555555u, 0xAAAAAAABu,
};
#define GRID (sizeof grid / sizeof grid[0])

static u32 mix(u32 h, u32 v) { return (h ^ v) * 0x9E3779B1u + (h >> 7); }

/* The operands come through volatile memory so that nothing folds away. */
static volatile u32 left, right;

u32 kernel_run(u32 *out) {
    u32 n = 0;
    for (u32 i = 0; i < GRID; ++i) {
        u32 division = 0, products = 0, sums = 0, compares = 0;
        for (u32 j = 0; j < GRID; ++j) {
            left = grid[i];
            right = grid[j];
            u32 a = left, b = right;
            s32 sa = (s32)a, sb = (s32)b;
            if (b != 0) {
                division = mix(division, a / b);
                division = mix(division, a % b);
                /* The quotient 2^31 does not fit an s32, which C leaves undefined, so this pair
                   contributes its unsigned results only. */
                if (!(a == 0x80000000u && b == 0xFFFFFFFFu)) {
                    division = mix(division, (u32)(sa / sb));
                    division = mix(division, (u32)(sa % sb));
                }
            }
            u64 up = (u64)a * b;
            s64 sp = (s64)sa * sb;
            products = mix(products, (u32)up);
            products = mix(products, (u32)(up >> 32));
            /* Signed and unsigned products share their low word, so only the high one is added:
               for -1 times -1 it is 0 signed, 0xFFFFFFFE unsigned. */
            products = mix(products, (u32)((u64)sp >> 32));
            sums = mix(sums, a + b);
            sums = mix(sums, a - b);
            sums = mix(sums, ~(a | b));
            sums = mix(sums, a ^ (b << (j & 31)));
            /* Two bits per pair, so the 16 columns fill the word exactly; a longer grid would push
               the first ones out. */
            compares = (compares << 2) | ((sa < sb) << 1) | (a < b);
        }
        out[n++] = division;
        out[n++] = products;
        out[n++] = sums;
        out[n++] = compares;
    }
    u32 shifts = 0;
    for (u32 amount = 0; amount < 32; ++amount) {
        /* The top bit is set, so the right shifts differ: by 4 they give 0x080F0F00 and
           0xF80F0F00. */
        left = 0x80F0F00Fu;
        right = amount;
        shifts = mix(shifts, left << right);
        shifts = mix(shifts, left >> right);
        shifts = mix(shifts, (u32)((s32)left >> right));
    }
    out[n++] = shifts;

    u64 x = 0x0123456789ABCDEFull;
    u64 wide = 0;
    for (u32 amount = 0; amount < 64; ++amount) {
        right = amount;
        u32 s = right;
        wide ^= (x << s) + (x >> s) + (u64)((s64)x >> s);
        wide += (wide < x) ? 0x100000001ull : 3;
        x = x * 0x5851F42D4C957F2Dull + 1;
    }
    out[n++] = (u32)wide;
    out[n++] = (u32)(wide >> 32);
    out[n++] = (u32)x;
    out[n++] = (u32)(x >> 32);
    /* 16 rows of 4 words, the shift hash and 4 words of 64-bit results make 69. */
    return n;
}
