// Deliberate faults of the generator, to show that the fuzzer finds them.
// Each mutation wraps every translation of the real table in an emitter
// that breaks one rule of the register model, or drops translations, and
// the program is generated with that table instead of the real one:
//
//   unsigned-words    32-bit results stored zero-extended instead of
//                     sign-extended
//   clear-upper       64-bit (and 32-bit) results clear bits 64-127
//   write-r0          writes to r0 reach the context
//   alias-hilo1       HI1/LO1 read and written as HI/LO
//   spelled-mmi-only  only the MMI instructions with their own rule in the
//                     instruction tables are translated; the others are left
//                     to the untranslated-instruction report
#pragma once

#include <string_view>

#include "eegen/translator_table.h"

namespace eefuzz {

enum class Mutation { kNone, kUnsignedWords, kClearUpper, kWriteR0, kAliasHiLo1, kSpelledMmiOnly };

bool parseMutation(std::string_view name, Mutation& m);

// The real table with the mutation applied. One mutation per process: the
// wrapped translations find the originals through process state.
const eegen::TranslatorTable& mutatedTranslatorTable(Mutation m);

}  // namespace eefuzz
