/* The five game routines that the port patches replace, called from guest
 * code the way the game calls them: float arguments in f12.., the ninth float
 * on the stack, pointers and record numbers in a0/a1, the game's data at the
 * addresses where the game keeps it. The routine bodies here are stand-ins
 * that leave the outputs alone; bound, the calls reach the native patches.
 *
 * Each case prints one line: its name, then groups of hexadecimal words
 * separated by "|": the inputs first, then what the guest read back. */
#include "kiln_guest.h"

/* ---- the game's data ------------------------------------------------------ */

#define NEAR_DISTANCE 0x5C328Cu
#define ANGLE_FACTOR 0x5C33B0u
#define REFERENCE_DEPTH 0x5C3554u
#define PLANE_CORNER_INDICES 0x551980u
#define CORNERS 0x8512B0u
#define SPHERE 0x851370u
#define PLANES 0x851380u
#define LOOK_RATE_TABLE 0x76F528u
#define LOOK_RATE_RECORD_BYTES 68u
#define ZONE_TABLE_POINTER 0x5C66C8u
#define ZONE_TABLE_ROW 0x5C66D0u

/* A zone limit table of our own, and the records the cases pass. */
#define ZONE_TABLE 0x00600000u
#define ZONE_ROWS 0x00600100u
#define ZONE_STRIDE 16u
#define ZONE_RECORD 0x00610000u
#define MATRIX 0x00400000u

#define U32(a) (*(volatile u32 *)(a))
#define U8(a) (*(volatile u8 *)(a))

/* ---- the replaced routines ------------------------------------------------ */

/* Kept whole and called by their own names: no inlining, no cloning. */
#define ROUTINE __attribute__((noinline, noipa))

ROUTINE void buildCullFrustum(float angle, float factor) {
  __asm__ volatile("" ::"f"(angle), "f"(factor) : "memory");
}
ROUTINE int scaleLookRate0(u32 record) {
  __asm__ volatile("" ::"r"(record) : "memory");
  return -99;
}
ROUTINE int scaleLookRate1(u32 record) {
  __asm__ volatile("" ::"r"(record) : "memory");
  return -99;
}
ROUTINE void setupProjection(float *matrix, float s, float ax, float ay, float cx, float cy, float zmin, float zmax,
                             float nearz, float farz) {
  __asm__ volatile("" ::"r"(matrix), "f"(s), "f"(ax), "f"(ay), "f"(cx), "f"(cy), "f"(zmin), "f"(zmax),
                   "f"(nearz), "f"(farz)
                   : "memory");
}
ROUTINE int zoneVisible(void *object, const u32 *zoneRecord) {
  __asm__ volatile("" ::"r"(object), "r"(zoneRecord) : "memory");
  return -99;
}

/* The player's settings as the menu sets them; bound to a test handler. */
__attribute__((weak, noinline)) void kiln_port_settings(int widescreen, int drawDistance, int lookSpeed) {
  __asm__ volatile("" ::"r"(widescreen), "r"(drawDistance), "r"(lookSpeed) : "memory");
}

/* ---- output --------------------------------------------------------------- */

static int textLength(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

static void say(const char *s) { tp_write(s, textLength(s)); }

static void word(u32 v) {
  static const char digits[] = "0123456789abcdef";
  char text[9];
  text[0] = ' ';
  for (int i = 0; i < 8; ++i) text[1 + i] = digits[(v >> (28 - 4 * i)) & 0xF];
  tp_write(text, 9);
}

static void words(u32 address, int n) {
  for (int i = 0; i < n; ++i) word(U32(address + 4 * i));
}

static void floats(const float *f, int n) {
  for (int i = 0; i < n; ++i) word(kiln_float_bits(f[i]));
}

static void bar(void) { say(" |"); }

static void fill(u32 address, int n) {
  for (int i = 0; i < n; ++i) U32(address + 4 * i) = 0xA5A5A5A5u;
}

/* ---- projection ------------------------------------------------------------ */

typedef struct {
  int widescreen;
  u32 matrix; /* where the guest passes it; read back through the RDRAM address */
  float in[9]; /* s, ax, ay, cx, cy, zmin, zmax, nearz, farz */
} ProjectionCase;

static const ProjectionCase projectionCases[] = {
    {0, MATRIX, {1, 1, 1, 0, 0, 0, 1, 1, 2}},
    {1, MATRIX, {1, 1, 1, 0, 0, 0, 1, 1, 2}},
    /* Values whose products and quotients round differently toward zero. */
    {1, MATRIX, {1.1f, 1.3f, 0.7f, 0.25f, -0.5f, 0.1f, 0.9f, 0.3f, 1000.3f}},
    {0, MATRIX, {1.1f, 1.3f, 0.7f, 0.25f, -0.5f, 0.1f, 0.9f, 0.3f, 1000.3f}},
    {1, MATRIX, {0.87f, 1.7777778f, 1.0f, 320.5f, -224.25f, 16.0f, 65535.0f, 0.1f, 100000.0f}},
    /* A kernel-segment pointer reaches the same RDRAM. */
    {1, 0x80000000u | 0x00500000u, {2.5f, 0.9f, 1.1f, -3.0f, 7.0f, 0.0f, 1.0f, 0.5f, 4096.0f}},
};

/* A division of the guest's own, right before and right after the call: it
 * rounds in the thread's mode both times, whatever the patch uses inside. */
static u32 guestThird(void) {
  volatile float one = 1.0f, three = 3.0f;
  return kiln_float_bits(one / three);
}

static void projections(void) {
  for (u32 i = 0; i < sizeof projectionCases / sizeof projectionCases[0]; ++i) {
    const ProjectionCase *c = &projectionCases[i];
    const u32 rdramAddress = c->matrix & 0x1FFFFFFu;
    kiln_port_settings(c->widescreen, 0, 100);
    fill(rdramAddress, 16);
    const float *f = c->in;
    const u32 before = guestThird();
    setupProjection((float *)c->matrix, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
    const u32 after = guestThird();
    say("projection");
    word(c->widescreen);
    floats(f, 9);
    bar();
    words(rdramAddress, 16);
    bar();
    word(before);
    word(after);
    say("\n");
  }
}

/* ---- culling volume -------------------------------------------------------- */

typedef struct {
  int widescreen;
  float n, k, e, angle, factor;
} CullCase;

static const CullCase cullCases[] = {
    {0, 1.5f, 0.9f, -40.0f, 1.2f, 1.0f},
    {1, 1.5f, 0.9f, -40.0f, 1.2f, 1.0f},
    {1, 2.0f, 1.0f, -100.0f, 1.0f, 1.25f},
    {0, 0.25f, 1.1f, -7.5f, 0.6f, 1.3333334f},
};

/* Near, far, left, right, top and bottom planes by corner numbers; the last
 * word carries bits above the three that count. */
static const u32 planeCorners[18] = {0, 1, 2, 4, 6, 5, 0, 2, 4, 1, 5, 3, 0, 4, 1, 2, 3, 0xFFFFFFFEu};

static void cullingVolumes(void) {
  for (int i = 0; i < 18; ++i) U32(PLANE_CORNER_INDICES + 4 * i) = planeCorners[i];
  for (u32 i = 0; i < sizeof cullCases / sizeof cullCases[0]; ++i) {
    const CullCase *c = &cullCases[i];
    kiln_port_settings(c->widescreen, 0, 100);
    *(volatile float *)NEAR_DISTANCE = c->n;
    *(volatile float *)ANGLE_FACTOR = c->k;
    *(volatile float *)REFERENCE_DEPTH = c->e;
    fill(CORNERS, 24);
    fill(SPHERE, 4);
    fill(PLANES, 36);
    buildCullFrustum(c->angle, c->factor);
    say("cull");
    word(c->widescreen);
    word(kiln_float_bits(c->n));
    word(kiln_float_bits(c->k));
    word(kiln_float_bits(c->e));
    word(kiln_float_bits(c->angle));
    word(kiln_float_bits(c->factor));
    bar();
    words(PLANE_CORNER_INDICES, 18);
    bar();
    words(CORNERS, 24);
    bar();
    words(SPHERE, 4);
    bar();
    words(PLANES, 36);
    say("\n");
  }
}

/* ---- look rates ------------------------------------------------------------ */

typedef struct {
  int percent;
  s8 stored;
  u32 record;
} LookCase;

static const LookCase lookCases[] = {
    {100, 3, 0x2A},  {100, -128, 0x2A}, {50, 3, 0x2A},    {50, -3, 0x2A},  {200, 7, 0x2A},  {10, 127, 0x2A},
    {200, -128, 0},  {25, 5, 0x2A},     {25, -5, 0x2A},   {25, 1, 0xFF},   {25, -1, 0x2A},  {50, 0, 0x2A},
    {10, 1, 0x2A},   {200, 127, 0x2A},  {73, -77, 0x13},  {150, 99, 0x2A}, {37, -100, 0x2A},
};

static void lookRates(void) {
  for (u32 i = 0; i < sizeof lookCases / sizeof lookCases[0]; ++i) {
    const LookCase *c = &lookCases[i];
    kiln_port_settings(0, 0, c->percent);
    for (int which = 0; which < 2; ++which) {
      const u32 at = LOOK_RATE_TABLE + c->record * LOOK_RATE_RECORD_BYTES;
      U8(at + which) = (u8)c->stored;
      U8(at + 1 - which) = 0x55;
      /* Only the low byte of a0 selects the record. */
      const u32 a0 = 0x12345600u | c->record;
      const int rate = which == 0 ? scaleLookRate0(a0) : scaleLookRate1(a0);
      say("look");
      word((u32)c->percent);
      word((u32)(s32)c->stored);
      word((u32)which);
      bar();
      word((u32)rate);
      say("\n");
    }
  }
}

/* ---- zones ----------------------------------------------------------------- */

typedef struct {
  int drawDistance;
  u32 table; /* the word at ZONE_TABLE_POINTER */
  u32 row;   /* the word at ZONE_TABLE_ROW */
  u32 ids[4];
  u32 count;
  float distance;
  u32 recordHighBits; /* ORed into the a1 the guest passes */
} ZoneCase;

/* Row 1 of the table: the limit bytes of zones 0 to 7. */
static const u8 rowOneLimits[8] = {0x11, 30, 20, 26, 0, 0, 0x40, 0x80};

static const ZoneCase zoneCases[] = {
    {0, ZONE_TABLE, 0x301, {0x101, 0x202, 0, 0}, 2, 2.5f, 0},           /* 2.5 >= 2.0 for the second id */
    {0, ZONE_TABLE, 0x301, {0x101, 0x303, 0, 0}, 2, 2.5f, 0},           /* 3.0 and 2.6 both above */
    {0, ZONE_TABLE, 0x301, {0x101, 0x202, 0, 0}, 1, 2.5f, 0x20000000},  /* only the first id counts */
    {0, ZONE_TABLE, 0x301, {4, 0, 0, 0}, 1, -7.0f, 0},                  /* negative is 0, against 0 */
    {0, ZONE_TABLE, 0x301, {1, 0, 0, 0}, 1, -7.0f, 0},
    {0, ZONE_TABLE, 0x301, {1, 0, 0, 0}, 0, 0.0f, 0},                   /* no ids */
    {0, ZONE_TABLE, 0xFFFFFFFFu, {1, 0, 0, 0}, 1, 0.0f, 0},             /* no row */
    {0, 0, 0x301, {1, 0, 0, 0}, 1, 0.0f, 0},                            /* no table */
    {1, ZONE_TABLE, 0x301, {1, 0, 0, 0}, 1, 0.0f, 0},                   /* full draw distance */
    {0, ZONE_TABLE, 0x301, {1, 1, 1, 1}, 0x105, 1.0f, 0x80000000u},     /* a count beyond the four ids */
    {0, ZONE_TABLE, 0x301, {6, 0, 0, 0}, 1, 6.4f, 0},                   /* the guest's 6.4f is 64 / 10 toward zero */
    {0, ZONE_TABLE, 0x301, {7, 0, 0, 0}, 1, 12.7f, 0},                  /* 12.7 against 12.8 */
    {0, ZONE_TABLE, 0x301, {0x7, 0x6, 0x5, 0}, 3, 12.7f, 0},            /* the second id succeeds */
};

static void zones(void) {
  U32(ZONE_TABLE) = ZONE_STRIDE;
  U32(ZONE_TABLE + 8) = ZONE_ROWS;
  for (u32 i = 0; i < 8; ++i) {
    U8(ZONE_ROWS + i) = 0xEE; /* row 0 says nothing the cases ask */
    U8(ZONE_ROWS + ZONE_STRIDE + i) = rowOneLimits[i];
  }
  for (u32 i = 0; i < sizeof zoneCases / sizeof zoneCases[0]; ++i) {
    const ZoneCase *c = &zoneCases[i];
    kiln_port_settings(0, c->drawDistance, 100);
    U32(ZONE_TABLE_POINTER) = c->table;
    U32(ZONE_TABLE_ROW) = c->row;
    for (int k = 0; k < 4; ++k) U32(ZONE_RECORD + 4 * k) = c->ids[k];
    U32(ZONE_RECORD + 16) = c->count;
    *(volatile float *)(ZONE_RECORD + 20) = c->distance;
    const int visible = zoneVisible((void *)0x00123450, (const u32 *)(ZONE_RECORD | c->recordHighBits));
    say("zone");
    word((u32)c->drawDistance);
    word(U32(ZONE_TABLE_POINTER));
    word(U32(ZONE_TABLE_ROW));
    bar();
    words(ZONE_RECORD, 6);
    bar();
    words(ZONE_ROWS + ZONE_STRIDE * (c->row & 0xFF), 2);
    bar();
    word((u32)visible);
    say("\n");
  }
}

int main(void) {
  projections();
  cullingVolumes();
  lookRates();
  zones();
  return 0;
}
