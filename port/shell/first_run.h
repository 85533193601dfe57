// The start without arguments: find the game folder beside the program or,
// while it is not built, ask for the player's disc image and build it; then
// run the game from it.
#pragma once

#include <filesystem>
#include <string>

#include "first_run_dialogs.h"

inline constexpr const char* kFirstRunTitle = "Brookmead: Quiet Acres SE";

// The dialogs the first run uses; the terminal form on the standard streams
// until another is set (the window form, once the window exists).
FirstRunDialogs& firstRunDialogs();
void setFirstRunDialogs(FirstRunDialogs* dialogs);

// Loops while folder/"game" is not built: asks, imports, reports failures.
// On success the game folder is the current folder and the two paths, relative
// to it, are "TDUS_904.12" and "disc.iso". False when the player gives up or
// the current folder cannot be changed.
bool ensureGameFolder(FirstRunDialogs& dialogs, const std::filesystem::path& programFolder,
                      std::string& bootExecutable, std::string& discImage);
// The same for the running program: its own folder and firstRunDialogs().
bool ensureGameFolder(std::string& bootExecutable, std::string& discImage);
