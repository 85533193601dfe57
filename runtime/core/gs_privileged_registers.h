// The GS privileged registers as the EE sees them: one 64-bit word each, kept
// in one block that the GS front end also holds a pointer to.
#pragma once

#include <atomic>
#include <cstdint>

struct GsPrivilegedRegisters {
  enum Word : int {
    PMODE = 0,
    SMODE1,
    SMODE2,
    SRFSH,
    SYNCH1,
    SYNCH2,
    SYNCV,
    DISPFB1,
    DISPLAY1,
    DISPFB2,
    DISPLAY2,
    EXTBUF,
    EXTDATA,
    EXTWRITE,
    BGCOLOR,
    CSR,               // 0x12001000; changed only atomically
    VBLANK_COUNT,      // no guest address: the kernel's vertical-blank count
    IMR,               // 0x12001010
    BUSDIR,            // 0x12001040
    SIGLBLID,          // 0x12001080
    kWordCount
  };

  static constexpr uint64_t kDispfbReset = 0x1400;                // 640 pixels wide, 32-bit
  static constexpr uint64_t kDisplayReset = 0x001BF27F00000000ull;  // 640 x 448 at 0,0

  alignas(8) uint64_t words[kWordCount] = {};

  // CSR is shared with the kernel's vertical blank and the GS front end.
  std::atomic_ref<uint64_t> csr() { return std::atomic_ref<uint64_t>(words[CSR]); }

  // All zero, then the display defaults.
  void reset();
};

// The word that a guest address in 0x12000000-0x12001FFF names, or null for
// unmapped slots. CSR is not found here: its callers handle it themselves.
uint64_t* findGsPrivilegedRegister(GsPrivilegedRegisters& block, uint32_t address);

inline constexpr uint32_t kGsPrivilegedBase = 0x12000000u;
inline constexpr uint32_t kGsPrivilegedSize = 0x2000u;
inline constexpr uint32_t kGsCsrAddress = 0x12001000u;

inline bool isGsPrivilegedAddress(uint32_t address) {
  return address - kGsPrivilegedBase < kGsPrivilegedSize;
}
inline bool isGsCsrAddress(uint32_t address) { return address - kGsCsrAddress < 8u; }
