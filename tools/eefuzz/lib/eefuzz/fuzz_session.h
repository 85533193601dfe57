// One fuzz run: write a program for a seed and a group, build it into
// generated code, and run every function of it twice from the same random
// full context and the same data windows, once as generated code on the
// runtime and once on the reference interpreter, comparing the whole
// context and both windows afterwards.
//
// One run per process: the generated code registers its guest-PC table
// with the process's runtime table when it is loaded.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "eefuzz/fuzz_program.h"
#include "eefuzz/guest_build.h"

namespace eefuzz {

struct SessionOptions {
  ProgramOptions program;
  BuildOptions build;
  int maxReports = 3;  // differing functions described in full
};

inline constexpr int kSessionEqual = 0;
inline constexpr int kSessionDifferent = 1;
inline constexpr int kSessionFailed = 2;  // the run itself could not be made

int runFuzzSession(const SessionOptions& options, std::ostream& out, std::ostream& err);

}  // namespace eefuzz
