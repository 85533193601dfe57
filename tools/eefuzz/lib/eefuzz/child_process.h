// Runs tool processes (assembler, generator, host compiler) without a
// shell: the arguments go to the program as they are, output to a log file.
#pragma once

#include <string>
#include <vector>

namespace eefuzz {

struct Command {
  std::vector<std::string> args;  // args[0] is the program
  std::string log;                // standard output and error go here
};

// Runs the command to its end; the exit code, or -1 when it could not start
// or ended on a signal.
int runCommand(const Command& c);

// Runs the commands with at most `jobs` at once; true when every one
// exited with 0. `failed` gets the first command that did not.
bool runCommands(const std::vector<Command>& commands, int jobs, const Command** failed);

// The first lines of a log, for messages.
std::string logExcerpt(const std::string& path, int maxLines = 20);

}  // namespace eefuzz
