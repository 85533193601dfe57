// A minimal ISO9660 image written byte by byte: the volume descriptor at
// sector 16 and a root directory (from sector 18) whose records the test
// writes itself, so a record can claim whatever the test wants.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace disc_test {

struct HandMadeImage {
  explicit HandMadeImage(uint32_t rootSectors) : bytes((18 + rootSectors + 2) * 2048, 0) {
    uint8_t* pvd = &bytes[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    record(16 * 2048 + 156, 18, rootSectors * 2048, true, std::string(1, '\0'));
  }
  // Writes a directory record; a nonzero lengthOverride replaces its length byte.
  void record(size_t at, uint32_t lsn, uint32_t size, bool dir, const std::string& name, uint8_t lengthOverride = 0,
              uint8_t nameLengthOverride = 0) {
    const size_t length = (33 + name.size() + 1) & ~size_t(1);
    bytes[at] = lengthOverride ? lengthOverride : static_cast<uint8_t>(length);
    std::memcpy(&bytes[at + 2], &lsn, 4);
    std::memcpy(&bytes[at + 10], &size, 4);
    bytes[at + 25] = dir ? 2 : 0;
    bytes[at + 32] = nameLengthOverride ? nameLengthOverride : static_cast<uint8_t>(name.size());
    std::memcpy(&bytes[at + 33], name.data(), std::min(name.size(), bytes.size() - at - 33));
  }
  size_t rootAt(uint32_t sector, size_t offset) const { return (18 + sector) * 2048 + offset; }
  // Appends the data on whole sectors at the image's end; its first sector.
  uint32_t append(const std::vector<uint8_t>& data) {
    const uint32_t lsn = static_cast<uint32_t>(bytes.size() / 2048);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize((bytes.size() + 2047) / 2048 * 2048, 0);
    return lsn;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace disc_test
