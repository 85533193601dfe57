// The eegen command line: `eegen <command> [arguments]`. Each command is a
// row of the command table in command_line.cpp with its own argument parser,
// so the generator's options join as commands of their own.
//
// Exit codes: 0 success, 1 the output could not be written, 2 bad command
// line or bad input file (with a message on the error stream).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace eegen {

inline constexpr int kExitOk = 0;
inline constexpr int kExitOutputFailed = 1;
inline constexpr int kExitBadInput = 2;

// `args` excludes the program name.
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace eegen
