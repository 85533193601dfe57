// iso_patch IN OUT OP... : copies an ISO9660 image and damages it on purpose,
// for the importer's fixtures. Operations, applied in order:
//   rename PATH TEXT     overwrite the start of the record's identifier
//   size PATH N          set the record's data length
//   link PATH TARGET     point the record at TARGET's extent ("/" = root)
//   cut BYTES            cut the image to that length (-BYTES: that much shorter)
// PATH components are matched without version suffix or trailing dot.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "disc_image_reader.h"

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kRootRecord = 16 * kSector + 156;

std::vector<uint8_t> image;

uint32_t le32(size_t at) {
  return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
         uint32_t(image[at + 3]) << 24;
}

void putBoth32(size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    image[at + i] = uint8_t(v >> (8 * i));
    image[at + 7 - i] = uint8_t(v >> (8 * i));
  }
}

std::string plainName(const IsoDirRecord& r) {
  std::string name = r.name;
  if (!name.empty() && name.back() == '.') name.pop_back();
  return uppercaseCopy(name);
}

// Byte offset of the record that PATH names.
std::optional<size_t> findRecord(const std::string& path) {
  size_t record = kRootRecord;
  size_t start = 1;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string want = uppercaseCopy(path.substr(start, end - start));
    const size_t extent = size_t(le32(record + 2)) * kSector;
    const size_t bytes = le32(record + 10);
    std::optional<size_t> found;
    for (size_t b = 0; b < bytes && extent + b < image.size();) {
      const uint8_t length = image[extent + b];
      if (length == 0) {
        b = (b / kSector + 1) * kSector;
        continue;
      }
      if (plainName(parseDirRecord(&image[extent + b], length)) == want) {
        found = extent + b;
        break;
      }
      b += length;
    }
    if (!found) return std::nullopt;
    record = *found;
    start = end + 1;
  }
  return record;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "iso_patch: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: iso_patch IN OUT OP...");
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[1]);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (int i = 3; i < argc;) {
    const std::string op = argv[i];
    if (op == "cut" && i + 1 < argc) {
      // A negative length counts back from the image's end.
      const std::string length = argv[i + 1];
      const size_t n = std::strtoull(length.c_str() + (length[0] == '-'), nullptr, 0);
      image.resize(length[0] == '-' ? image.size() - std::min(n, image.size()) : n);
      i += 2;
      continue;
    }
    if (i + 2 >= argc) return fail("missing arguments for " + op);
    const std::optional<size_t> record = findRecord(argv[i + 1]);
    if (!record) return fail(std::string("no record ") + argv[i + 1]);
    if (op == "rename") {
      const std::string text = argv[i + 2];
      if (text.size() > image[*record + 32]) return fail("identifier too short for " + text);
      std::copy(text.begin(), text.end(), image.begin() + *record + 33);
    } else if (op == "size") {
      putBoth32(*record + 10, static_cast<uint32_t>(std::strtoull(argv[i + 2], nullptr, 0)));
    } else if (op == "link") {
      const std::optional<size_t> target = std::string(argv[i + 2]) == "/" ? kRootRecord : findRecord(argv[i + 2]);
      if (!target) return fail(std::string("no record ") + argv[i + 2]);
      putBoth32(*record + 2, le32(*target + 2));
      putBoth32(*record + 10, le32(*target + 10));
    } else {
      return fail("unknown operation " + op);
    }
    i += 3;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return out ? 0 : fail(std::string("cannot write ") + argv[2]);
}
