// vuasm: assembles VU microcode into a micro-memory image, a C array or a
// VIF1 MPG stream.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "vu_asm_output.h"
#include "vu_assembler.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: vuasm INPUT [--image FILE] [--c-array FILE --name NAME] [--mpg FILE]\n"
               "  --image FILE    16 KiB micro-memory image\n"
               "  --c-array FILE  C array of the used words, named NAME\n"
               "  --mpg FILE      VIF1 stream of MPG commands that upload the code to address 0\n");
}

// Written beside the target and renamed, so a failed write leaves the old file.
bool writeFile(const std::string& path, const void* data, size_t size) {
  // Staying in the target's directory keeps the rename within one file system.
  const std::string temp = path + ".tmp";
  {
    // Leaving the block flushes and closes the stream, so the rename comes after the data has been
    // handed over.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

// Exits with 2 for a bad command line and 1 when reading, assembling or writing fails.
int main(int argc, char** argv) {
  std::string input, imagePath, arrayPath, arrayName, mpgPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and advances i, so the loop doesn't treat the value as an option.
    // With nothing left it returns false and leaves the target alone.
    auto value = [&](std::string& target) {
      if (i + 1 >= argc) return false;
      target = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--image") ok = value(imagePath);
    else if (arg == "--c-array") ok = value(arrayPath);
    else if (arg == "--name") ok = value(arrayName);
    else if (arg == "--mpg") ok = value(mpgPath);
    else if (!arg.empty() && arg[0] != '-' && input.empty()) input = arg;
    else ok = false;
    // Reached by an unknown option, an option without its value, an empty argument or a second
    // input file.
    if (!ok) {
      usage();
      return 2;
    }
  }
  // At least one output must be asked for; --name alone doesn't count.
  if (input.empty() || (imagePath.empty() && arrayPath.empty() && mpgPath.empty())) {
    usage();
    return 2;
  }
  // Checked before the input is opened, so a bad name stops the run before any output is written.
  if (!arrayPath.empty() && !vuasm::isValidCName(arrayName)) {
    std::fprintf(stderr, "vuasm: --c-array needs --name with a C identifier\n");
    return 2;
  }
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vuasm: cannot read %s\n", input.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const vuasm::AssembleResult result = vuasm::assemble(text.str(), input);
  // All errors are printed before giving up, and no output file is touched unless the assembly
  // succeeded.
  for (const std::string& e : result.errors) std::fprintf(stderr, "%s\n", e.c_str());
  if (!result.ok()) return 1;

  // The image is written at its full length, while the C array and the MPG stream are also given
  // result.size. Each output is written in turn, so a later failure leaves the earlier files in
  // place.
  if (!imagePath.empty() && !writeFile(imagePath, result.image.data(), result.image.size())) {
    std::fprintf(stderr, "vuasm: cannot write %s\n", imagePath.c_str());
    return 1;
  }
  if (!arrayPath.empty()) {
    const std::string source = vuasm::cArray(result.image, result.size, arrayName);
    if (!writeFile(arrayPath, source.data(), source.size())) {
      std::fprintf(stderr, "vuasm: cannot write %s\n", arrayPath.c_str());
      return 1;
    }
  }
  if (!mpgPath.empty()) {
    const std::vector<uint32_t> words = vuasm::mpgStream(result.image, result.size);
    // The size is in bytes, four for each word, and the words go out in the host's byte order.
    if (!writeFile(mpgPath, words.data(), words.size() * 4)) {
      std::fprintf(stderr, "vuasm: cannot write %s\n", mpgPath.c_str());
      return 1;
    }
  }
  return 0;
}
