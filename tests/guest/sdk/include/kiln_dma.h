/* The EE DMA library as guest programs call it: the game's library entry
 * points, whose guest bodies here are weak and do nothing; the runtime binds
 * them by symbol to its native DMA library handlers.
 *
 * A channel is the guest address of its register block (0x10008000 VIF0 ...
 * 0x1000D400 SPR_TO), as the game's library hands it out. */
#ifndef KILN_DMA_H
#define KILN_DMA_H

#include "kiln_guest.h"

/* The register block of a channel: CHCR, MADR, QWC, TADR, ASR0, ASR1 and
 * SADR, each in the first word of its quadword. */
typedef struct sceDmaChan {
  volatile u32 chcr;
  u32 pad0[3];
  volatile u32 madr;
  u32 pad1[3];
  volatile u32 qwc;
  u32 pad2[3];
  volatile u32 tadr;
  u32 pad3[3];
  volatile u32 asr0;
  u32 pad4[3];
  volatile u32 asr1;
  u32 pad5[3];
  u32 pad6[8];
  volatile u32 sadr;
  u32 pad7[3];
} sceDmaChan;

/* CHCR bits a program sets before a send. */
#define KILN_DMA_CHCR_TTE 0x40u
#define KILN_DMA_CHCR_STR 0x100u

/* Resets the controller and enables it. Returns 0. */
int sceDmaReset(int mode);
/* The channel 0-9 (or a channel block address); 0 when there is none. */
sceDmaChan *sceDmaGetChan(int id);
/* Starts the source chain at tag on the channel. Returns 0, or -1 for no
 * channel. */
int sceDmaSend(sceDmaChan *d, void *tag);
/* Starts a normal transfer of size bytes (quadwords when at most 0xFFFF) at
 * addr. Returns 0, or -1 for no channel. */
int sceDmaSendN(sceDmaChan *d, void *addr, int size);
/* mode 0 waits, anything else polls: 1 while a send is still outstanding. */
int sceDmaSync(sceDmaChan *d, int mode, int timeout);

#endif
