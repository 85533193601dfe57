/*
 * Loads a MIPS executable from a host file straight into guest memory and reports where to start
 * it. The entry handler reads the section name, SifLoadElfPart reads the path and maps it below
 * its device root, and the segments are then loaded one by one, each checked and given a host
 * address first. Once they are in place, the gp is looked up in the file's register information,
 * and the result block is written after that. The first failure ends the load and hands its reason
 * text up to SifLoadElfPart.
 */
#include "sif_elf_part.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>

#include "context_words.h"
#include "ee_syscall_abi.h"
#include "elf_file.h"
#include "guest_file_path.h"
#include "guest_memory_access.h"
#include "guest_pointer.h"
#include "ps2_runtime.h"
#include "runtime_log.h"
#include "runtime_paths.h"
#include "sif_guest_records.h"
#include "sif_module_registry.h"

namespace ps2_stubs {
namespace {

using elf_file::le16;
using elf_file::le32;

constexpr uint16_t kExecutable = 2;
constexpr uint16_t kMips = 8;
constexpr uint32_t kPtMipsRegInfo = 0x70000000u;
constexpr uint32_t kShtMipsRegInfo = 0x70000006u;
constexpr uint32_t kRegInfoBytes = 24;
constexpr uint32_t kRegInfoGpOffset = 20;
constexpr uint32_t kScratchpadWindow = 0x70000000u;
constexpr uint64_t kScratchpadBytes = 0x4000;
constexpr uint64_t kRdramBytes = 0x2000000;

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool failWith(std::string& reason, const char* text) {
  reason = text;
  return false;
}

uint8_t* noTarget(std::string& reason, const char* text) {
  reason = text;
  return nullptr;
}

// The gp of the first register-information record: a program header of
// type 0x70000000, else a section header of type 0x70000006, each with at
// least the record's 24 bytes. 0 when there is none or it cannot be read.
uint32_t registerInfoGp(elf_file::ElfFile& file, const elf_file::Header& h) {
  uint8_t raw[elf_file::kSectionHeaderSize];
  std::optional<uint64_t> offset;
  for (uint32_t i = 0; i < h.phnum && !offset; ++i) {
    if (!file.readAt(uint64_t(h.phoff) + uint64_t(i) * h.phentsize, raw, elf_file::kProgramHeaderSize)) return 0;
    const elf_file::ProgramHeader ph = elf_file::parseProgramHeader(raw);
    if (ph.type == kPtMipsRegInfo && ph.filesz >= kRegInfoBytes) offset = ph.offset;
  }
  for (uint32_t i = 0; i < h.shnum && !offset; ++i) {
    if (!file.readAt(uint64_t(h.shoff) + uint64_t(i) * h.shentsize, raw, elf_file::kSectionHeaderSize)) return 0;
    // In a 32-bit ELF section header the type is at byte 4, the file offset at 16 and the size at
    // 20.
    if (le32(raw + 4) == kShtMipsRegInfo && le32(raw + 20) >= kRegInfoBytes) offset = le32(raw + 16);
  }
  uint8_t gp[4];
  // gp is the record's last word: for a record at file offset 0x1000, the four bytes at 0x1014 are
  // read.
  if (!offset || !file.readAt(*offset + kRegInfoGpOffset, gp, sizeof gp)) return 0;
  return le32(gp);
}

// Where a segment goes, or the reason it cannot: sums in 64 bits, and an
// address the TLB does not map is out of range like any other.
uint8_t* segmentTarget(uint8_t* rdram, PS2Runtime* runtime, const elf_file::ProgramHeader& ph, std::string& reason) {
  // Unsigned subtraction tests both ends at once: 0x70003FFF gives 0x3FFF and passes, while
  // 0x6FFFFFFF wraps to 0xFFFFFFFF and goes on to the RDRAM case. Without a runtime there is no
  // scratchpad to ask for, so such an address takes the RDRAM case as well.
  if (runtime != nullptr && ph.vaddr - kScratchpadWindow < kScratchpadBytes) {
    const uint64_t offset = runtime->memory().translateAddress(ph.vaddr);
    // Checking the start alone isn't enough: a segment at offset 0x3F00 with memsz 0x200 would end
    // at 0x4100, past the 16 KiB.
    if (offset + ph.memsz > kScratchpadBytes) return noTarget(reason, "ELF scratchpad segment out of range");
    uint8_t* scratchpad = runtime->memory().scratchpad();
    if (scratchpad == nullptr) return noTarget(reason, "ELF scratchpad segment out of range");
    return scratchpad + offset;
  }
  uint64_t physical = 0;
  try {
    // Without a runtime the low 25 bits are used as the physical address, so 0x80100000 becomes
    // 0x100000. With one, an exception from translateAddress is turned into an ordinary refusal by
    // the catch.
    physical = runtime != nullptr ? runtime->memory().translateAddress(ph.vaddr) : (ph.vaddr & 0x1FFFFFFu);
  } catch (const std::exception&) {
    return noTarget(reason, "ELF RDRAM segment out of range");
  }
  if (physical + ph.memsz > kRdramBytes) return noTarget(reason, "ELF RDRAM segment out of range");
  return rdram + physical;
}

}  // namespace

std::string resolveElfPartHostPath(std::string_view guestPath) {
  if (guestPath.empty()) return {};
  std::filesystem::path host;
  if (!mapGuestPathToHost(guestPath, guestHostRoots(runtimePaths()), host)) return {};
  return host.string();
}

bool loadElfSegments(const std::string& hostPath, uint8_t* rdram, PS2Runtime* runtime, std::string_view section,
                     SifElfPartResult& result, std::string& reason) {
  if (rdram == nullptr || hostPath.empty()) return failWith(reason, "invalid path or RDRAM pointer");
  elf_file::ElfFile file(hostPath);
  if (!file.isOpen()) return failWith(reason, "failed to open ELF");
  uint8_t raw[elf_file::kHeaderSize];
  if (!file.readAt(0, raw, sizeof raw)) return failWith(reason, "failed to read ELF header");
  const elf_file::Header h = elf_file::parseHeader(raw);
  if (le32(raw) != elf_file::kMagic || h.type != kExecutable || h.machine != kMips) {
    return failWith(reason, "not a MIPS executable ELF");
  }
  // The section name affects nothing but the log line: the same segments load whatever it is.
  // Lowering the case makes "ALL" count as "all".
  const std::string filter = lowered(section);
  if (!filter.empty() && filter != "all" &&
      SifModuleRegistry::instance().takeElfPartNote(SifModuleRegistry::ElfPartNote::kSectionFilter)) {
    RUNTIME_LOG("[SifLoadElfPart] section filter \"" << section << "\" requested; loading PT_LOAD segments only.\n");
  }
  if (h.phnum == 0) return failWith(reason, "ELF has no loadable segments");

  bool loaded = false;
  for (uint32_t i = 0; i < h.phnum; ++i) {
    uint8_t header[elf_file::kProgramHeaderSize];
    // The step is the file's own phentsize, not the size of the parsed header, so entries with
    // extra trailing bytes are still found.
    if (!file.readAt(uint64_t(h.phoff) + uint64_t(i) * h.phentsize, header, sizeof header)) {
      return failWith(reason, "failed to read ELF program headers");
    }
    const elf_file::ProgramHeader ph = elf_file::parseProgramHeader(header);
    if (ph.type != elf_file::kPtLoad || ph.memsz == 0) continue;
    // Must come before the memset below, whose length memsz - filesz would otherwise wrap to a
    // huge value. It also keeps the file read inside the bounds segmentTarget checks, which cover
    // memsz bytes.
    if (ph.filesz > ph.memsz) return failWith(reason, "ELF segment filesz > memsz");
    uint8_t* target = segmentTarget(rdram, runtime, ph, reason);
    if (target == nullptr) return false;
    if (ph.filesz != 0 && !file.readAt(ph.offset, target, ph.filesz)) {
      return failWith(reason, "failed to read ELF segment payload");
    }
    // Zeroes the part of the segment the file doesn't supply: filesz 0x100 and memsz 0x180 clear
    // 0x80 bytes.
    std::memset(target + ph.filesz, 0, ph.memsz - ph.filesz);
    loaded = true;
  }
  if (!loaded) return failWith(reason, "ELF has no loadable segments");
  // Set only after the segments are in, so a failed load leaves result as the caller passed it.
  result.entry = h.entry;
  result.gp = registerInfoGp(file, h);
  return true;
}

int32_t SifLoadElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t pathAddress,
                       std::string_view section, uint32_t resultAddress) {
  if (rdram == nullptr || ctx == nullptr) return -1;
  const std::string path = pathAddress != 0 ? readMaskedRdramString(rdram, pathAddress, kElfPartPathMaxLength) : "";
  if (path.empty()) return -1;
  const std::string host = resolveElfPartHostPath(path);
  if (host.empty()) return -1;

  SifModuleRegistry& registry = SifModuleRegistry::instance();
  SifElfPartResult result;
  std::string reason;
  if (!loadElfSegments(host, rdram, runtime, section, result, reason)) {
    if (registry.takeElfPartNote(SifModuleRegistry::ElfPartNote::kFailed)) {
      std::fprintf(stderr, "[SifLoadElfPart] failed path=\"%s\" host=\"%s\" reason=%s\n", path.c_str(), host.c_str(),
                   reason.c_str());
    }
    return -1;
  }
  // A file without register information gives gp 0, and the caller's own gp is reported instead.
  // The reported sp is the caller's in either case.
  const uint32_t gp = result.gp != 0 ? result.gp : gprLow32(*ctx, ee_reg::kGp);
  const uint32_t sp = gprLow32(*ctx, ee_reg::kSp);
  if (resultAddress != 0) {
    ps2_syscalls::GuestRecord block(rdram, resultAddress, 16);
    // The block is checked after the load, so -1 here means the segments are already in memory.
    if (!block) return -1;
    block.setWord(0, result.entry);
    block.setWord(4, gp);
    block.setWord(8, sp);
    block.setWord(12, 0);
  }
  if (registry.takeElfPartNote(SifModuleRegistry::ElfPartNote::kLoaded)) {
    RUNTIME_LOG("[SifLoadElfPart] loaded \"" << path << "\" epc=0x" << std::hex << result.entry << " gp=0x" << gp
                                             << std::dec << '\n');
  }
  return 0;
}

void sifLoadElfPartEntry(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t sectionAddress = gprLow32(*ctx, ee_reg::kA1);
  std::string section =
      sectionAddress != 0 && rdram != nullptr ? readMaskedRdramString(rdram, sectionAddress, kElfPartPathMaxLength) : "";
  if (section.empty()) section = "all";
  ee_syscall_abi::setResult(
      ctx, SifLoadElfPart(rdram, ctx, runtime, gprLow32(*ctx, ee_reg::kA0), section, gprLow32(*ctx, ee_reg::kA2)));
}

}  // namespace ps2_stubs
