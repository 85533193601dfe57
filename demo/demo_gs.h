/* The demo's picture through the road a game's takes: GIF packets built in
 * RDRAM, sent by VIF1 DMA (normal mode) as VIF DIRECT data or built by a VU1
 * microprogram from uploaded vertices, parsed by the GS. List demo_gs.c and
 * the demo_strip unit with the program's sources. */
#ifndef DEMO_GS_H
#define DEMO_GS_H

#include "kiln_guest.h"

/* Uploads the texture (the first time) and draws the background (0xBBGGRR,
 * alpha 0), the strip and the sprite of demo_picture.h into the frame buffer
 * at block 0, leaving the movie's corner alone; waits for each transfer's
 * channel. */
void demo_draw_picture(u32 background);

#endif
