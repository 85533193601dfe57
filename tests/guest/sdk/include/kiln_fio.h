/* The console's file-I/O library as test guests see it: entry points with
 * weak bodies (src/fio.c) that the runtime binds by symbol to its native
 * file handlers. Paths carry their device ("host0:", "cdrom0:\\...;1"). */
#ifndef KILN_FIO_H
#define KILN_FIO_H

#include "kiln_guest.h"

#define KILN_FIO_RDONLY 0x0001
#define KILN_FIO_WRONLY 0x0002
#define KILN_FIO_RDWR 0x0003
#define KILN_FIO_CREAT 0x0200
#define KILN_FIO_TRUNC 0x0400

/* A descriptor (3 and up), or -1. */
int sceOpen(const char *name, int flags);
/* 0, or -1. */
int sceClose(int fd);
/* Bytes read or written, or -1. */
int sceRead(int fd, void *buffer, int size);
int sceWrite(int fd, const void *buffer, int size);
/* The new position, or -1. whence: 0 start, 1 current, 2 end. */
int sceLseek(int fd, int offset, int whence);

#endif
