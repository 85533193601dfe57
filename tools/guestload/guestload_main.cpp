// guestload: loads a guest ELF through the runtime's loader into a real guest
// memory, prints what the runtime reports, and dumps guest address ranges to
// files for inspection.
//
//   guestload ELF [--dump ADDRESS LENGTH FILE]...
//
// Numbers are decimal or 0x-prefixed hexadecimal. Exit code 0 on success, 1
// when the load or a dump fails, 2 for a bad command line.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "file_crc32.h"
#include "guest_access_fault.h"
#include "guest_pointer.h"
#include "ps2_runtime.h"

namespace {

// One --dump option. Address and length are only checked as numbers while parsing; whether guest
// memory holds the range is settled in dumpRange, after the load.
struct DumpRequest {
  uint32_t address = 0;
  uint32_t length = 0;
  std::string file;
};

struct Options {
  std::string elf;
  std::vector<DumpRequest> dumps;
};

constexpr char kUsage[] = "usage: guestload ELF [--dump ADDRESS LENGTH FILE]...";

// Accepts the text only if all of it is one number that fits 32 bits. The prefix is cut off
// because from_chars does not take it: "0x100" is read as "100" in base 16, giving 256. A bare
// "0x" stays decimal and fails at the x.
bool parseU32(std::string_view text, uint32_t& out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Prints the reason itself before returning false; options may then be partly filled, so the
// caller must not use it.
bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dump") {
      // i + 3 is the index of FILE and must lie below argc: with --dump at index 2, argc has to be
      // at least 6.
      if (i + 3 >= argc) {
        std::cerr << "guestload: --dump needs ADDRESS LENGTH FILE" << std::endl;
        return false;
      }
      DumpRequest d;
      if (!parseU32(argv[i + 1], d.address) || !parseU32(argv[i + 2], d.length)) {
        std::cerr << "guestload: bad number in --dump " << argv[i + 1] << " " << argv[i + 2] << std::endl;
        return false;
      }
      d.file = argv[i + 3];
      options.dumps.push_back(std::move(d));
      // Steps over the three operands; the loop's own ++i then leaves the option.
      i += 3;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not get here, as the size test lets it through as an ELF name.
      std::cerr << "guestload: unknown option " << arg << std::endl;
      return false;
    } else if (options.elf.empty()) {
      options.elf = std::string(arg);
    } else {
      std::cerr << "guestload: more than one ELF given" << std::endl;
      return false;
    }
  }
  if (options.elf.empty()) {
    std::cerr << "guestload: no ELF given" << std::endl;
    return false;
  }
  return true;
}

// Resolves the whole range to a host pointer before opening the file, so a range that is refused
// neither creates nor truncates it.
bool dumpRange(PS2Runtime& runtime, const DumpRequest& d) {
  const uint8_t* bytes = guestSpan(runtime.memory().rdram(), d.address, d.length);
  if (!bytes) {
    std::cerr << "guestload: 0x" << hexDigits(d.length) << " bytes at 0x" << hexDigits(d.address)
              << " are not all in RDRAM or the scratchpad" << std::endl;
    return false;
  }
  std::ofstream out(d.file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), d.length);
  // Closing first flushes the stream, so a write error that shows up only then is still caught by
  // the test below.
  out.close();
  if (!out) {
    std::cerr << "guestload: cannot write " << d.file << std::endl;
    return false;
  }
  std::cout << "[guestload] dumped 0x" << hexDigits(d.length) << " bytes from 0x" << hexDigits(d.address)
            << " to " << d.file << std::endl;
  return true;
}

// Reads the state the load left in the runtime, so it must run after loadELF. A CRC that cannot be
// computed changes the printed text but not the exit code.
void printSummary(PS2Runtime& runtime, const std::string& elf) {
  uint32_t crc = 0;
  const bool crcValid = fileCrc32(elf, crc);
  std::cout << "[guestload] entry 0x" << hexDigits(runtime.mainContext.pc) << ", CRC-32 "
            << (crcValid ? "0x" + hexDigits(crc) : std::string("unavailable")) << std::endl;
  for (const CodeRange& r : runtime.memory().codeRegions) {
    std::cout << "[guestload] code region 0x" << hexDigits(r.start) << " - 0x" << hexDigits(r.end) << std::endl;
  }
  std::cout << "[guestload] guest heap 0x" << hexDigits(runtime.guestHeapStart()) << " - 0x"
            << hexDigits(PS2Runtime::kHeapLimit) << std::endl;
  std::cout << "[guestload] ROM files:";
  for (const auto& [name, bytes] : runtime.rom0.files) std::cout << " " << name << " (" << bytes.size() << " bytes)";
  std::cout << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::cerr << kUsage << std::endl;
    return 2;
  }

  PS2Runtime runtime;
  // Memory of 0x2000000 bytes (32 MB) has to exist before loadELF can place the program in it.
  if (!runtime.memory().initialize(0x2000000u)) {
    std::cerr << "Failed to initialize PS2 memory" << std::endl;
    return 1;
  }
  if (!runtime.loadELF(options.elf)) {
    std::cerr << "Failed to load ELF file: " << options.elf << std::endl;
    return 1;
  }
  // The loader's last line carries no line end of its own.
  std::cout << std::endl;
  printSummary(runtime, options.elf);
  // Dumps run in command-line order and stop at the first failure; files written before it stay.
  for (const DumpRequest& d : options.dumps) {
    if (!dumpRange(runtime, d)) return 1;
  }
  return 0;
}
