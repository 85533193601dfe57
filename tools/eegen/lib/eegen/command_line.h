// The eegen command line: `eegen <command> [arguments]`, or the generator's
// own run when the first argument is an option (generate_command.h). Each
// command is a row of the command table in command_line.cpp with its own
// argument parser.
//
// Exit codes: 0 success, 1 the output could not be written, 2 bad command
// line or bad input file (with a message on the error stream), 3 an
// instruction without a translation under --strict, 4 the generated table
// would break a registration rule.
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
