/* Memory access of every width and alignment: packed records read and
   written at odd addresses (unaligned word and halfword accesses), signed and
   unsigned bytes and halfwords, overlapping moves in both directions. */
#include "kernel.h"

struct __attribute__((packed)) Record {
    u8 tag;
    u32 word;
    s16 half;
    u16 uhalf;
    s8 byte;
    u32 tail;
};

static u8 arena[1024 + 16];
static struct Record records[37];

static u32 mix(u32 h, u32 v) { return (h + v) * 0x01000193u ^ (h >> 13); }

u32 kernel_run(u32 *out) {
    u32 n = 0;
    u32 seed = 7;
    for (u32 i = 0; i < sizeof arena; ++i) arena[i] = (u8)(kernel_lcg(&seed) >> 24);

    /* Unaligned words and halves at every offset. */
    for (u32 offset = 0; offset < 8; ++offset) {
        u32 h = 0;
        for (u32 i = 0; i < 64; ++i) {
            struct Record *r = (struct Record *)(arena + offset + i * 13);
            h = mix(h, r->word);
            h = mix(h, (u32)(s32)r->half);
            h = mix(h, r->uhalf);
            h = mix(h, (u32)(s32)r->byte);
            h = mix(h, r->tail);
        }
        out[n++] = h;
    }

    for (u32 i = 0; i < 37; ++i) {
        records[i].tag = (u8)i;
        records[i].word = kernel_lcg(&seed);
        records[i].half = (s16)(kernel_lcg(&seed) >> 8);
        records[i].uhalf = (u16)kernel_lcg(&seed);
        records[i].byte = (s8)(kernel_lcg(&seed) >> 20);
        records[i].tail = records[i].word ^ 0xA5A5A5A5u;
    }
    u32 h = 0;
    for (u32 i = 0; i < 37; ++i) {
        h = mix(h, records[i].word + records[i].tail);
        h = mix(h, (u32)(records[i].half * records[i].byte));
        h = mix(h, records[i].uhalf);
    }
    out[n++] = h;
    const u8 *raw = (const u8 *)records;
    h = 0;
    for (u32 i = 0; i < sizeof records; ++i) h = mix(h, raw[i]);
    out[n++] = h;

    /* Overlapping moves in both directions, at odd distances. */
    memmove(arena + 3, arena, 500);
    memmove(arena + 100, arena + 107, 400);
    h = 0;
    for (u32 i = 0; i < sizeof arena; ++i) h = mix(h, arena[i]);
    out[n++] = h;

    /* Byte-reversed words through halfword and byte stores. */
    u32 *words = (u32 *)(arena + 512);
    u16 *halves = (u16 *)(arena + 512);
    for (u32 i = 0; i < 64; ++i) {
        u32 w = words[i];
        halves[2 * i] = (u16)((w >> 24) | ((w >> 8) & 0xFF00));
        halves[2 * i + 1] = (u16)(((w << 8) & 0xFF00) | (w & 0xFF));
    }
    h = 0;
    for (u32 i = 0; i < 64; ++i) h = mix(h, words[i]);
    out[n++] = h;
    out[n++] = words[0];
    out[n++] = (u32)(s32)(s8)arena[515];
    out[n++] = (u32)(s32)(s16)halves[7];
    return n;
}
