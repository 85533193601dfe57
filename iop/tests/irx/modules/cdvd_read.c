/* Finds a file on the disc, reads its sectors and waits for the read's
   callback (which sets an event flag), then reports the file's record and a
   checksum of its bytes (h = h * 31 + byte). */
#include "iop_kernel.h"

static int flag;
static volatile int reason;

static void onDone(int why) {
    reason = why;
    iSetEventFlag(flag, 1);
}

static void reader(void *argument) {
    CdFile file;
    CdReadMode mode = {0, 0, 0, 0};
    char name[17];
    char line[160];
    u32 bits;
    (void)argument;
    sceCdInit(0);
    sceCdCallback(onDone);
    if (!sceCdSearchFile(&file, "cdrom0:\\DATA\\SOUNDS.AFS;1")) {
        printf("cd: SOUNDS.AFS not found");
        return;
    }
    u32 sectors = (file.size + 2047) / 2048;
    u8 *buffer = AllocSysMemory(0, (int)(sectors * 2048), 0);
    if (buffer == 0 || !sceCdRead(file.lsn, sectors, buffer, &mode)) {
        sprintf(line, "cd: read failed, error 0x%x", sceCdGetError());
        printf(line);
        return;
    }
    WaitEventFlag(flag, 1, WEF_AND | WEF_CLEAR, &bits);
    u32 hash = 0;
    for (u32 i = 0; i < file.size; ++i) hash = hash * 31 + buffer[i];
    memcpy(name, file.name, 16);
    name[16] = 0;
    sprintf(line, "cd: %s at %u, %u bytes, hash %08x, callback reason %d", name, file.lsn, file.size, hash, reason);
    printf(line);
    FreeSysMemory(buffer);
}

int _start(int argc, char **argv) {
    IopEventFlag flags = {0, 0, 0};
    IopThread thread = {0x02000000, 0, reader, 0x1000, 30};
    (void)argc;
    (void)argv;
    flag = CreateEventFlag(&flags);
    StartThread(CreateThread(&thread), 0);
    return 2;
}
