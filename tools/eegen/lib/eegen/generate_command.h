// The generator's main run:
//
//   eegen --elf ELF --bindings LIST [--config CFG] --out DIR [--strict]
//         [--groups N] [--huge-groups M]
//
// Reads the executable, the binding list and the config, discovers the
// functions, plans and checks the guest-PC table, emits every function and
// writes the output directory (program_writer.h). With --strict an
// instruction without a translation fails the run (only the manifest is
// written, listing them). --groups and --huge-groups set the number of build
// groups (program_writer.h; 16 and 4 unless given, at most 100 each).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "eegen/translator_table.h"

namespace eegen {

inline constexpr int kExitUntranslated = 3;
inline constexpr int kExitRuleViolation = 4;

struct GenerateOptions {
  std::string elf;
  std::string bindings;
  std::string config;
  std::string out;
  bool strict = false;
  int groups = 0;      // 0: the default count
  int hugeGroups = 0;
};

// Parses the option form; false (with a message) for a bad command line.
bool parseGenerateOptions(const std::vector<std::string>& args, GenerateOptions& options, std::ostream& err);

int runGenerate(const GenerateOptions& options, std::ostream& out, std::ostream& err);
// The same with another table of translations (test tools that generate
// with altered translations).
int runGenerate(const GenerateOptions& options, const TranslatorTable& table, std::ostream& out, std::ostream& err);

}  // namespace eegen
