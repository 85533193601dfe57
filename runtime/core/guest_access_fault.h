// The faults of guest memory accesses: misaligned accesses, accesses that do
// not fit their region and TLB misses. The memory slow paths turn exactly
// these into EE address errors; every other exception is a host failure and
// passes on.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class GuestAccessFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "0x" is written by the callers; this is the digits alone, lowercase.
std::string hexDigits(uint64_t value);

// "Unaligned 32-bit read at address: 0x..." and the like.
GuestAccessFault unalignedAccessFault(unsigned bits, bool write, uint32_t address);

// Throws "<access> out-of-bounds at address: 0x..." when the access does not
// fit inside its region.
void checkAccessRange(uint64_t offset, uint32_t size, uint64_t regionSize, const char* access,
                      uint32_t address);
