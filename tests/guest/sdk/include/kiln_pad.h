/* The console's pad library as test guests see it: entry points with weak
 * bodies (src/pad.c) that the runtime binds by symbol to its native pad
 * handlers. Ports 0 and 1 with slot 0; a read fills a 32-byte block. */
#ifndef KILN_PAD_H
#define KILN_PAD_H

#include "kiln_guest.h"

#define KILN_PAD_BLOCK_SIZE 32

/* Bits of the button word at bytes 2-3 of a block: 0 while pressed. */
#define KILN_PAD_SELECT 0x0001
#define KILN_PAD_START 0x0008
#define KILN_PAD_UP 0x0010
#define KILN_PAD_RIGHT 0x0020
#define KILN_PAD_DOWN 0x0040
#define KILN_PAD_LEFT 0x0080
#define KILN_PAD_CROSS 0x4000

/* 1 when done. */
int scePadInit(int mode);
/* Opens a port with a DMA buffer of 32 bytes (or 0); 1 when done. */
int scePadPortOpen(int port, int slot, void *dma_buffer);
/* Fills the 32-byte block; 1 when written, 0 for a closed or unknown port. */
int scePadRead(int port, int slot, u8 *block);
/* offs 1: analog mode (block mode byte 0x73), 0: digital (0x41). */
int scePadSetMainMode(int port, int slot, int offs, int lock);
/* 5 once after a mode change, then 6; 0 for a closed or unknown port. */
int scePadGetReqState(int port, int slot);
/* Pressure bytes from now on; 1 when done. */
int scePadEnterPressMode(int port, int slot);
/* The buttons whose pressure bytes are reported; returns 1. */
int scePadSetButtonInfo(int port, int slot, int mask);
/* The pressure mask, 0xFFFF for an unknown port. */
int scePadGetButtonMask(int port, int slot);

#endif
