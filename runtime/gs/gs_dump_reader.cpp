/*
 * Parses a dump, loaded whole into memory, into its first register block and a list of records.
 * One cursor moves through the bytes, and take copies from it only what the file still holds. The
 * first unknown or cut-off record ends the read with an error, and the records before it stay in
 * contents.
 */
#include "gs_dump_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t kHeaderBytes = 20;

// The bytes of a record's body, or false when the file ends first.
bool take(const std::vector<uint8_t>& file, size_t& at, size_t count, std::vector<uint8_t>& out) {
  // Compares with the bytes left instead of adding count to at, so a huge length cannot wrap. On
  // failure at and out stay as they were.
  if (file.size() - at < count) return false;
  out.assign(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + count));
  at += count;
  return true;
}

}  // namespace

bool readGsDump(const std::string& path, GsDumpContents& contents, std::string& error) {
  contents = GsDumpContents{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const uint8_t kHeader[kHeaderBytes] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The size test covers the register block too, which is why the take below needs no check.
  if (file.size() < kHeaderBytes + kGsDumpRegisterBlockBytes || std::memcmp(file.data(), kHeader, kHeaderBytes) != 0) {
    error = path + " is not a GS dump";
    return false;
  }
  size_t at = kHeaderBytes;
  take(file, at, kGsDumpRegisterBlockBytes, contents.registers);
  while (at < file.size()) {
    const size_t recordAt = at;
    GsDumpRecord record;
    record.kind = file[at++];
    bool whole = true;
    switch (record.kind) {
      case kGsDumpTransfer: {
        std::vector<uint8_t> head;
        whole = take(file, at, 5, head);
        // This break leaves only the switch; the test of whole after it reports the error.
        if (!whole) break;
        record.pathIndex = head[0];
        uint32_t length;
        std::memcpy(&length, head.data() + 1, 4);
        whole = take(file, at, length, record.bytes);
        break;
      }
      case kGsDumpVsync:
        whole = at < file.size();
        if (whole) record.field = file[at++];
        break;
      case kGsDumpRegisters: whole = take(file, at, kGsDumpRegisterBlockBytes, record.bytes); break;
      default:
        error = "unknown record " + std::to_string(record.kind) + " at offset " + std::to_string(recordAt);
        return false;
    }
    if (!whole) {
      error = "the file ends inside the record at offset " + std::to_string(recordAt);
      return false;
    }
    contents.records.push_back(std::move(record));
  }
  return true;
}
