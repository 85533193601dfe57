// Runs a tool mode, or with no arguments the first run: the game folder is
// found or built, and the paths the game would be started with are printed.
#include <iostream>
#include <string>
#include <vector>

#include "first_run.h"
#include "tool_modes.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  int exitCode = 0;
  if (handleToolCommandLine(args, exitCode)) return exitCode;
  if (args.size() >= 2) {
    std::cerr << "usage: " << args[0] << " [--import IMAGE | --make-icon IMAGE ICO | --set-icon PROGRAM ICO]\n";
    return 1;
  }
  std::string boot, disc;
  if (!ensureGameFolder(boot, disc)) return 1;
  std::cout << "game folder ready; boot " << boot << " with " << disc << "\n";
  return 0;
}
