/* Guest side of the MPEG tests' natives: real guest functions with weak
 * bodies that the tests bind by symbol to native handlers. */
#ifndef MPEG_TEST_GUEST_H
#define MPEG_TEST_GUEST_H

#include "kiln_mpeg.h"

/* The vertical-blank count. */
u32 mt_vblank(void);
/* Blocks the calling thread for n vertical blanks. */
void mt_wait_vblanks(int n);
/* Puts a decoded 2 x 2 picture of colour (tag, tag, tag) into the stream's
 * queue, with the timestamp pts (90 kHz ticks, -1 for none). */
void mt_queue_frame(KilnMpeg *mpeg, int pts, int tag);

/* The movie the program feeds to the IPU, padded with zeros to quadwords. */
extern const u8 mt_movie[];
extern const u8 mt_movie_end[];

#endif
