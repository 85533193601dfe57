// Marks a MIPS III executable built for the EABI as an n32 executable, the
// only 32-bit-pointer, 64-bit-register ABI that qemu's user mode runs: the
// register and data model of the two agree for the code our guests contain.
//
//   kiln_elf_n32 IN OUT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <sys/stat.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kiln_elf_n32 IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr uint32_t kEabiMask = 0x0000F000u;  // EF_MIPS_ABI: the EABI32/EABI64 marks
  constexpr uint32_t kAbi2 = 0x00000020u;      // EF_MIPS_ABI2: n32
  if (elf.size() < 52 || elf[0] != 0x7F || elf[1] != 'E' || elf[4] != 1 || elf[5] != 1 || elf[18] != 8) {
    std::fprintf(stderr, "kiln_elf_n32: %s is not a 32-bit little-endian MIPS ELF\n", argv[1]);
    return 1;
  }
  uint32_t flags = elf[36] | (elf[37] << 8) | (elf[38] << 16) | (uint32_t(elf[39]) << 24);
  flags = (flags & ~kEabiMask) | kAbi2;
  for (int i = 0; i < 4; ++i) elf[36 + i] = static_cast<uint8_t>(flags >> (8 * i));
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(elf.data()), static_cast<std::streamsize>(elf.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "kiln_elf_n32: cannot write %s\n", argv[2]);
    return 1;
  }
  chmod(argv[2], 0755);
  return 0;
}
