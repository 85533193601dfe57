/*
 * Records the name, entry point and CRC-32 of one executable and compares others with it. The
 * first successful attach fixes the identity for good. A non-null name is the sign that one is
 * present, and both matches and describe branch on it.
 */
#include "generated_identity.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constinit GeneratedIdentity processIdentity;

std::string hexWord(uint32_t v) {
  char buf[16];
  // Pads to eight digits, so 0x100008 is written as 0x00100008; with the terminator that takes 11
  // of the 16 bytes.
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

bool sameNameIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

bool GeneratedIdentity::attach(const char* fileName, uint32_t entry, uint32_t crc32) {
  // A null name would leave the holder looking empty although the call had reported success.
  if (fileName == nullptr) {
    std::fprintf(stderr, "[generated-identity] refusing an identity without a file name\n");
    return false;
  }
  if (fileName_ != nullptr) {
    std::fprintf(stderr, "[generated-identity] refusing %s: %s is already registered\n", fileName, fileName_);
    return false;
  }
  fileName_ = fileName;
  entry_ = entry;
  crc32_ = crc32;
  return true;
}

bool GeneratedIdentity::matches(const std::string& fileName, uint32_t entry, uint32_t crc32, bool crcValid) const {
  if (!attached()) return true;
  // A CRC that could not be computed counts as a mismatch, even when entry and name agree.
  return crcValid && crc32 == crc32_ && entry == entry_ && sameNameIgnoringCase(fileName, fileName_);
}

std::string GeneratedIdentity::describe() const {
  // The name must not be null below, where it is converted to a std::string.
  if (!attached()) return "(none)";
  return describeElfIdentity(fileName_, entry_, crc32_, true);
}

std::string describeElfIdentity(const std::string& fileName, uint32_t entry, uint32_t crc32, bool crcValid) {
  return fileName + " (entry " + hexWord(entry) + ", CRC-32 " + (crcValid ? hexWord(crc32) : "unknown") + ")";
}

GeneratedIdentity& processGeneratedIdentity() { return processIdentity; }

// Presence alone decides, so BMQAC_ANYELF=0 also allows a mismatch.
bool anyElfAllowed() { return std::getenv("BMQAC_ANYELF") != nullptr; }
