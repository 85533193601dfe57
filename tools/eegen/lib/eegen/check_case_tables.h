// The case tables of the runtime's self-checks (ee_check_cases.h), written
// with the generated program as ee_check_cases.cpp:
//
//   MMI cases: the instruction words the config lists (mmi-cases GUEST
//   COUNT), each translated on its own into a host function that runs the
//   one instruction on the context (rs t0, rt t1, rd t2). A listed word that
//   is not a multimedia instruction, names other registers or has no
//   translation is an input error. Without such a list: every distinct
//   multimedia instruction of the code, its registers set to t0, t1 and t2.
//
//   Library cases: every guest function the binding list binds to a
//   C-library or graphics-library handler of a kind the library check knows
//   (libraryCheckKind). Its code, up to its symbol's end or, in a stripped
//   executable, up to the next function start (at most 4096 words), is
//   translated as if it were not bound, beside the binding wrapper that
//   runs the handler. Labels are the symbol, else the handler's last name.
//
// Also in the table: the gp value (the _gp symbol, else 0) and the address
// of the C library's reentrancy pointer (the _impure_ptr symbol, else 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eegen/function_emitter.h"
#include "eegen/guest_program.h"
#include "eegen/translator_table.h"

namespace eegen {

struct MmiCaseEmission {
  uint32_t address = 0;  // where the config found the word
  uint32_t word = 0;
  std::string mnemonic;
  std::string code;  // the host function's definition
};

struct LibraryCaseEmission {
  std::string label;
  std::string kind;
  uint32_t address = 0;
  std::string wrapper;  // the binding wrapper's host name
  std::string host;     // the translated body's host name
  EmittedFunction body;
};

struct CheckCaseOutput {
  std::vector<MmiCaseEmission> mmi;
  std::vector<LibraryCaseEmission> library;
  uint32_t gp = 0;
  uint32_t reentrancyPointer = 0;
};

// The library check's input kind for a handler ("ps2_stubs::strcmp" ->
// "str2"), by the handler's last name; empty when the check has none.
std::string_view libraryCheckKind(std::string_view handler);

// Both tables of the program; `host` is the merge map of the program's own
// functions (function_merging.h), so that the case bodies call the bodies
// that exist. Throws InputError for a bad mmi-cases list.
CheckCaseOutput emitCheckCases(const GuestProgram& program, const std::vector<size_t>& host,
                               const TranslatorTable& table);

// ee_check_cases.cpp.
std::string checkCasesSource(const CheckCaseOutput& cases);

// The manifest's lines about the cases ("mmi-case ...", "library-case ...").
std::string checkCasesManifest(const CheckCaseOutput& cases);

}  // namespace eegen
