// The generator's output directory.
//
//   ee_support.h, ee_support.cpp  helpers the generated functions share
//   ee_decls.h                     declarations of every generated function
//   ee_program.h                   what the program says about itself: the
//                                  ELF identity, the table bounds, the
//                                  functions with their inner entries
//   units/ee_wNNNNN.cpp            the functions that start in one 2 KiB
//                                  window of guest code (NNNNN = start >> 11)
//   units/ee_huge_AAAAAAAA.cpp     one huge function in the compact form:
//                                  built without optimisation, its helpers
//                                  compiled optimised and called out of
//                                  line
//   ee_bindings.cpp                the binding wrappers
//   ee_table.cpp                   the guest-PC table, the profile the
//                                  program carries (the binding list's
//                                  bindings, return range, hooks and
//                                  data), their registration object and
//                                  the program description
//   ee_check_cases.cpp             the self-checks' case tables with their
//                                  registration (check_case_tables.h)
//   ee_group_NN.cpp,               build groups: a fixed number of units
//   ee_huge_group_NN.cpp           that include the window units, so that a
//                                  build can list its sources before the
//                                  generator has run
//   ee_manifest.txt                functions, entries, registrations,
//                                  bindings, jump tables, untranslated
//                                  instructions and other notes
//   eegen.cmake                    the source lists for CMake
//
// Files are only rewritten when their contents change; the same input gives
// byte-identical output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "eegen/check_case_tables.h"
#include "eegen/function_emitter.h"
#include "eegen/guest_program.h"

namespace eegen {

// How many build groups the output has: a fixed number, so that a build can
// list the sources before the generator runs (cmake/KilnGenerated.cmake).
// A large program takes more groups, so that no compiler process holds more
// than a share of it.
inline constexpr int kBuildGroups = 16;
inline constexpr int kHugeBuildGroups = 4;
inline constexpr int kMaxBuildGroups = 100;

struct BuildGroupCounts {
  int groups = kBuildGroups;
  int hugeGroups = kHugeBuildGroups;
};

struct ProgramOutput {
  std::string elfFileName;  // the ELF's file name, without folders
  uint32_t elfCrc32 = 0;
  std::vector<EmittedFunction> functions;  // parallel to GuestProgram::functions (bound ones empty)
  // Per function, the function whose host body serves it (function_merging.h).
  std::vector<size_t> host;
  CheckCaseOutput checkCases;

  // The host function that the table holds for the function.
  std::string hostName(const GuestProgram& program, size_t functionIndex) const;
  size_t hostFunctionCount(const GuestProgram& program) const;
};

uint32_t crc32Of(const uint8_t* data, size_t size);

// Writes `content` through a temporary file and a rename, unless the file
// already holds it. Throws std::runtime_error when it cannot.
void writeFileIfChanged(const std::filesystem::path& path, const std::string& content);

// Emits every function of the program and merges identical bodies.
ProgramOutput emitProgram(const GuestProgram& program, const std::string& elfPath);
// The same with another table of translations (test tools that emit with
// altered translations), on `threads` threads (0: one per hardware thread,
// up to kMaxEmitThreads). The output does not depend on the thread count.
constexpr unsigned kMaxEmitThreads = 8;
ProgramOutput emitProgram(const GuestProgram& program, const std::string& elfPath, const TranslatorTable& table,
                          unsigned threads = 0);

// The manifest text (also written by writeProgram).
std::string manifestText(const GuestProgram& program, const ProgramOutput& output);

// Writes the output directory. Throws std::runtime_error when a file cannot
// be written.
void writeProgram(const GuestProgram& program, const ProgramOutput& output, const std::string& outDir,
                  BuildGroupCounts groups = {});

// Writes only the manifest (a run that fails under --strict still says why).
void writeManifestOnly(const GuestProgram& program, const ProgramOutput& output, const std::string& outDir);

}  // namespace eegen
