/* SIF from the IOP side: DMA of two blocks into EE memory at the address its
   argument text names, then a command packet with extra data behind them. */
#include "iop_kernel.h"

static u8 blocks[256];
static u32 packet[8];

int _start(int argc, char **argv) {
    const char *text = (const char *)argv;
    char line[128];
    if (argc <= 0) return 1;
    u32 ee = (u32)strtol(text, 0, 0);
    for (int i = 0; i < 256; ++i) blocks[i] = (u8)(i ^ 0x5A);
    sceSifInit();
    SifDmaTransfer transfers[2] = {
        {blocks, (void *)ee, 128, 0},
        {blocks + 128, (void *)(ee + 0x1000), 64, 0},
    };
    int dma = sceSifSetDma(transfers, 2);
    packet[3] = 0x1234;
    packet[4] = 0xCAFEF00D;
    int command = sceSifSendCmd(0x80000010, packet, 32, blocks + 192, (void *)(ee + 0x2000), 64);
    sprintf(line, "sif: init %d, dma %d (status %d), command %d", sceSifCheckInit(), dma, sceSifDmaStat(dma),
            command);
    printf(line);
    return 1;
}
