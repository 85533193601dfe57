#pragma once
// Reads a GS dump file back (see gs_dump.h): the first register block and
// every record in order, each record's size checked against what the file
// holds. For tests and tools that replay a dump into a fresh GsCore.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gs_dump.h"

struct GsDumpRecord {
  uint8_t kind = 0;       // GsDumpRecordKind
  uint8_t pathIndex = 0;  // transfer: PATH1 3, PATH2 1, PATH3 2
  uint8_t field = 0;      // vertical blank: the count's lowest bit
  std::vector<uint8_t> bytes;  // transfer: the packet; register block: its 8192 bytes
};

struct GsDumpContents {
  std::vector<uint8_t> registers;  // the block after the header
  std::vector<GsDumpRecord> records;
};

// False, with the reason in error, for a file that cannot be read, is not a
// dump, or ends inside a record.
bool readGsDump(const std::string& path, GsDumpContents& contents, std::string& error);
