// The generator's main run:
//
//   eegen --elf ELF --bindings LIST [--config CFG] --out DIR [--strict]
//
// Reads the executable, the binding list and the config, discovers the
// functions, plans and checks the guest-PC table, emits every function and
// writes the output directory (program_writer.h). With --strict an
// instruction without a translation fails the run (only the manifest is
// written, listing them).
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
};

// Parses the option form; false (with a message) for a bad command line.
bool parseGenerateOptions(const std::vector<std::string>& args, GenerateOptions& options, std::ostream& err);

int runGenerate(const GenerateOptions& options, std::ostream& out, std::ostream& err);
// The same with another table of translations (test tools that generate
// with altered translations).
int runGenerate(const GenerateOptions& options, const TranslatorTable& table, std::ostream& out, std::ostream& err);

}  // namespace eegen
