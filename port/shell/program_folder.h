// Where the program lives: its settings file, the game folder, the import log
// and the icon are all kept beside the executable.
#pragma once

#include <filesystem>

// The folder of the running executable (/proc/self/exe resolved), or an empty
// path when the kernel does not tell.
std::filesystem::path exeDirectory();
