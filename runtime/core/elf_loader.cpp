// Loading the guest executable: a 32-bit little-endian MIPS ELF of type EXEC
// whose PT_LOAD segments go into RDRAM and the scratchpad.
//
// Every field read from the file is checked before it is used, in 64-bit
// arithmetic, so that no crafted size can wrap past a bound.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "elf_file.h"
#include "file_crc32.h"
#include "game_overrides.h"
#include "guest_access_fault.h"
#include "ps2_runtime.h"
#include "rom0_file_system.h"
#include "runtime_log.h"
#include "runtime_paths.h"

namespace {

using elf_file::ElfFile;
using elf_file::le16;
using elf_file::le32;
using elf_file::ProgramHeader;
using elf_file::parseProgramHeader;

constexpr size_t kElfHeaderSize = elf_file::kHeaderSize;
constexpr size_t kProgramHeaderSize = elf_file::kProgramHeaderSize;
constexpr uint32_t kElfMagic = elf_file::kMagic;
constexpr uint32_t kPtLoad = elf_file::kPtLoad;
constexpr uint32_t kScratchpadWindow = 0x70000000u;
constexpr uint64_t kScratchpadBytes = 0x4000;
constexpr uint64_t kRdramBytes = 0x2000000;
constexpr uint32_t kLowestHeapEnd = 0x100000u;

// Always returns false, so that a check can report and leave in one statement.
bool fail(const std::string& message) {
  std::cerr << message << std::endl;
  return false;
}

// The scratchpad window, with or without bit 31: translation takes the alias
// to the scratchpad, so its segments belong there too.
bool isScratchpadSegment(uint32_t vaddr) { return (vaddr & 0x7FFFFFFFu) - kScratchpadWindow < kScratchpadBytes; }

// Leaves 0x1000 bytes after the highest segment and rounds up to 16: an end of 0x123456 gives
// 0x124460. From 0x1FFF001 on the gap would pass the end of RDRAM, so the result is held at
// 0x2000000.
uint32_t heapBaseAfter(uint32_t highestRdramEnd) {
  if (highestRdramEnd >= 0x1FFF001u) return 0x2000000u;
  return (highestRdramEnd + 0x1000u + 15u) & ~15u;
}

// Cuts at either kind of slash, so the name compared with the generated identity does not depend
// on the host's path style.
std::string elfFileName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Code generated from one executable runs only with that executable's data:
// anything else is refused before memory is touched, unless a developer
// asks for it.
bool checkGeneratedIdentity(const GeneratedIdentity& generated, const std::string& fileName, uint32_t entry,
                            uint32_t crc, bool crcValid) {
  if (generated.matches(fileName, entry, crc, crcValid)) return true;
  const std::string loaded = describeElfIdentity(fileName, entry, crc, crcValid);
  if (anyElfAllowed()) {
    std::cerr << "Warning: running " << loaded << " with code generated from " << generated.describe()
              << " (BMQAC_ANYELF)" << std::endl;
    return true;
  }
  return fail("Refusing " + loaded + ": the code of this build was generated from " + generated.describe() +
              ". Build against this executable, or set BMQAC_ANYELF to run it anyway.");
}

}  // namespace

// Checks the headers and the identity before it writes any guest state. From there on the pc and
// the segments are written as they are read, and a later failure does not undo them.
bool PS2Runtime::loadELF(const std::string& path) {
  setRuntimePathsFromElf(path);

  ElfFile file(path);
  if (!file.isOpen()) return fail("Failed to open ELF file: " + path);
  const int64_t fileSizeSigned = file.size();
  // An unknown size (-1) passes this test and is refused with the header read below, before it is
  // cast to unsigned, where it would become a huge bound.
  if (fileSizeSigned >= 0 && fileSizeSigned < int64_t(kElfHeaderSize)) {
    return fail("ELF file is too small: " + path);
  }
  uint8_t header[kElfHeaderSize];
  if (fileSizeSigned < 0 || !file.readAt(0, header, sizeof header)) {
    return fail("Failed to read ELF header from: " + path);
  }
  const uint64_t fileSize = uint64_t(fileSizeSigned);

  if (le32(header) != kElfMagic) return fail("Invalid ELF magic number");
  if (header[4] != 1 || header[5] != 1) return fail("Unsupported ELF format (expected 32-bit little-endian).");
  // Machine 8 is MIPS and type 2 is EXEC; relocatable files are refused because segments go to the
  // addresses they name.
  if (le16(header + 18) != 8 || le16(header + 16) != 2) return fail("Not a MIPS executable ELF file");

  const uint32_t entry = le32(header + 24);
  const uint64_t phoff = le32(header + 28);
  const uint64_t phentsize = le16(header + 42);
  const uint16_t phnum = le16(header + 44);
  // Entries larger than 32 bytes are accepted: the loop steps by phentsize and parses the first 32
  // bytes. A file with no entries passes here and fails after the loop, where nothing was found.
  if (phnum != 0 && phentsize < kProgramHeaderSize) {
    return fail("Unsupported ELF program-header entry size: " + std::to_string(phentsize));
  }
  if (phoff + phentsize * phnum > fileSize) return fail("ELF program-header table is out of range.");

  uint32_t crc = 0;
  // A failed checksum does not end the load here; crcValid goes on to the identity check, which
  // decides.
  const bool crcValid = fileCrc32(path, crc);
  if (!crcValid) {
    std::cerr << "[kilnIOP] failed to compute ELF CRC32 for '" << path << "'" << std::endl;
    crc = 0;
  }
  if (!checkGeneratedIdentity(*identity_, elfFileName(path), entry, crc, crcValid)) return false;

  mainContext.pc = entry;
  guestRegisterSnapshot.pc = entry;

  bool found = false;
  // Starting at 0x100000 gives a file whose segments all end lower, or lie in the scratchpad, a
  // heap base of 0x101000.
  uint32_t highestRdramEnd = kLowestHeapEnd;
  for (uint16_t i = 0; i < phnum; ++i) {
    const std::string index = std::to_string(i);
    const uint64_t position = phoff + phentsize * i;
    if (position + kProgramHeaderSize > fileSize) return fail("ELF program header " + index + " is out of range.");
    uint8_t raw[kProgramHeaderSize];
    if (!file.readAt(position, raw, sizeof raw)) return fail("Failed to read ELF program header " + index);
    const ProgramHeader ph = parseProgramHeader(raw);
    // Empty segments are skipped before their other fields are checked, so odd values in them do
    // not refuse the file.
    if (ph.type != kPtLoad || ph.memsz == 0) continue;

    // The bounds check further down covers memsz only; a larger filesz would let the read run past
    // the range it checked.
    if (ph.filesz > ph.memsz) return fail("ELF segment " + index + " has filesz > memsz.");
    if (uint64_t(ph.offset) + ph.filesz > fileSize) return fail("ELF segment " + index + " exceeds file bounds.");

    const bool toScratchpad = isScratchpadSegment(ph.vaddr);
    uint32_t physical = 0;
    // Translation reports a bad address by throwing; it is caught here so that loadELF answers
    // false as for its other failures.
    try {
      physical = ps2Memory.translateAddress(ph.vaddr);
    } catch (const std::exception& e) {
      return fail("Failed to translate ELF segment " + index + " virtual address 0x" + hexDigits(ph.vaddr) +
                  ": " + e.what());
    }
    const uint64_t limit = toScratchpad ? kScratchpadBytes : kRdramBytes;
    // The sum is 64-bit, so a huge memsz cannot wrap below the limit. In RDRAM, physical 0x1FFFFF0
    // with memsz 0x20 ends at 0x2000010 and is refused.
    if (uint64_t(physical) + ph.memsz > limit) {
      return fail("ELF segment " + index + " exceeds " + (toScratchpad ? "scratchpad" : "RDRAM") +
                  " bounds (vaddr=0x" + hexDigits(ph.vaddr) + " memsz=0x" + hexDigits(ph.memsz) + ").");
    }
    uint8_t* block = toScratchpad ? ps2Memory.scratchpad() : ps2Memory.rdram();
    if (!block) return fail("ELF segment " + index + " has no destination memory backing.");

    if (ph.filesz != 0 && !file.readAt(ph.offset, block + physical, ph.filesz)) {
      return fail("Failed to read ELF segment " + index + " payload.");
    }
    // The part of the segment that the file does not hold must read as zero: filesz 0x100 and
    // memsz 0x180 clear the last 0x80 bytes.
    if (ph.memsz > ph.filesz) std::memset(block + physical + ph.filesz, 0, ph.memsz - ph.filesz);

    RUNTIME_LOG("Loading segment: 0x" << std::hex << ph.vaddr << " - 0x" << (uint64_t(ph.vaddr) + ph.memsz)
                                      << " (filesz: 0x" << ph.filesz << ", memsz: 0x" << ph.memsz << ")"
                                      << std::dec << '\n');
    // Scratchpad offsets would mean nothing to the heap, which lies in RDRAM. The cast loses
    // nothing, since the end was checked against 0x2000000.
    if (!toScratchpad) highestRdramEnd = std::max(highestRdramEnd, uint32_t(physical + ph.memsz));
    // Flag bit 0 marks an executable segment. Only its bytes from the file are registered, by
    // virtual address, and the sum is tested in 64 bits so that the region's end cannot wrap.
    if ((ph.flags & 1u) && uint64_t(ph.vaddr) + ph.filesz <= 0xFFFFFFFFull) {
      ps2Memory.registerCodeRegion(ph.vaddr, ph.vaddr + ph.filesz);
    }
    found = true;
  }
  if (!found) return fail("ELF contains no loadable PT_LOAD segments.");

  // Must follow the loop, since segments may come in any address order and the highest end is
  // known only after the last.
  setHeapBaseFromLoad(heapBaseAfter(highestRdramEnd));
  {
    // Both bounds change under one lock, so a holder of stackMutex never sees a new floor with an
    // old top.
    std::lock_guard<std::mutex> lock(stackMutex);
    stackFloor = kStackAreaFloor;
    stackTop = kStackAreaTop;
  }

  ElfIdentity identity;
  identity.elfName = elfFileName(path);
  identity.entry = mainContext.pc;
  identity.crc = crc;

  std::string profileError;
  if (!selectRomProfile(rom0, identity, &profileError)) {
    return fail("[ROM0] failed to configure profile: " + profileError);
  }
  resetIop();
  // Overrides come last, so they meet the loaded segments, the chosen ROM profile and the reset
  // IOP, and no later step here overwrites what they change.
  applyGameOverrides(*this, path, entry, crc, crcValid);
  RUNTIME_LOG("ELF file loaded successfully. Entry point: 0x" << std::hex << entry << std::dec);
  return true;
}
