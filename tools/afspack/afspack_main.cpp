// afspack [--no-names] [--name-table-size N] [--count N] OUTPUT FILE[=NAME]...
// Packs the files in the order given; each is stored under its own file name
// unless "=NAME" gives another.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "afs_writer.h"

namespace {

// Exit status 2 marks a bad command line; failures to read or write files end with 1.
int usage() {
  std::fprintf(stderr, "usage: afspack [--no-names] [--name-table-size N] [--count N] OUTPUT FILE[=NAME]...\n");
  return 2;
}

// Base 0 lets strtoull take decimal, 0x hexadecimal and leading-zero octal. Trailing characters
// fail the *end test, and a number too big for strtoull comes back as its maximum, which the
// 32-bit limit rejects. out is untouched on failure.
bool parseNumber(const char* text, uint32_t& out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (!end || *end || v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  AfsWriterOptions options;
  int i = 1;
  // Options must come before OUTPUT: the loop ends at the first argument without a leading dash.
  // An unknown flag, or a numeric flag whose value is absent or malformed, falls through to usage.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string flag = argv[i];
    uint32_t value = 0;
    if (flag == "--no-names") {
      options.names = false;
    } else if ((flag == "--name-table-size" || flag == "--count") && i + 1 < argc && parseNumber(argv[i + 1], value)) {
      (flag == "--count" ? options.count : options.nameTableSize) = value;
      ++i;
    } else {
      return usage();
    }
  }
  // Only OUTPUT is required; with no input files the archive is a single 2048-byte header block
  // with a count of 0.
  if (i >= argc) return usage();
  const std::string output = argv[i++];

  std::vector<AfsInputFile> files;
  for (; i < argc; ++i) {
    std::string argument = argv[i];
    std::string name;
    // The first '=' splits the argument, so "a.bin=b=c" reads a.bin and stores it as "b=c".
    // Without one, the directories are dropped: "data/x.bin" is stored as "x.bin".
    if (const size_t eq = argument.find('='); eq != std::string::npos) {
      name = argument.substr(eq + 1);
      argument.resize(eq);
    } else {
      name = std::filesystem::path(argument).filename().string();
    }
    std::ifstream in(argument, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "afspack: cannot read %s\n", argument.c_str());
      return 1;
    }
    files.push_back({name, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
  }

  const std::vector<uint8_t> archive = buildAfsArchive(files, options);
  // The archive is written beside the target and renamed over it, so an existing OUTPUT is not
  // truncated while writing is under way.
  const std::string temporary = output + ".tmp";
  {
    // The inner block closes the stream, which flushes its buffer, before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    if (!out) {
      std::fprintf(stderr, "afspack: cannot write %s\n", output.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, output, ec);
  if (ec) {
    std::fprintf(stderr, "afspack: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
