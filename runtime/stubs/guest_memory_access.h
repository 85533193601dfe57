// Guest memory as native handlers reach it.
//
// A guest address has a host location only when it lies in RDRAM proper (KUSEG
// below 32 MiB, its 0x20000000 mirror, KSEG0 and KSEG1) or in one of the two
// scratchpad windows; the checked span decides, so a device or unmapped
// address never turns into RDRAM offset 0 and no access runs past the end of
// its host block. Where no location exists and the caller passes its
// PS2Runtime, the byte accessors go through PS2Memory instead, which serves the
// device windows (VU memory, I/O registers) the way a guest access would.
// Passing no runtime forbids that fallback.
//
// None of these throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class PS2Runtime;

// The bytes from an address's host location to the end of its region.
struct GuestRun {
  uint8_t* data = nullptr;  // null: no host location
  uint32_t size = 0;
};

// The host location of one guest byte by the handler rule, or null.
uint8_t* guestHostLocation(uint8_t* rdram, uint32_t address);
GuestRun guestRun(uint8_t* rdram, uint32_t address);

// Bytes from the address to the end of its region: 0x4000 - offset in a
// scratchpad window, 32 MiB - offset in RDRAM, 0 for any other address.
uint32_t guestRegionRemaining(uint32_t address);

bool readGuestByte(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint8_t& value);

// A NUL-terminated guest string of at most maxLength bytes, without its NUL.
// Address 0 is the empty string (it is never read). Each byte is mapped on its
// own, so the string ends quietly at the first byte that cannot be read and
// never past address 0xFFFFFFFF.
std::string readGuestString(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, size_t maxLength);

// A little-endian word. A word that does not fit wholly inside its region is
// read byte by byte through PS2Memory when a runtime is given, else it fails;
// on failure the value is left as it was.
bool readGuestWord32(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t& value);

// Copies the bytes into guest memory. When some byte has no host location, all
// of them are written again through PS2Memory (with a runtime), else the call
// fails. Never writes past address 0xFFFFFFFF.
bool writeGuestBytes(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, const void* bytes, size_t length);

// The RDRAM offset of a host pointer into RDRAM; 0 otherwise (with a warning
// line on the standard error stream unless the pointer is null).
uint32_t hostPtrToPs2Addr(const uint8_t* rdram, const void* pointer);

// The guest address of a host location inside RDRAM (its RDRAM offset) or the
// scratchpad (0x70000000 + offset); other pointers as hostPtrToPs2Addr.
uint32_t guestAddressOfHostLocation(const uint8_t* rdram, const void* pointer);

// The older masked forms that some handler families keep because the guest
// libraries they replace behaved that way: the address is taken as RDRAM
// offset (address & 0x1FFFFFF) whatever its segment, and the access is cut at
// the end of RDRAM, never beyond it.
//
// The NUL-terminated string there, at most maxBytes long. Empty without RDRAM.
std::string readMaskedRdramString(const uint8_t* rdram, uint32_t address, size_t maxBytes);
// Copies bytes there; returns how many were written.
size_t writeMaskedRdramBytes(uint8_t* rdram, uint32_t address, const void* bytes, size_t count);
