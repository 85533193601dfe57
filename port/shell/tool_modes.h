// The command-line tool modes: work done without a window, ended with an
// exit code. The program entry hands its arguments here first.
#pragma once

#include <string>
#include <vector>

// True when the arguments (the whole argv, program name first) ask for a
// tool mode; it has then run and exitCode holds its result.
//   --import <image>            0 done, 2 not the supported disc, 3 not written, 4 no icon
//   --set-icon <program> <ico>  0 done, 1 failed
//   --make-icon <image> <ico>   0 done, 1 failed
bool handleToolCommandLine(const std::vector<std::string>& args, int& exitCode);

int runImportTool(const std::vector<std::string>& args);
int runSetIconTool(const std::vector<std::string>& args);
int runMakeIconTool(const std::vector<std::string>& args);
