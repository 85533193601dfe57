// Giving the program its icon on a Linux desktop. There are no icon
// resources inside an executable here: the desktop shows a program's icon
// through a desktop entry that names the executable and an icon file, and the
// running window is handed its icon by the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/image.h"

namespace kiln::platform {
class Window;
}

// $XDG_DATA_HOME, else $HOME/.local/share; empty when neither is set.
std::filesystem::path userDataHome();

// The desktop entry for the executable with that icon (an absolute path);
// empty when a path holds a line break or another control character, which
// the entry could not carry.
std::string desktopEntryText(const std::filesystem::path& executable, const std::filesystem::path& iconFile);

// Checks the icon file, writes its largest image as a PNG under
// <data home>/icons/hicolor/<N>x<N>/apps/ and a desktop entry for the
// executable under <data home>/applications/. Nothing is written when the
// executable is missing or the icon file is bad (too short, not an icon file,
// an image beyond its end).
bool setExeIcon(const std::filesystem::path& executable, const std::filesystem::path& icoPath,
                const std::filesystem::path& dataHome);
bool setExeIcon(const std::filesystem::path& executable, const std::filesystem::path& icoPath);

// The largest picture of an icon file as RGBA; empty when there is none.
kiln::platform::Image largestIconImage(const std::filesystem::path& icoPath);
// Sets the window's icon from the icon file; false when it has no picture.
bool applyWindowIcon(kiln::platform::Window& window, const std::filesystem::path& icoPath);
