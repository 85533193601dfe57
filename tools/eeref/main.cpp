// eeref: runs a guest executable on the reference interpreter.
//
//   eeref --elf ELF --bindings LIST [--max-instructions N]
//
// The guest's test output goes to the standard output; a summary line
// ("eeref: exit N after M instructions") to the standard error stream. The
// exit code is the guest's (0..255), 125 when the run stopped without the
// guest exiting, 2 for a bad command line or input.
#include <iostream>
#include <string>
#include <vector>

#include "eegen/binding_list.h"
#include "eegen/code_map.h"
#include "eegen/elf_reader.h"
#include "eegen/text_lines.h"
#include "eeref/reference_machine.h"
#include "eeref/test_handlers.h"

int main(int argc, char** argv) {
  std::string elfPath, bindingsPath;
  uint64_t limit = 20'000'000'000ull;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "eeref: " << a << " needs a value\n";
      return 2;
    }
    if (a == "--elf") {
      elfPath = argv[++i];
    } else if (a == "--bindings") {
      bindingsPath = argv[++i];
    } else if (a == "--max-instructions") {
      try {
        limit = std::stoull(argv[++i]);
      } catch (const std::exception&) {
        std::cerr << "eeref: bad instruction count\n";
        return 2;
      }
    } else {
      std::cerr << "eeref: unknown option " << eegen::printableSymbolName(a) << "\n";
      return 2;
    }
  }
  if (elfPath.empty() || bindingsPath.empty()) {
    std::cerr << "usage: eeref --elf ELF --bindings LIST [--max-instructions N]\n";
    return 2;
  }
  try {
    const eegen::ElfImage elf = eegen::ElfImage::load(elfPath);
    const eegen::CodeMap code = eegen::CodeMap::build(elf, {});
    const auto bindings = eegen::resolveBindings(eegen::loadBindingList(bindingsPath), elf, code);
    eeref::ReferenceMachine m;
    m.load(elf);
    m.state().gpr[29][0] = 0x1FFFFF0;
    eeref::TestRun run;
    eeref::bindTestHandlers(m, bindings, run);
    const eeref::StopReason why = m.run(limit);
    std::cout << run.output << std::flush;
    if (run.exited) {
      std::cerr << "eeref: exit " << run.exitCode << " after " << m.instructions() << " instructions\n";
      return run.exitCode & 0xFF;
    }
    std::cerr << "eeref: stopped after " << m.instructions() << " instructions: "
              << (why == eeref::StopReason::kLimit ? "instruction limit" : m.stopText()) << "\n";
    return 125;
  } catch (const std::exception& e) {
    std::cerr << "eeref: " << e.what() << "\n";
    return 2;
  }
}
