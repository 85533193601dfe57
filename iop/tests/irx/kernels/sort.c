/* Sorting: a recursive quicksort through a comparator held in a table of
   function pointers, a merge sort that counts inversions, and an insertion
   sort of signed halfwords; binary searches over the result. */
#include "kernel.h"

/* Fills one static array from a seeded generator, sorts it in place and writes the results to out
   for comparison. kernel_run refills values before each sort, because the previous pass left it
   ordered. Every pass is reduced to an order-dependent hash plus some single results such as end
   elements or search positions. The caller's out must hold 16 words: nine from the three
   comparator passes, four from the merge sort and searches, three from the halfwords. That count
   is the return value. */
#define COUNT 600

typedef int (*Compare)(s32, s32);

static int ascending(s32 a, s32 b) { return a < b ? -1 : a > b; }
static int descending(s32 a, s32 b) { return b < a ? -1 : b > a; }
/* Both operands are 0 to 255, so the subtraction cannot overflow. Values such as 0x105 and 0x205
   tie, and their final order depends on the swaps quicksort makes; changing its partition changes
   the hash. */
static int byLowByte(s32 a, s32 b) { return (int)(a & 0xFF) - (int)(b & 0xFF); }

static Compare comparators[] = {ascending, descending, byLowByte};

static s32 values[COUNT];
static s32 scratch[COUNT];
static s16 halves[COUNT];

/* Sorts lo to hi, both inclusive. The pivot is copied out because its element may be swapped away
   during the partition. */
static void quicksort(s32 *a, int lo, int hi, Compare compare) {
    while (lo < hi) {
        s32 pivot = a[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (compare(a[i], pivot) < 0) ++i;
            while (compare(a[j], pivot) > 0) --j;
            if (i <= j) {
                s32 t = a[i];
                a[i] = a[j];
                a[j] = t;
                ++i;
                --j;
            }
        }
        /* Recursing into the shorter side and looping on the longer keeps the depth logarithmic.
           With lo 0, j 2, i 4, hi 9, 2 < 5 recurses into 0..2 and loops on 4..9. */
        if (j - lo < hi - i) {
            quicksort(a, lo, j, compare);
            lo = i;
        } else {
            quicksort(a, i, hi, compare);
            hi = j;
        }
    }
}

/* Sorts the half-open range lo to hi and returns how many pairs stood in the wrong order. 600
   elements give at most 179700 pairs, far within u32. */
static u32 mergeCount(s32 *a, s32 *tmp, int lo, int hi) {
    if (hi - lo < 2) return 0;
    int mid = (lo + hi) / 2;
    u32 inversions = mergeCount(a, tmp, lo, mid) + mergeCount(a, tmp, mid, hi);
    int i = lo, j = mid, k = lo;
    while (i < mid && j < hi) {
        if (a[j] < a[i]) {
            /* The left half is sorted, so everything from i to mid is greater than a[j]. Merging
               {3, 5} with {4} adds 1 when 4 passes 5; equal elements take the other branch and add
               nothing. */
            inversions += (u32)(mid - i);
            tmp[k++] = a[j++];
        } else {
            tmp[k++] = a[i++];
        }
    }
    while (i < mid) tmp[k++] = a[i++];
    while (j < hi) tmp[k++] = a[j++];
    for (k = lo; k < hi; ++k) a[k] = tmp[k];
    return inversions;
}

/* Needs ascending input. Among duplicates it returns whichever one the halving meets first, and an
   empty range gives -1. */
static int find(const s32 *a, int count, s32 key) {
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) >> 1;
        if (a[mid] == key) return mid;
        if (a[mid] < key) lo = mid + 1;
        else hi = mid - 1;
    }
    return -1;
}

static u32 fold(const s32 *a, int count) {
    u32 h = 0;
    for (int i = 0; i < count; ++i) h = (h * 31u) ^ (u32)a[i];
    return h;
}

static void generate(u32 seed) {
    /* The seed is a by-value copy, so the caller's value does not advance. Shifting after the
       signed cast keeps negative numbers and leaves room for the later values[123] + 1 without
       overflow. */
    for (int i = 0; i < COUNT; ++i) values[i] = (s32)kernel_lcg(&seed) >> 3;
}

u32 kernel_run(u32 *out) {
    u32 n = 0;
    for (u32 c = 0; c < 3; ++c) {
        generate(0xC0FFEEu + c);
        quicksort(values, 0, COUNT - 1, comparators[c]);
        out[n++] = fold(values, COUNT);
        out[n++] = (u32)values[0];
        out[n++] = (u32)values[COUNT - 1];
    }
    generate(42);
    memcpy(scratch, values, sizeof values);
    out[n++] = mergeCount(values, scratch, 0, COUNT);
    out[n++] = fold(values, COUNT);
    out[n++] = (u32)find(values, COUNT, values[123]);
    out[n++] = (u32)find(values, COUNT, values[123] + 1);

    u32 seed = 99;
    for (int i = 0; i < COUNT; ++i) halves[i] = (s16)(kernel_lcg(&seed) >> 12);
    for (int i = 1; i < COUNT; ++i) {
        s16 v = halves[i];
        int j = i - 1;
        /* Testing j first keeps index -1 from being read, and the strict comparison leaves equal
           halfwords in their order. */
        while (j >= 0 && halves[j] > v) {
            halves[j + 1] = halves[j];
            --j;
        }
        halves[j + 1] = v;
    }
    u32 h = 0;
    for (int i = 0; i < COUNT; ++i) h = h * 131u + (u32)(s32)halves[i];
    out[n++] = h;
    out[n++] = (u32)(s32)halves[0];
    out[n++] = (u32)(s32)halves[COUNT - 1];
    return n;
}
