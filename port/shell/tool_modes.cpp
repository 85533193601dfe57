/*
 * Matches the second argument to a tool mode, runs it and hands back its exit code; when nothing
 * matches, exitCode is left untouched.
 */
#include "tool_modes.h"

#include "disc_icon.h"
#include "disc_importer.h"
#include "executable_icon.h"
#include "import_log.h"
#include "program_folder.h"

int runImportTool(const std::vector<std::string>& args) {
  const std::filesystem::path folder = exeDirectory();
  // Created before the argument check, so the log object also exists when the image path is
  // missing.
  ScopedImportLog log(folder / kImportLogName);
  if (args.size() < 3) return kImportNotSupportedDisc;
  return importDiscImage(args[2], folder);
}

int runSetIconTool(const std::vector<std::string>& args) {
  if (args.size() < 4) return 1;
  return setExeIcon(args[2], args[3]) ? 0 : 1;
}

int runMakeIconTool(const std::vector<std::string>& args) {
  if (args.size() < 4) return 1;
  ImporterDisc disc;
  if (!openDiscImage(disc, args[2])) return 1;
  return makeIconFromDisc(disc, args[3]) ? 0 : 1;
}

bool handleToolCommandLine(const std::vector<std::string>& args, int& exitCode) {
  if (args.size() < 2) return false;
  const std::string& mode = args[1];
  // Claimed even without an image path, which then yields kImportNotSupportedDisc; the two icon
  // modes return false when a path is missing.
  if (mode == "--import") {
    exitCode = runImportTool(args);
    return true;
  }
  if (mode == "--set-icon" && args.size() >= 4) {
    exitCode = runSetIconTool(args);
    return true;
  }
  if (mode == "--make-icon" && args.size() >= 4) {
    exitCode = runMakeIconTool(args);
    return true;
  }
  return false;
}
