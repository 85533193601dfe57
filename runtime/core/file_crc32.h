// The standard CRC-32 (reflected polynomial 0xEDB88320, as zlib and PNG use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Continues a CRC over more bytes; start with crc32Update(0, ...).
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size);

// The CRC-32 of a whole file, read in 16 KiB pieces. False when the file
// cannot be opened or a read fails; `out` is written only on success.
bool fileCrc32(const std::string& path, uint32_t& out);
