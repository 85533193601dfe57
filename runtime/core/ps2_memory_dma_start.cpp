// Channel starts of the DMA controller: a store with STR (bit 8) set to the
// control word of a channel block arrives here from the register write, after
// the word is stored.
#include "ps2_memory.h"

void PS2Memory::startDmaChannel(uint32_t /*chcrAddress*/, uint32_t /*value*/) {
  // The DMA controller's transfers are not connected yet: a started channel
  // keeps its words as written and reads back with STR clear.
}
