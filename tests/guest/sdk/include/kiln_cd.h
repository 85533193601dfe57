/* The console's CD library as test guests see it: entry points with weak
 * bodies (src/cd.c) that the runtime binds by symbol to its native CD
 * handlers. The calls take the game's own argument shapes: sceCdRead reads
 * whole 2048-byte sectors into RDRAM and is done when it returns. */
#ifndef KILN_CD_H
#define KILN_CD_H

#include "kiln_guest.h"

#define KILN_CD_SECTOR_SIZE 2048

/* What a file search fills in: the file's first sector, its size in bytes,
 * its name without the version suffix, and a date (left zero). */
typedef struct {
  u32 lsn;
  u32 size;
  char name[16];
  u8 date[8];
} sceCdlFILE;

/* 1 when done. */
int sceCdInit(int mode);
/* 1 when done. */
int sceCdMmode(int mode);
/* Finds a file by its disc path ("\\DIR\\NAME.EXT;1"); 1 found, 0 not. */
int sceCdSearchFile(sceCdlFILE *file, const char *path);
/* Reads `sectors` sectors from sector `lsn` into buf; 1 read, 0 failed. */
int sceCdRead(u32 lsn, u32 sectors, void *buf, void *mode);
/* The error of the last failed call (0 none, -1 a read or search failed). */
int sceCdGetError(void);

#endif
