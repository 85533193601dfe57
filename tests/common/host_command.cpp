/*
 * Collects what a command prints by reading its pipe to the end before pclose waits for it and
 * gives the status.
 */
#include "host_command.h"

#include <array>
#include <cstdio>

namespace kiln_test {

std::string hostCommandOutput(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  status = pclose(p);
  return out;
}

}  // namespace kiln_test
