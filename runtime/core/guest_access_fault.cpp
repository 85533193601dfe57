/*
 * Builds the messages of guest access faults; the range check throws its fault itself, while
 * unalignedAccessFault returns one to its caller.
 */
#include "guest_access_fault.h"

#include <cstdio>

std::string hexDigits(uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
  return buf;
}

GuestAccessFault unalignedAccessFault(unsigned bits, bool write, uint32_t address) {
  return GuestAccessFault("Unaligned " + std::to_string(bits) + "-bit " + (write ? "write" : "read") +
                          " at address: 0x" + hexDigits(address));
}

void checkAccessRange(uint64_t offset, uint32_t size, uint64_t regionSize, const char* access,
                      uint32_t address) {
  // An access may end exactly at the region's end: in 16 bytes, size 4 passes at offset 12 and
  // throws at 13.
  if (offset + size > regionSize) {
    throw GuestAccessFault(std::string(access) + " out-of-bounds at address: 0x" + hexDigits(address));
  }
}
