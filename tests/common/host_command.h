// The standard output of a host command, for tests that compare a guest run
// with a host build of the same program or with qemu.
#pragma once

#include <string>

namespace kiln_test {

// Runs `command` through the shell; `status` is its wait status (0 when it
// exited with 0), -1 when it could not be started.
std::string hostCommandOutput(const std::string& command, int& status);

}  // namespace kiln_test
