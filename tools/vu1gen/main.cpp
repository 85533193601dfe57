// vu1gen: our generator of native VU1 programs.
//
//   vu1gen program --image FILE --name NAME --out-dir DIR [--entry ADDRESS]...
//     Writes DIR/NAME_body.inc (the program), DIR/NAME_avx2.cpp,
//     DIR/NAME_sse.cpp, DIR/NAME_avx2_traced.cpp and DIR/NAME_sse_traced.cpp
//     (its two instruction-set paths, plain and with the check mode's write
//     trace) and DIR/NAME.vu1program (what the table needs of it).
//   vu1gen table --out FILE RECORD...
//     Writes the build's table over the programs of the given records.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vu1gen/code_image.h"
#include "vu1gen/program_emitter.h"
#include "vu1gen/table_emitter.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: vu1gen program --image FILE --name NAME --out-dir DIR [--entry ADDRESS]...\n"
               "       vu1gen table --out FILE RECORD...\n");
}

// Binary mode keeps image bytes unchanged, and the output string is left alone when the file
// cannot be opened.
bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// Written beside the target and renamed, so a failed write leaves the old file.
bool writeFile(const std::string& path, const std::string& text) {
  // The temporary shares the target's directory so that the rename stays within one file system.
  const std::string temp = path + ".tmp";
  {
    // The enclosing block destroys the stream, which flushes and closes it, before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Returns 1 so that callers can print and leave in one statement; a malformed command line returns
// 2 instead.
int fail(const std::string& message) {
  std::fprintf(stderr, "vu1gen: %s\n", message.c_str());
  return 1;
}

// Checks the arguments, then the image, and writes only when both have passed.
int programCommand(int argc, char** argv) {
  std::string imagePath, name, outDir;
  std::vector<uint32_t> entries;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option here takes a value, so an argument with nothing after it is a usage error,
    // whatever it is.
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--image") imagePath = value;
    else if (arg == "--name") name = value;
    else if (arg == "--out-dir") outDir = value;
    else if (arg == "--entry") {
      char* end = nullptr;
      const unsigned long v = std::strtoul(value.c_str(), &end, 0);
      // Refuses text without digits, trailing characters and addresses past the last byte of the
      // 16 KiB memory. Base 0 takes 0x40 and 64 alike, and a leading zero means octal. An input of
      // -1 wraps to a huge value and is refused by the limit.
      if (end == value.c_str() || *end != '\0' || v > 0x3FFF) return fail("bad entry address '" + value + "'");
      entries.push_back(static_cast<uint32_t>(v));
    } else {
      usage();
      return 2;
    }
  }
  if (imagePath.empty() || name.empty() || outDir.empty()) {
    usage();
    return 2;
  }
  if (!vu1gen::isIdentifier(name)) return fail("the name '" + name + "' is not a C identifier");
  std::string text;
  if (!readFile(imagePath, text)) return fail("cannot read " + imagePath);
  std::vector<std::string> errors;
  const vu1gen::CodeImage image =
      vu1gen::CodeImage::fromBytes(std::vector<uint8_t>(text.begin(), text.end()), entries, errors);
  // Added only when nothing else went wrong, so it doesn't appear as a mere consequence of another
  // error.
  if (errors.empty() && image.entries().empty()) errors.push_back("no entry address lies in the translated code");
  for (const std::string& e : errors) std::fprintf(stderr, "vu1gen: %s: %s\n", imagePath.c_str(), e.c_str());
  if (!errors.empty()) return 1;

  const std::string body = name + "_body.inc";
  // The image path is stored as given and opened again by the table command, so a relative path is
  // resolved against that later run's working directory.
  vu1gen::ProgramRecord record{name, image.hash(), imagePath, image.ranges(), image.entries()};
  // The && chain, carried on through the loop, skips the remaining writes after the first failure.
  // Files already written stay.
  bool written = writeFile(outDir + "/" + body, vu1gen::emitProgramBody(image, name)) &&
                 writeFile(outDir + "/" + name + ".vu1program", vu1gen::writeProgramRecord(record));
  for (const char* path : vu1gen::kProgramPaths) {
    written = written && writeFile(outDir + "/" + name + "_" + path + ".cpp", vu1gen::emitPathUnit(name, path, body));
  }
  if (!written) return fail("cannot write into " + outDir);
  return 0;
}

// The order of the records on the command line matters: emitTable keeps it between programs whose
// first ranges end alike. An empty list is accepted and gives a table without programs.
int tableCommand(int argc, char** argv) {
  std::string out;
  std::vector<std::string> recordPaths;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) out = argv[++i];
    else recordPaths.push_back(arg);
  }
  if (out.empty()) {
    usage();
    return 2;
  }
  std::vector<vu1gen::ProgramRecord> records;
  std::vector<std::vector<uint8_t>> images;
  for (const std::string& path : recordPaths) {
    std::string text, error;
    vu1gen::ProgramRecord record;
    if (!readFile(path, text)) return fail("cannot read " + path);
    if (!vu1gen::readProgramRecord(text, record, error)) return fail(path + ": " + error);
    // Names become symbols in the generated code, so two equal ones would define the same
    // functions and arrays twice.
    for (const vu1gen::ProgramRecord& other : records) {
      if (other.name == record.name) return fail("two programs are named " + record.name);
    }
    std::string image;
    if (!readFile(record.imagePath, image)) return fail("cannot read " + record.imagePath);
    std::vector<uint8_t> bytes(image.begin(), image.end());
    // A short image is padded with zeros to the full micro memory, because a range may reach past
    // the file's last byte and emitTable indexes without a check.
    bytes.resize(vu1gen::kImageBytes, 0);
    // Both vectors grow together, which keeps images[i] paired with records[i].
    records.push_back(record);
    images.push_back(std::move(bytes));
  }
  if (!writeFile(out, vu1gen::emitTable(records, images))) return fail("cannot write " + out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  // The subcommands get the whole argument vector and start reading at argv[2].
  const std::string command = argv[1];
  if (command == "program") return programCommand(argc, argv);
  if (command == "table") return tableCommand(argc, argv);
  usage();
  return 2;
}
