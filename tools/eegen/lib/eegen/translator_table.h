// The table of instruction translations.
//
// Each group of instructions has its own file that fills its rows
// (integer arithmetic, loads and stores, system instructions; the
// multimedia, FPU and VU0 groups add theirs the same way). A translator
// returns false when it cannot translate the instruction in hand; the
// function emitter then emits the report of an untranslated instruction,
// which raises the reserved-instruction exception at run time, and lists it
// in the manifest.
//
// Control transfers (branches, jumps, calls) are the function emitter's own;
// only the condition of a conditional branch is looked up here, so that the
// FPU and COP0/COP2 branch groups add conditions without touching the
// control-flow code.
#pragma once

#include <array>
#include <string>

#include "eegen/instruction_emitter.h"
#include "eegen/r5900_opcode.h"

namespace eegen {

using Translator = bool (*)(InstructionEmitter& e);
// A C++ expression of type bool: whether the branch in hand is taken;
// empty when the condition cannot be translated.
using BranchCondition = std::string (*)(InstructionEmitter& e);

struct TranslatorTable {
  std::array<Translator, kOpcodeCount> translate{};
  std::array<BranchCondition, kOpcodeCount> condition{};

  void set(Opcode op, Translator t) { translate[static_cast<size_t>(op)] = t; }
  void setCondition(Opcode op, BranchCondition c) { condition[static_cast<size_t>(op)] = c; }
  Translator translator(Opcode op) const { return translate[static_cast<size_t>(op)]; }
  BranchCondition conditionOf(Opcode op) const { return condition[static_cast<size_t>(op)]; }
};

// The table with every group's rows.
const TranslatorTable& translatorTable();

// Rows of the groups, each in its own file.
void addIntegerTranslators(TranslatorTable& t);
void addIntegerBranchConditions(TranslatorTable& t);
void addMemoryTranslators(TranslatorTable& t);
void addSystemTranslators(TranslatorTable& t);
void addFpuTranslators(TranslatorTable& t);
void addFpuBranchConditions(TranslatorTable& t);
void addVu0Translators(TranslatorTable& t);
void addPipeline1Translators(TranslatorTable& t);
void addMmiTranslators(TranslatorTable& t);

}  // namespace eegen
