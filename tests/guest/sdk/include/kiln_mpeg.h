/* The IPU and MPEG library calls as guest programs make them: real guest
 * functions with weak bodies that the runtime binds by symbol to its native
 * handlers, as the game's are bound by address.
 *
 * A stream is a guest structure of at least 68 bytes: width, height and the
 * index of the last picture in its first three words, the work block's
 * address at +64. Pictures come as 16-pixel strips of 64-byte rows, each
 * strip the height rounded up to 16 rows. */
#ifndef KILN_MPEG_H
#define KILN_MPEG_H

#include "kiln_guest.h"

typedef struct KilnMpeg {
  u32 width;
  u32 height;
  u32 frame;
  u32 pad0;
  u64 words[6];
  u32 work;
  u32 pad1[3];
} KilnMpeg;

/* Called with (stream, block whose first word says why, data) when a
 * picture is asked for and none is decoded: type 1 asks for more input. */
typedef int (*KilnMpegCallback)(KilnMpeg *mpeg, u32 *block, void *data);
#define KILN_MPEG_CB_MISSING_INPUT 1

/* 0, or -1 when the IPU cannot be made ready. */
int sceIpuInit(void);
int mpegInit(void);
/* The address inside the work area where the stream's data starts, or 0
 * when the area is too small. */
u32 mpegCreate(KilnMpeg *mpeg, void *work, int size);
void mpegReset(KilnMpeg *mpeg);
int mpegResetStreamObjects(void);
/* The callback's number. */
int mpegAddCallback(KilnMpeg *mpeg, int type, KilnMpegCallback callback, void *data);
/* No more input: the pictures the decoder still holds become available. */
int mpegEndOfInput(KilnMpeg *mpeg);
/* One picture into image: 0, or negative when there is none to give
 * (movies switched off). */
int sceMpegGetPicture(KilnMpeg *mpeg, void *image, int count);

#endif
