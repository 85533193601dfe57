// The executable the generated code was made from. The generated program's
// registration object hands its identity over during static initialisation,
// together with the guest-PC table; the ELF loader compares every
// executable it loads with it, because translations of one executable run
// against the data of another would go wrong without a word.
//
//   BMQAC_ANYELF  present: a different executable is loaded anyway, with a
//                 warning (for developers trying a build on a variant)
#pragma once

#include <cstdint>
#include <string>

class GeneratedIdentity {
 public:
  constexpr GeneratedIdentity() = default;
  GeneratedIdentity(const GeneratedIdentity&) = delete;
  GeneratedIdentity& operator=(const GeneratedIdentity&) = delete;

  // `fileName` must outlive the holder (generated code passes a literal).
  // False, with a message on the standard error stream, for a null name or
  // when an identity is already registered; the holder then keeps it.
  bool attach(const char* fileName, uint32_t entry, uint32_t crc32);

  bool attached() const { return fileName_ != nullptr; }
  const char* fileName() const { return fileName_; }
  uint32_t entry() const { return entry_; }
  uint32_t crc32() const { return crc32_; }

  // True when nothing is registered (code not generated from an executable
  // leaves nothing to compare with), or when the executable matches: the
  // same entry and CRC-32, and the same file name up to letter case, as the
  // game overrides compare names.
  bool matches(const std::string& fileName, uint32_t entry, uint32_t crc32, bool crcValid) const;

  // "NAME (entry 0x..., CRC-32 0x...)".
  std::string describe() const;

 private:
  const char* fileName_ = nullptr;
  uint32_t entry_ = 0;
  uint32_t crc32_ = 0;
};

// The identity generated code registers into; constant-initialised like the
// table, so registration may run before this unit's own initialisation.
GeneratedIdentity& processGeneratedIdentity();

// "NAME (entry 0x..., CRC-32 0x...)"; "unknown" for a CRC that could not
// be computed.
std::string describeElfIdentity(const std::string& fileName, uint32_t entry, uint32_t crc32, bool crcValid);

// Whether BMQAC_ANYELF lets a mismatched executable run.
bool anyElfAllowed();
