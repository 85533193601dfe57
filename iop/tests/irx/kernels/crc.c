/* Checksums over a generated buffer: table-driven CRC-32 (the table built at
   run time in .bss), Adler-32 and FNV-1a, over several odd lengths. */
#include "kernel.h"

static u32 crcTable[256];
static u8 buffer[3001];

static void buildTable(void) {
    for (u32 n = 0; n < 256; ++n) {
        u32 c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crcTable[n] = c;
    }
}

/* Needs buildTable() to have run. A length of 0 gives 0, as the two inversions cancel. */
static u32 crc32(const u8 *p, u32 length) {
    u32 c = 0xFFFFFFFFu;
    while (length--) c = crcTable[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

static u32 adler32(const u8 *p, u32 length) {
    u32 a = 1, b = 0;
    while (length--) {
        /* Reducing at every byte keeps both sums below 65521, so each fits its 16-bit half of the
           result. */
        a = (a + *p++) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

static u32 fnv1a(const u8 *p, u32 length) {
    u32 h = 2166136261u;
    while (length--) {
        h ^= *p++;
        h *= 16777619u;
    }
    return h;
}

u32 kernel_run(u32 *out) {
    u32 n = 0;
    u32 seed = 0x1234567u;
    for (u32 i = 0; i < sizeof buffer; ++i) buffer[i] = (u8)(kernel_lcg(&seed) >> 16);
    buildTable();
    out[n++] = crcTable[1];
    out[n++] = crcTable[255];
    static const u32 lengths[] = {0, 1, 3, 17, 255, 1024, 2047, 3001};
    for (u32 i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        out[n++] = crc32(buffer, lengths[i]);
        out[n++] = adler32(buffer + 1, lengths[i] ? lengths[i] - 1 : 0);
        /* Start offsets 0 to 3 vary the alignment, and taking 3 off the length keeps the read
           inside the buffer: the last round starts at 3 and covers 2998 bytes, ending exactly at
           3001. */
        out[n++] = fnv1a(buffer + (i & 3), lengths[i] > 3 ? lengths[i] - 3 : 0);
    }
    return n;
}
