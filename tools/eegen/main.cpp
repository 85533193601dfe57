// eegen: the generator of host C++ from the guest executable's EE code.
#include <iostream>
#include <string>
#include <vector>

#include "eegen/command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return eegen::runCommandLine(args, std::cout, std::cerr);
}
