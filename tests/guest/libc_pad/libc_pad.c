/* The game's C library and pad library from guest code: sprintf (over
 * vsprintf) and printf with the game's argument slots, the string and
 * memory functions on RDRAM, the end of RDRAM and the scratchpad, and pad
 * reads under scripted and host input. Every line it prints is made by
 * sprintf; libc_pad.expected holds what the handlers' rules say. */
#include "kiln_libc.h"
#include "kiln_pad.h"

/* Lets the test's clock run on by `count` vertical blanks (bound to a test
 * handler; unbound it does nothing). */
__attribute__((weak, noinline)) void tp_wait_vblank(int count) { __asm__ volatile("" ::"r"(count) : "memory"); }

#define SCRATCHPAD ((char *)0x70000000)
/* Above the initial stack pointer (0x1FFFFF0): the last 8 bytes of RDRAM. */
#define RDRAM_TAIL ((char *)0x1FFFFF8)

/* game_stack_call.S */
int printf_eight_slots(const char *format, const u32 slots[8]);

static char line[256];
static char text[320];
static u8 dma_buffer[KILN_PAD_BLOCK_SIZE] __attribute__((aligned(64)));
static u8 block[KILN_PAD_BLOCK_SIZE] __attribute__((aligned(64)));

static void emit(void) { tp_write(line, (int)strlen(line)); }

static void section(const char *name) {
  sprintf(line, "== %s\n", name);
  emit();
}

static void formatting(void) {
  section("sprintf");
  int n = sprintf(line, "%d %i %u %x %X %o\n", -42, 7, 0xFFFFFFFFu, 255, 255, 8);
  emit();
  sprintf(line, "returned %d\n", n);
  emit();
  sprintf(line, "%lld|%llx|%llu\n", KILN_ARG64(-1234567890123LL), KILN_ARG64(0x123456789ABCDEF0ULL),
          KILN_ARG64(10000000000ULL));
  emit();
  /* %d takes slot 0; %lld moves from the odd slot 1 to slots 2 and 3. */
  sprintf(line, "%d %lld\n", 1, 0xDEADBEEFu, KILN_ARG64(5000000000LL));
  emit();
  sprintf(line, "[%*d|%.*d|]\n", -5, 42, -1, 0);
  emit();
  sprintf(line, "[%-6s|%.3s|%c%c]\n", "ab", "abcdef", 'O', 'K');
  emit();
  sprintf(line, "%s %s\n", (const char *)0, "x");
  emit();
  sprintf(line, "%5%|%y|100%%|end%");
  emit();
  sprintf(line, "\n");
  emit();
  sprintf(line, "%hd|a%nb%d\n", 70000, (u32)text, 9);
  emit();
  sprintf(line, "%.3f|%e|%g\n", KILN_ARG_DOUBLE(3.14159), KILN_ARG_DOUBLE(-0.00125), KILN_ARG_DOUBLE(1e6));
  emit();
  sprintf(line, "%p\n", 0x1234);
  emit();
  n = sprintf(text, "%300d", 7);
  sprintf(line, "wide: returned %d, strlen %d, last '%c'\n", n, (int)strlen(text), text[254]);
  emit();

  section("printf");
  const int lengths[] = {
      printf("%d %d", 5, -3),
      printf("%lld", KILN_ARG_FILLER, KILN_ARG64(-1234567890123LL)),
      printf("%-4s|%05d", "ab", 42),
      printf("%3000d", 1),
      printf((const char *)0),
  };
  sprintf(line, "lengths %d %d %d %d %d\n", lengths[0], lengths[1], lengths[2], lengths[3], lengths[4]);
  emit();
  /* The eighth argument comes from the caller's stack: 1 to 7 and -1234567. */
  static const u32 eight[8] = {1, 2, 3, 4, 5, 6, 7, (u32)-1234567};
  sprintf(line, "eight slots %d\n", printf_eight_slots("%d%d%d%d%d%d%d%d", eight));
  emit();
}

static int sign(int v) { return v < 0 ? -1 : v > 0; }

static void strings(void) {
  section("strings");
  char buf[32];
  char *r = strcpy(buf, "abc");
  strcat(buf, "def");
  strncat(buf, "ghijk", 2);
  sprintf(line, "copy %s ret %d len %d\n", buf, r == buf, (int)strlen(buf));
  emit();

  char z[8];
  memset(z, 'Z', sizeof z);
  r = strncpy(z, "xy", 5);
  sprintf(line, "strncpy %x %x %x %x %x %x", z[0], z[1], z[2], z[3], z[4], z[5]);
  emit();
  sprintf(line, " ret %d\n", r == z);
  emit();

  sprintf(line, "strcmp %d %d %d strncmp %d %d\n", sign(strcmp("abc", "abd")), sign(strcmp("abc", "abc")),
          sign(strcmp("b", "abc")), strncmp("abcX", "abcY", 3), sign(strncmp("abcX", "abcY", 4)));
  emit();
  sprintf(line, "strcasecmp %d %d %d %d\n", strcasecmp("ABC", "abd"), strcasecmp("abc", "ABCDE"),
          strcasecmp("Hello", "hELLO"), strcasecmp((const char *)0, "x"));
  emit();

  const char *path = "a/b/c.txt";
  sprintf(line, "strrchr %d %d %d\n", (int)(strrchr(path, '/') - path), strrchr(path, 'z') == 0,
          (int)(strrchr(path, 0) - path));
  emit();
  const char *hay = "the cat sat";
  sprintf(line, "strstr %d %d\n", (int)(strstr(hay, "sat") - hay), strstr(hay, "dog") == 0);
  emit();

  char m[12];
  strcpy(m, "12345678");
  memmove(m + 1, m, 7);
  sprintf(line, "memmove %s\n", m);
  emit();
  memcpy(m, "ab", 2);
  memset(m + 2, '#', 3);
  sprintf(line, "memcpy+memset %s\n", m);
  emit();
  const u8 ff = 0xFF, zero = 0;
  sprintf(line, "memcmp %d %d %d\n", memcmp("ab", "ac", 2), memcmp(&ff, &zero, 1), memcmp("same", "same", 4));
  emit();
  sprintf(line, "memchr %d %d\n", (int)((const char *)memchr(hay, 'c', 11) - hay), memchr(hay, 'q', 11) == 0);
  emit();

  /* The scratchpad: found positions come back as scratchpad addresses. */
  strcpy(SCRATCHPAD + 0x100, "scratch/pad");
  sprintf(line, "scratchpad strlen %d strrchr %x\n", (int)strlen(SCRATCHPAD + 0x100),
          (u32)strrchr(SCRATCHPAD + 0x100, '/'));
  emit();

  /* The last bytes of RDRAM hold no NUL: reads stop at the end. */
  memcpy(RDRAM_TAIL, "ENDOFRAM", 8);
  char tail[20];
  memset(tail, '.', sizeof tail - 1);
  tail[sizeof tail - 1] = 0;
  memcpy(tail, RDRAM_TAIL, 16);
  sprintf(line, "rdram end strlen %d copy %s\n", (int)strlen(RDRAM_TAIL), tail);
  emit();
}

static void print_block(int result) {
  sprintf(line, "read %d:", result);
  emit();
  for (int i = 0; i < 20; i += 4) {
    sprintf(line, " %02x%02x%02x%02x", block[i], block[i + 1], block[i + 2], block[i + 3]);
    emit();
  }
  sprintf(line, "\n");
  emit();
}

static void read_at(const char *what) {
  sprintf(line, "%s\n", what);
  emit();
  print_block(scePadRead(0, 0, block));
}

static void pad(void) {
  section("pad");
  memset(block, 0xEE, sizeof block);
  const int init = scePadInit(0);
  const int closed = scePadRead(0, 0, block);
  sprintf(line, "init %d read closed %d first byte %x\n", init, closed, block[0]);
  emit();
  const int open = scePadPortOpen(0, 0, dma_buffer);
  const int port2 = scePadPortOpen(2, 0, dma_buffer);
  sprintf(line, "open %d port 2 %d slot 1 %d\n", open, port2, scePadPortOpen(0, 1, dma_buffer));
  emit();
  sprintf(line, "read port 1 %d slot 1 %d\n", scePadRead(1, 0, block), scePadRead(0, 1, block));
  emit();

  read_at("t=0 digital");
  const int mode = scePadSetMainMode(0, 0, 1, 3);
  const int first = scePadGetReqState(0, 0);
  sprintf(line, "analog %d req state %d %d\n", mode, first, scePadGetReqState(0, 0));
  emit();

  tp_wait_vblank(60);
  read_at("t=60 script: cross");
  sprintf(line, "pressure %d mask %x\n", scePadEnterPressMode(0, 0), scePadGetButtonMask(0, 0));
  emit();
  read_at("t=60 pressure");
  scePadSetButtonInfo(0, 0, 0xFFFF & ~KILN_PAD_CROSS);
  sprintf(line, "mask %x\n", scePadGetButtonMask(0, 0));
  emit();
  read_at("t=60 pressure without cross");

  tp_wait_vblank(30);
  read_at("t=90 released");
  tp_wait_vblank(30);
  read_at("t=120 script: select and up");
  tp_wait_vblank(60);
  read_at("t=180 stick script");
  tp_wait_vblank(60);
  read_at("t=240 keyboard D and S");
}

int main(void) {
  formatting();
  strings();
  pad();
  return 0;
}
