/*
 * Brings the program to a state where the game can start: a built game folder as the current
 * folder, and two file names relative to it. Dialogs and importer take turns in a loop that ends
 * when the folder is built or the player cancels. The short overload supplies the installed
 * dialogs and the program's own folder.
 */
#include "first_run.h"

#include <iostream>
#include <system_error>

#include "disc_importer.h"
#include "import_log.h"
#include "program_folder.h"

namespace fs = std::filesystem;

namespace {

// Not owned: the object must outlive its use here, and null brings the terminal form back.
FirstRunDialogs* installedDialogs = nullptr;

}  // namespace

FirstRunDialogs& firstRunDialogs() {
  static TerminalDialogs terminal(std::cin, std::cout);
  return installedDialogs ? *installedDialogs : terminal;
}

void setFirstRunDialogs(FirstRunDialogs* dialogs) { installedDialogs = dialogs; }

bool ensureGameFolder(FirstRunDialogs& dialogs, const fs::path& programFolder, std::string& bootExecutable,
                      std::string& discImage) {
  // The folder itself is tested again after each import, so the result code only picks the
  // message.
  while (!gameFolderBuilt(programFolder)) {
    if (!dialogs.askOkCancel(kFirstRunTitle,
                             "The game folder has not been built yet.\n\nPick your disc image of Brookmead: Quiet "
                             "Acres Special Edition (USA, TDUS-904.12). The game is built from it.")) {
      return false;
    }
    const OpenFileRequest request{"Brookmead: Quiet Acres SE - pick your disc image (TDUS-904.12)",
                                  {{"Disc image (*.iso)", "*.iso"}, {"All files", "*.*"}}};
    const std::optional<fs::path> image = dialogs.openFile(request);
    if (!image) return false;
    int result = 0;
    {
      // The inner block ends the log's scope before an error box points the player to that log.
      ScopedImportLog log(programFolder / kImportLogName);
      result = importDiscImage(*image, programFolder);
    }
    if (result == kImportNotSupportedDisc) {
      dialogs.showError(kFirstRunTitle,
                        "That is not a disc image of Brookmead: Quiet Acres Special Edition (TDUS-904.12).");
    } else if (result == kImportWriteFailed) {
      dialogs.showError(kFirstRunTitle, "The game folder could not be written (see import.log next to bmqac.exe).");
    }
  }
  std::error_code error;
  fs::current_path(programFolder / kGameFolderName, error);
  if (error) return false;
  bootExecutable = kBootExecutableName;
  discImage = kDiscCopyName;
  return true;
}

bool ensureGameFolder(std::string& bootExecutable, std::string& discImage) {
  return ensureGameFolder(firstRunDialogs(), exeDirectory(), bootExecutable, discImage);
}
