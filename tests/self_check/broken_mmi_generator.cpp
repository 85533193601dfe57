// eegen with one multimedia translation broken on purpose: PADDSH is
// translated as the wrapping PADDH, so the MMI self-check of a program made
// with it must report paddsh WRONG.
#include <iostream>
#include <string>
#include <vector>

#include "eegen/generate_command.h"
#include "eegen/instruction_emitter.h"
#include "eegen/text_lines.h"
#include "eegen/translator_table.h"

namespace {

bool wrappingPaddsh(eegen::InstructionEmitter& e) {
  const eegen::Instruction& in = e.instruction();
  e.setGpr128(in.rd, "_mm_add_epi16(" + e.gpr128(in.rs) + ", " + e.gpr128(in.rt) + ")");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  eegen::GenerateOptions options;
  if (!eegen::parseGenerateOptions(args, options, std::cerr)) return 1;
  eegen::TranslatorTable table = eegen::translatorTable();
  table.set(eegen::Opcode::PADDSH, &wrappingPaddsh);
  return eegen::runGenerate(options, table, std::cout, std::cerr);
}
