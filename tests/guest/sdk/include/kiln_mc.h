/* The console's memory-card library as test guests see it: entry points with
 * weak bodies (src/mc.c) that the runtime binds by symbol to its native
 * memory-card handlers. A command call answers 0 when it was issued; its
 * result comes from sceMcSync. Port 0 slot 0 is the first card. */
#ifndef KILN_MC_H
#define KILN_MC_H

#include "kiln_guest.h"

/* sceMcOpen's mode bits. */
#define KILN_MC_READ 0x0001
#define KILN_MC_WRITE 0x0002
#define KILN_MC_CREATE 0x0200
#define KILN_MC_TRUNCATE 0x0400

/* Makes both cards ready; 0 when done. It leaves no result to sync. */
int sceMcInit(void);
/* Result: 0, or negative for a card that cannot be reached. */
int sceMcGetInfo(int port, int slot, int *type, int *free_clusters, int *format);
/* Result: a descriptor, or negative (no such file without KILN_MC_CREATE). */
int sceMcOpen(int port, int slot, const char *name, int mode);
/* Result: 0, or negative. */
int sceMcClose(int fd);
/* Result: the bytes read or written, or negative. */
int sceMcRead(int fd, void *buffer, int size);
int sceMcWrite(int fd, const void *buffer, int size);
/* Result: 0 (also when the directory exists), or negative. */
int sceMcMkdir(int port, int slot, const char *name);
/* 1 when a result was pending (its command and result stored), -1 when none. */
int sceMcSync(int mode, int *command, int *result);

#endif
