/*
 * Picks what to run from the first argument: a help word prints the usage, a longer option starts
 * the generator, and anything else is looked up in a constant table of command rows. The matching
 * row's function receives the arguments after the command name, and its return value becomes the
 * exit code. Usage goes to the output stream when asked for and to the error stream when the
 * command line is bad.
 */
#include "eegen/command_line.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "eegen/disasm_listing.h"
#include "eegen/elf_reader.h"
#include "eegen/generate_command.h"
#include "eegen/profile_handlers.h"
#include "eegen/profile_tables.h"

namespace eegen {
namespace {

using Arguments = std::span<const std::string>;

struct Command {
  std::string_view name;
  std::string_view synopsis;
  std::string_view summary;
  int (*run)(Arguments args, std::ostream& out, std::ostream& err);
};

int runDisasm(Arguments args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    err << "eegen: usage: eegen disasm ELF\n";
    return kExitBadInput;
  }
  try {
    ElfImage elf = ElfImage::load(args[0]);
    writeDisassembly(elf, out);
  } catch (const ElfError& e) {
    err << "eegen: " << e.what() << "\n";
    return kExitBadInput;
  }
  // Flushing pushes buffered text out first, so a failed write shows in the stream state before
  // success is reported.
  out.flush();
  if (!out) {
    err << "eegen: cannot write the listing\n";
    return kExitOutputFailed;
  }
  return kExitOk;
}

constexpr Command kCommands[] = {
    {"disasm", "disasm ELF", "print the disassembly of the executable segments of ELF", runDisasm},
    {"profile-tables", "profile-tables PROFILE OUT", "write the game's profile as C++ tables (for tests)",
     runProfileTables},
    {"profile-handlers", "profile-handlers PROFILE OUT",
     "write weak references to every handler the profile names (its definition check)", runProfileHandlers},
};

void printUsage(std::ostream& to) {
  to << "usage: eegen --elf ELF --bindings LIST [--config CFG] --out DIR [--strict] [--groups N] [--huge-groups M]\n"
        "       eegen <command> [arguments]\n\ncommands:\n";
  for (const Command& c : kCommands) {
    std::string synopsis(c.synopsis);
    // Pads to 20 columns, or to two past a longer synopsis: "disasm ELF" (10 characters) becomes
    // 20, "profile-tables PROFILE OUT" (26) becomes 28.
    synopsis.resize(std::max<size_t>(synopsis.size() + 2, 20), ' ');
    to << "  " << synopsis << c.summary << "\n";
  }
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    printUsage(err);
    return kExitBadInput;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printUsage(out);
    return kExitOk;
  }
  // A bare "--" fails the size test and ends as an unknown command. The option parser gets the
  // whole list because args[0] is itself an option.
  if (args[0].size() > 2 && args[0].rfind("--", 0) == 0) {
    GenerateOptions options;
    if (!parseGenerateOptions(args, options, err)) return kExitBadInput;
    return runGenerate(options, out, err);
  }
  for (const Command& c : kCommands) {
    if (args[0] == c.name) return c.run(Arguments(args).subspan(1), out, err);
  }
  err << "eegen: unknown command '" << printableSymbolName(args[0]) << "'\n";
  printUsage(err);
  return kExitBadInput;
}

}  // namespace eegen
