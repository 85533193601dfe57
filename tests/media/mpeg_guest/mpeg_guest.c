/* The IPU and MPEG library calls made by a guest program, one scenario per
 * kt_scenario() value. Main (thread 1, priority 0) makes the calls; what it
 * prints tells the test what came back and when. */
#include "kernel_test_guest.h"
#include "kiln_mpeg.h"
#include "kiln_print.h"
#include "mpeg_test_guest.h"

#define STACK_SIZE 0x4000
#define DMA_TO_IPU_CHCR ((volatile u32 *)0x1000B400)
#define DMA_TO_IPU_MADR ((volatile u32 *)0x1000B410)
#define DMA_TO_IPU_QWC ((volatile u32 *)0x1000B420)
#define CHCR_STR 0x100u

static KilnMpeg mpeg __attribute__((aligned(16)));
static KilnMpeg other __attribute__((aligned(16)));
static u8 work[1024] __attribute__((aligned(16)));
/* Room for a 48 x 32 picture in strips. */
static u8 image[3 * 32 * 64] __attribute__((aligned(64)));
static u8 stack[STACK_SIZE] __attribute__((aligned(16)));

static void put_hex(u32 v) {
  char buf[11];
  buf[0] = '0';
  buf[1] = 'x';
  for (int i = 0; i < 8; ++i) buf[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15u];
  buf[10] = 0;
  tp_put(buf);
}

static void put_s32(int v) {
  if (v < 0) {
    tp_put("-");
    tp_put_u32((u32)-v);
  } else {
    tp_put_u32((u32)v);
  }
}

/* 1: create with a work area one byte short and one that fits, dirty the
 * words a reset clears, reset, and reset the stream objects. */
static int create_and_reset(void) {
  const u32 small = mpegCreate(&mpeg, work + 1, 282);
  const u32 fit = mpegCreate(&mpeg, work + 1, 283);
  tp_put("create ");
  put_hex(small);
  tp_put(" ");
  put_hex(fit);
  tp_put(" mpeg ");
  put_hex((u32)&mpeg);
  tp_put(" work ");
  put_hex((u32)work);
  tp_put("\n");
  u32 *w = (u32 *)mpeg.work;
  mpeg.width = mpeg.height = mpeg.frame = 5;
  w[0] = w[1] = w[2] = w[0xAC / 4] = 7;
  w[0x80 / 4] = 9;
  mpegReset(&mpeg);
  tp_put("objects ");
  put_s32(mpegResetStreamObjects());
  tp_put("\n");
  return 0;
}

/* 2: movies are off: the picture call answers -1, twice. */
static int refused(void) {
  const int first = sceMpegGetPicture(&mpeg, image, 1);
  const int second = sceMpegGetPicture(&mpeg, image, 1);
  tp_put("gate ");
  put_s32(first);
  tp_put(" ");
  put_s32(second);
  tp_put("\n");
  return 0;
}

static int rounds;

static int never_asked(KilnMpeg *m, u32 *block, void *data) {
  tp_put("type 0 callback ran\n");
  return 0;
}

/* Reports each round; the third puts a picture into the queue. */
static int count_rounds(KilnMpeg *m, u32 *block, void *data) {
  ++rounds;
  tp_put("round ");
  tp_put_u32((u32)rounds);
  tp_put(" vblank ");
  tp_put_u32(mt_vblank());
  tp_put(" block ");
  put_hex(block != 0 ? block[0] : 0xDEADu);
  tp_put(" data ");
  put_hex((u32)data);
  tp_put(m == &mpeg ? " same\n" : " other\n");
  if (rounds == 3) mt_queue_frame(m, -1, 0x40);
  return 0;
}

/* The size of the stream's last picture, "WxH". */
static void put_size(const KilnMpeg *m) {
  tp_put_u32(m->width);
  tp_put("x");
  tp_put_u32(m->height);
}

static void put_picture(const char *what, int result, const KilnMpeg *m) {
  tp_put(what);
  tp_put(" ");
  put_s32(result);
  tp_put(" ");
  put_size(m);
  tp_put(" #");
  tp_put_u32(m->frame);
  tp_put("\n");
}

/* 3: an empty queue runs the type-1 callback; two rounds without input make
 * the next call wait a vertical blank. */
static int callback_rounds(void) {
  mpegInit();
  mpegCreate(&mpeg, work, sizeof work);
  const int a = mpegAddCallback(&mpeg, 0, never_asked, 0);
  const int b = mpegAddCallback(&mpeg, KILN_MPEG_CB_MISSING_INPUT, count_rounds, (void *)0x1234);
  tp_put("numbers ");
  put_s32(a);
  tp_put(" ");
  put_s32(b);
  tp_put("\n");
  put_picture("picture", sceMpegGetPicture(&mpeg, image, 1), &mpeg);
  return 0;
}

static void flush_input(int arg) {
  tp_put("ender flushes\n");
  mpegEndOfInput(&mpeg);
}

/* 4: no callback and no more input: main sleeps until another thread ends
 * the input, which releases the picture the decoder held. */
static int woken_by_end_of_input(void) {
  mpegInit();
  mpegCreate(&mpeg, work, sizeof work);
  kt_start_thread(flush_input, 10, 0, stack, STACK_SIZE);
  tp_put("main asks ");
  put_hex((u32)image);
  tp_put("\n");
  put_picture("main got", sceMpegGetPicture(&mpeg, image, 1), &mpeg);
  return 0;
}

static void timed_picture(KilnMpeg *m, u32 base) {
  const int r = sceMpegGetPicture(m, image, 1);
  tp_put("picture ");
  put_s32(r);
  tp_put(" tag ");
  tp_put_u32(image[0]);
  tp_put(" at ");
  tp_put_u32(mt_vblank() - base);
  tp_put("\n");
}

/* 5: pictures with timestamps 3003 ticks apart come 2.0 fields apart; a
 * late one comes at once and moves the clock; pictures without timestamps
 * follow the frame duration. */
static int pts_pacing(void) {
  mpegInit();
  mpegCreate(&mpeg, work, sizeof work);
  mt_queue_frame(&mpeg, 1000, 1);
  mt_queue_frame(&mpeg, 4003, 2);
  mt_queue_frame(&mpeg, 7006, 3);
  const u32 base = mt_vblank();
  for (int i = 0; i < 3; ++i) timed_picture(&mpeg, base);
  mt_wait_vblanks(10);
  mt_queue_frame(&mpeg, 10009, 4);
  mt_queue_frame(&mpeg, 13012, 5);
  timed_picture(&mpeg, base);
  timed_picture(&mpeg, base);
  mt_queue_frame(&other, -1, 6);
  mt_queue_frame(&other, -1, 7);
  timed_picture(&other, base);
  timed_picture(&other, base);
  return 0;
}

static u32 movie_offset;
static u32 chunk_seed = 12345u;
static int input_ended;
static u32 pictures;
static u32 checksum = 2166136261u;

/* Sends the next piece of the movie, 1 to 64 quadwords, when the channel is
 * idle; at the end of the movie ends the input, and when asked again after
 * that reports what came and ends the program. */
static int feed_movie(KilnMpeg *m, u32 *block, void *data) {
  const u32 size = (u32)(mt_movie_end - mt_movie);
  if (*DMA_TO_IPU_CHCR & CHCR_STR) return 0;
  if (movie_offset < size) {
    chunk_seed = chunk_seed * 1103515245u + 12345u;
    u32 qwc = 1u + ((chunk_seed >> 16) & 63u);
    if (qwc * 16u > size - movie_offset) qwc = (size - movie_offset) / 16u;
    *DMA_TO_IPU_MADR = (u32)(mt_movie + movie_offset);
    *DMA_TO_IPU_QWC = qwc;
    *DMA_TO_IPU_CHCR = 0x101u;
    movie_offset += qwc * 16u;
    return 0;
  }
  if (!input_ended) {
    input_ended = 1;
    mpegEndOfInput(m);
    return 0;
  }
  tp_put("movie pictures ");
  tp_put_u32(pictures);
  tp_put(" checksum ");
  put_hex(checksum);
  tp_put(" ");
  put_size(m);
  tp_put("\n");
  tp_exit(0);
  return 0;
}

/* 6: the movie fed to the IPU by DMA, piece by piece from the callback;
 * every picture is folded into an FNV-1a checksum of its strips. */
static int movie_through_ipu(void) {
  if (sceIpuInit() != 0) tp_put("sceIpuInit failed\n");
  mpegInit();
  mpegCreate(&mpeg, work, sizeof work);
  mpegAddCallback(&mpeg, KILN_MPEG_CB_MISSING_INPUT, feed_movie, 0);
  for (;;) {
    const int r = sceMpegGetPicture(&mpeg, image, 1);
    if (r != 0) {
      tp_put("picture call failed\n");
      return 1;
    }
    const u32 bytes = ((mpeg.width + 15u) / 16u) * ((mpeg.height + 15u) & ~15u) * 64u;
    for (u32 i = 0; i < bytes && i < sizeof image; ++i) checksum = (checksum ^ image[i]) * 16777619u;
    ++pictures;
  }
}

int main(void) {
  switch (kt_scenario()) {
    case 1: return create_and_reset();
    case 2: return refused();
    case 3: return callback_rounds();
    case 4: return woken_by_end_of_input();
    case 5: return pts_pacing();
    case 6: return movie_through_ipu();
    default: return 2;
  }
}
