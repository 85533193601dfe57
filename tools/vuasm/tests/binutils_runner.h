/*
 * Runs an external assembler and objcopy in a fresh temporary directory and reads the extracted
 * section back as words in the host's byte order. The including build must define VUASM_MIPS_AS
 * and VUASM_MIPS_OBJCOPY as strings. Failures are thrown as std::runtime_error.
 */
#pragma once
// Assembles lines with Debian's MIPS binutils (-march=r5900) and returns the
// 32-bit words of .text, one per line.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

inline std::vector<uint32_t> assembleWithBinutils(const std::vector<std::string>& lines) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/vuasm-binutils-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path root(dir);
  {
    std::ofstream src(root / "in.s");
    // With noreorder the assembler leaves branch delay slots to the source instead of filling them
    // itself.
    src << ".set noreorder\n.text\n";
    for (const auto& l : lines) src << l << "\n";
  }
  // The && makes the status nonzero if either tool fails, and objcopy runs only after a successful
  // assembly.
  const std::string cmd = std::string(VUASM_MIPS_AS) + " -march=r5900 -o '" + (root / "in.o").string() + "' '" +
                          (root / "in.s").string() + "' 2> '" + (root / "err.txt").string() + "' && " +
                          VUASM_MIPS_OBJCOPY + " -O binary -j .text '" + (root / "in.o").string() + "' '" +
                          (root / "out.bin").string() + "'";
  const int rc = std::system(cmd.c_str());
  std::vector<uint32_t> words;
  if (rc == 0) {
    std::ifstream bin(root / "out.bin", std::ios::binary);
    uint32_t w;
    while (bin.read(reinterpret_cast<char*>(&w), 4)) words.push_back(w);
  } else {
    // The message is read before the directory holding it is removed.
    std::ifstream err(root / "err.txt");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(root);
    throw std::runtime_error("binutils failed: " + text);
  }
  std::filesystem::remove_all(root);
  return words;
}
