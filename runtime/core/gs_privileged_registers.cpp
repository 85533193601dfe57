/*
 * Resets the register block and maps guest addresses to its words, relying on the enum order
 * matching the 16-byte slots.
 */
#include "gs_privileged_registers.h"

void GsPrivilegedRegisters::reset() {
  for (int i = 0; i < kWordCount; ++i) {
    if (i == CSR) {
      // CSR is shared, so even the reset goes through the atomic.
      csr().exchange(0);
    } else {
      words[i] = 0;
    }
  }
  words[DISPFB1] = kDispfbReset;
  words[DISPFB2] = kDispfbReset;
  words[DISPLAY1] = kDisplayReset;
  words[DISPLAY2] = kDisplayReset;
}

uint64_t* findGsPrivilegedRegister(GsPrivilegedRegisters& block, uint32_t address) {
  // Rounding down lets either 32-bit half find its register: 0x12000074 becomes 0x70, which is
  // word 7, DISPFB1.
  const uint32_t n = (address - kGsPrivilegedBase) & ~7u;
  switch (n) {
    case 0x1010: return &block.words[GsPrivilegedRegisters::IMR];
    case 0x1040: return &block.words[GsPrivilegedRegisters::BUSDIR];
    case 0x1080: return &block.words[GsPrivilegedRegisters::SIGLBLID];
    default: break;
  }
  // Only the first eight bytes of each 16-byte slot hold the register.
  if (n <= 0xE0 && (n & 0xF) == 0) return &block.words[n / 16];
  return nullptr;
}
