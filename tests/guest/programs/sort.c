/* Sorting: quicksort, merge sort, heap sort and a comparator-driven
 * insertion sort over pseudo-random words, each checked and summed. */
#include "common.h"

/* Each repetition fills data with pseudo-random words and copies them afresh into work for each
   sort, except the second insertion sort, which reorders the first one's result. A digest of each
   result is XORed into total, for the full sorts with a flag for ascending order added. The
   multipliers differ because equal sorted arrays would otherwise cancel out in the XOR. */
#define N 6000

static u32 data[N];
static u32 work[N];
static u32 tmp[N];

static void fill(u32 seed) {
  rng_state = seed;
  for (int i = 0; i < N; ++i) data[i] = rng_next();
}

static void copy_in(void) {
  for (int i = 0; i < N; ++i) work[i] = data[i];
}

static KILN_NOINLINE void quick(u32 *a, int lo, int hi) {
  while (lo < hi) {
    u32 pivot = a[(lo + hi) >> 1];
    int i = lo, j = hi;
    while (i <= j) {
      while (a[i] < pivot) ++i;
      while (a[j] > pivot) --j;
      if (i <= j) {
        u32 t = a[i];
        a[i] = a[j];
        a[j] = t;
        ++i;
        --j;
      }
    }
    /* Recurse into the smaller side. */
    if (j - lo < hi - i) {
      /* Recursing only into the smaller part and looping on the larger at least halves the range
         per level, so 6000 words need about a dozen stack frames. */
      quick(a, lo, j);
      lo = i;
    } else {
      quick(a, i, hi);
      hi = j;
    }
  }
}

static KILN_NOINLINE void merge_sort(u32 *a, u32 *scratch, int n) {
  for (int width = 1; width < n; width <<= 1) {
    for (int lo = 0; lo < n; lo += 2 * width) {
      /* Both ends are clipped to n: with n 6000, width 16 and lo 5984, mid and hi are both 6000,
         so the last run is copied unmerged. */
      int mid = lo + width < n ? lo + width : n;
      int hi = lo + 2 * width < n ? lo + 2 * width : n;
      int i = lo, j = mid, k = lo;
      while (i < mid && j < hi) scratch[k++] = a[i] <= a[j] ? a[i++] : a[j++];
      while (i < mid) scratch[k++] = a[i++];
      while (j < hi) scratch[k++] = a[j++];
    }
    for (int i = 0; i < n; ++i) a[i] = scratch[i];
  }
}

static void sift(u32 *a, int start, int end) {
  int root = start;
  while (2 * root + 1 <= end) {
    int child = 2 * root + 1;
    if (child + 1 <= end && a[child] < a[child + 1]) ++child;
    if (a[root] >= a[child]) return;
    u32 t = a[root];
    a[root] = a[child];
    a[child] = t;
    root = child;
  }
}

static KILN_NOINLINE void heap_sort(u32 *a, int n) {
  /* Starts at the last parent: for 6000 words that is 2999, whose only child is 5999. */
  for (int s = (n - 2) / 2; s >= 0; --s) sift(a, s, n - 1);
  for (int end = n - 1; end > 0; --end) {
    u32 t = a[0];
    a[0] = a[end];
    a[end] = t;
    sift(a, 0, end - 1);
  }
}

typedef int (*compare_fn)(u32, u32);
/* Both halves are at most 65535, so the difference fits an int; descending compares instead
   because a difference of full words may not. */
static int by_low_half(u32 x, u32 y) { return (int)(x & 0xFFFFu) - (int)(y & 0xFFFFu); }
static int descending(u32 x, u32 y) { return x < y ? 1 : (x > y ? -1 : 0); }

static KILN_NOINLINE void insertion(u32 *a, int n, compare_fn cmp) {
  for (int i = 1; i < n; ++i) {
    u32 v = a[i];
    int j = i - 1;
    while (j >= 0 && cmp(a[j], v) > 0) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = v;
  }
}

static u32 digest(const u32 *a, int n) {
  u32 h = 2166136261u;
  for (int i = 0; i < n; ++i) h = (h ^ a[i]) * 16777619u;
  return h;
}

static int sorted(const u32 *a, int n) {
  for (int i = 1; i < n; ++i)
    if (a[i - 1] > a[i]) return 0;
  return 1;
}

int main(void) {
  u32 total = 0;
  for (int rep = 0; rep < KILN_SCALE; ++rep) {
    fill(12345u + (u32)rep);
    copy_in();
    quick(work, 0, N - 1);
    total ^= digest(work, N) + (u32)sorted(work, N);
    copy_in();
    merge_sort(work, tmp, N);
    total ^= digest(work, N) * 3u + (u32)sorted(work, N);
    copy_in();
    heap_sort(work, N);
    total ^= digest(work, N) * 5u + (u32)sorted(work, N);
    copy_in();
    insertion(work, 600, by_low_half);
    total ^= digest(work, 600) * 7u;
    insertion(work, 600, descending);
    total ^= digest(work, 600) * 11u;
  }
  put_line_hex("sort digest", total);
  /* Index 300 is in the middle of the 600 words just sorted in descending order, not of all 6000. */
  put_line("median", work[300]);
  return 0;
}
