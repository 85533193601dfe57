/*
 * Checks the R5900 disassembler against GNU objdump. Instruction words go to objdump through a
 * temporary file, and its listing is read back as text by address. Each line is then split into a
 * mnemonic and operands and compared with the text the decoder gives for the same word.
 * Differences covered by an allowlist entry are counted on that entry, and the others are returned
 * as mismatches.
 */
#include "objdump_oracle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "eegen/r5900_disasm.h"

namespace eegen::testing {
namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  // For blank input both searches give npos, and substr would throw on that start position, so
  // this case is answered first.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Returns the listed name that fits, or an empty string. A name also covers its dotted forms:
// "vmadd" matches "vmadd.xyz" but not "vmaddx".
std::string mnemonicMatches(const std::string& mnemonic, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (mnemonic == n || mnemonic.rfind(n + ".", 0) == 0) return n;
  }
  return "";
}

// Tells whether an allowlist entry accounts for a difference. The word must have the entry's bit
// pattern, and the two texts must differ in the way its kind describes, so an entry cannot hide
// another sort of error on the same words.
bool explains(const AllowEntry& e, uint32_t word, const DisassembledText& od, const DisassembledText& mine) {
  if ((word & e.mask) != e.match) return false;
  switch (e.kind) {
    case AllowKind::ObjdumpOnly:
      return mine.isWord() && !od.isWord() && !mnemonicMatches(od.mnemonic, e.mnemonics).empty();
    case AllowKind::R5900Only:
      // If objdump prints a bare word, the entry's mnemonics are not consulted. They matter only
      // where objdump decodes the word as some other instruction.
      return !mine.isWord() && (od.isWord() || !mnemonicMatches(od.mnemonic, e.mnemonics).empty());
    case AllowKind::OperandOrder: {
      if (od.mnemonic != mine.mnemonic || mnemonicMatches(od.mnemonic, e.mnemonics).empty()) return false;
      if (od.operands.size() != 3 || mine.operands.size() != 3) return false;
      // The first operand must agree and the other two be swapped, as in $1,$2,$3 against
      // $1,$3,$2.
      return od.operands[0] == mine.operands[0] && od.operands[1] == mine.operands[2] &&
             od.operands[2] == mine.operands[1];
    }
  }
  return false;
}

}  // namespace

DisassembledText splitText(const std::string& text) {
  DisassembledText t;
  std::string s = trim(text);
  size_t tab = s.find_first_of(" \t");
  t.mnemonic = s.substr(0, tab);
  if (tab == std::string::npos) return t;
  std::string ops;
  // Dropping all blanks makes "$6, 16($29)" and "$6,16($29)" equal, so spacing never counts as a
  // difference.
  for (char c : s.substr(tab)) {
    if (c != ' ' && c != '\t') ops += c;
  }
  std::stringstream in(ops);
  std::string item;
  while (std::getline(in, item, ',')) t.operands.push_back(item);
  // ".word 0x..." carries the word itself; compare it numerically.
  if (t.isWord() && t.operands.size() == 1) {
    // Both sides become decimal text, so 0xc and 0x0000000c both give "12".
    t.operands[0] = std::to_string(std::strtoul(t.operands[0].c_str(), nullptr, 16));
  }
  return t;
}

std::map<uint32_t, std::string> objdumpWords(const std::vector<uint32_t>& words, uint32_t vma) {
  char path[] = "/tmp/eegen-oracle-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  std::string bytes;
  for (uint32_t w : words) {
    // Low byte first, to agree with the -EL option below: 0x00430820 is written as 20 08 43 00.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((w >> (8 * i)) & 0xFF);
  }
  // A short write counts as a failure too, since objdump would then list fewer words than were
  // asked for.
  bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  if (!written) {
    unlink(path);
    throw std::runtime_error("cannot write the temporary file");
  }
  char vmaText[16];
  std::snprintf(vmaText, sizeof vmaText, "0x%x", vma);
  // Without -z objdump skips runs of zero words, and their addresses would be absent from the
  // result. Numeric register names are what the comparison expects.
  std::string command = std::string(EEGEN_OBJDUMP) +
                        " -D -z -b binary -m mips:5900 -EL -M gpr-names=numeric --adjust-vma=" + vmaText +
                        " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    unlink(path);
    throw std::runtime_error("cannot run " + command);
  }
  std::map<uint32_t, std::string> out;
  char lineBuf[512];
  while (std::fgets(lineBuf, sizeof lineBuf, pipe) != nullptr) {
    std::string line(lineBuf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // "  100000:\t00430820 \tadd\t$1,$2,$3"
    size_t colon = line.find(":\t");
    // Drops the headings and other lines that hold no instruction. The hex check below also keeps
    // stoul from throwing on stray text.
    if (colon == std::string::npos) continue;
    std::string addr = trim(line.substr(0, colon));
    if (addr.empty() || addr.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    // The search starts behind the tab that follows the colon, so it finds the one after the raw
    // word. In the example above the stored text is "add\t$1,$2,$3".
    size_t textStart = line.find('\t', colon + 2);
    if (textStart == std::string::npos) continue;
    out[static_cast<uint32_t>(std::stoul(addr, nullptr, 16))] = line.substr(textStart + 1);
  }
  int status = pclose(pipe);
  // Removed before the status check, so the file does not stay behind when objdump fails.
  unlink(path);
  if (status != 0) throw std::runtime_error(command + " failed");
  return out;
}

// Each entry is one line: kind, hex mask, hex match, comma-separated mnemonics, then a reason in
// free text. The mnemonics must contain no blanks, because the field ends at the first one.
std::vector<AllowEntry> loadAllowlist(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<AllowEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (trim(line).empty() || trim(line)[0] == '#') continue;
    std::stringstream fields(line);
    std::string kind, mask, match, names;
    fields >> kind >> mask >> match >> names;
    AllowEntry e;
    if (kind == "objdump-only") e.kind = AllowKind::ObjdumpOnly;
    else if (kind == "r5900-only") e.kind = AllowKind::R5900Only;
    else if (kind == "operand-order") e.kind = AllowKind::OperandOrder;
    else throw std::runtime_error("allowlist: unknown kind '" + kind + "'");
    e.mask = static_cast<uint32_t>(std::stoul(mask, nullptr, 16));
    e.match = static_cast<uint32_t>(std::stoul(match, nullptr, 16));
    std::stringstream list(names);
    std::string n;
    while (std::getline(list, n, ',')) e.mnemonics.push_back(n);
    std::getline(fields, e.reason);
    e.reason = trim(e.reason);
    // The reason is mandatory, so each tolerated difference is explained in the list itself.
    if (e.reason.empty()) throw std::runtime_error("allowlist: entry without a reason: " + line);
    entries.push_back(e);
  }
  return entries;
}

// Returns the differences that no entry explains. The hit counts are raised in the caller's own
// list, so they add up over several calls with the same list.
std::vector<Mismatch> compareWithObjdump(const std::vector<uint32_t>& words, uint32_t vma,
                                         std::vector<AllowEntry>& allowlist) {
  std::map<uint32_t, std::string> reference = objdumpWords(words, vma);
  std::vector<Mismatch> mismatches;
  for (size_t i = 0; i < words.size(); ++i) {
    uint32_t address = vma + static_cast<uint32_t>(i * 4);
    std::string decoded = formatInstruction(decode(words[i], address));
    auto ref = reference.find(address);
    // A word absent from the listing gets a placeholder text, so it shows up as a difference and
    // is not passed over.
    std::string odText = ref == reference.end() ? std::string("<missing>") : ref->second;
    DisassembledText od = splitText(odText);
    DisassembledText mine = splitText(decoded);
    if (od.mnemonic == mine.mnemonic && od.operands == mine.operands) continue;
    bool explained = false;
    for (AllowEntry& e : allowlist) {
      if (explains(e, words[i], od, mine)) {
        ++e.hits;
        explained = true;
        // Only the first entry that fits is credited, so where entries overlap, their order in the
        // file decides which one gets the hit.
        break;
      }
    }
    if (!explained) mismatches.push_back({address, words[i], odText, decoded});
  }
  return mismatches;
}

}  // namespace eegen::testing
