// From assembler text to loadable generated code: the text is assembled
// and linked by the guest tool chain (GAS through the MIPS cross compiler,
// our linker script), the generator runs on the ELF (the eegen tool with
// --strict, or eegen's library with a mutated table), and the host compiler
// builds its output into a shared object that the fuzzer loads. Every step
// writes its log into the work folder.
#pragma once

#include <string>

#include "eefuzz/mutations.h"

namespace eefuzz {

struct BuildOptions {
  std::string workDir;
  // The compact form: every function a "huge" one, built without
  // optimisation and working on the context directly.
  bool compact = false;
  int jobs = 2;
  Mutation mutation = Mutation::kNone;
};

struct BuiltProgram {
  std::string elfPath;
  std::string sharedObject;
  std::string error;  // empty on success
};

BuiltProgram buildProgram(const std::string& assembly, const BuildOptions& options);

// Only the guest ELF (for the forms listing).
bool assembleProgram(const std::string& assembly, const std::string& workDir, std::string& elfPath, std::string& error);

}  // namespace eefuzz
