// Helpers of the shell tests: scratch folders, files, child processes
// started with an environment of their own, and a runtime to call handlers on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host_files.h"
#include "scratch_dir.h"

namespace shell_test {

inline const std::filesystem::path kFixtures = SHELL_FIXTURES;
inline const std::filesystem::path kShellTool = SHELL_TOOL;
inline const std::filesystem::path kShellProbe = SHELL_PROBE;

inline std::filesystem::path fixture(const std::string& name) { return kFixtures / (name + ".iso"); }

using kiln_test::readHostFile;
using kiln_test::ScratchDir;
using kiln_test::writeHostFile;
std::string readText(const std::filesystem::path& path);
void writeText(const std::filesystem::path& path, const std::string& text);

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program with the arguments, the standard input given, and the
// test's environment changed by `environment` (a value of nullopt removes
// the variable).
ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& environment = {},
                         const std::string& input = "");

// The lines of a log file, without their line ends.
std::vector<std::string> logLines(const std::filesystem::path& log);

// One import of a disc image into a fresh program folder, with its log.
struct ImportRun {
  explicit ImportRun(const std::filesystem::path& image);
  std::vector<std::string> log() const;
  std::filesystem::path game() const;
  ScratchDir dir;
  std::filesystem::path image;
  std::filesystem::path program;
  int result = -1;
};

// Copies an executable into a folder, so that it finds its settings file,
// game folder and logs there.
std::filesystem::path installProgram(const std::filesystem::path& program, const std::filesystem::path& folder);

// The program run as a player runs it from a folder of its own: installed
// there with the demo guest beside it, started there on the guest and the
// disc, muted, one screenshot a second (shot-t%03d.png) unless `environment`
// says otherwise, and its data folder inside the folder.
ProcessResult runDemoIn(const std::filesystem::path& folder, const std::filesystem::path& program,
                        const std::filesystem::path& guest, const std::filesystem::path& disc,
                        const std::map<std::string, std::optional<std::string>>& environment);

}  // namespace shell_test
