/*
 * Turns an .ico file into the icon a Linux desktop shows for the program, and into the icon of the
 * running window. Both paths read the file whole, parse its directory and keep the widest picture
 * that decodes. The desktop path then writes that picture as a PNG, with an entry for the
 * executable under the same base name. The inputs are checked before the first folder is made, and
 * a failure comes back as false or an empty value.
 */
#include "executable_icon.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "ico_file.h"
#include "platform/window.h"
#include "replace_file.h"

namespace fs = std::filesystem;
using kiln::platform::Image;

namespace {

constexpr uint64_t kMaxIconFileBytes = 16u << 20;

bool readSmallFile(const fs::path& path, std::vector<uint8_t>& out) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error || size > kMaxIconFileBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A length other than the size queried above means the file changed or the read broke off, so
  // the bytes are refused.
  return out.size() == size;
}

bool hasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Quoted as one argument of an Exec key, then escaped as a string value.
std::string execArgument(const std::string& path) {
  // The two rounds of escaping stack up: a dollar sign in the path becomes \$ in the quoted form
  // and \\$ in the value, and one backslash ends up as four. A percent sign is doubled because
  // Exec reads a single one as the start of a field code.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value;
}

std::string escapedString(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') value += "\\\\";
    else value += c;
  }
  return value;
}

// The name the entry and the icon file go by: the executable's name with
// anything but letters, digits, '-', '_' and '.' replaced.
std::string entryName(const fs::path& executable) {
  std::string name = executable.stem().string();
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    if (!plain) c = '_';
  }
  // A leading dot would make both files hidden, so such a stem gets the fixed name, as an empty
  // one does.
  return name.empty() || name[0] == '.' ? "bmqac" : name;
}

Image largestImage(const std::vector<uint8_t>& file, const std::vector<IcoEntry>& entries) {
  Image best;
  for (const IcoEntry& entry : entries) {
    Image image = decodeIcoImage(file, entry);
    // Strictly wider, so among pictures of equal width the earliest entry stays.
    if (!image.empty() && image.width > best.width) best = std::move(image);
  }
  return best;
}

}  // namespace

fs::path userDataHome() {
  // A relative value counts as unset: XDG_DATA_HOME=share falls through to HOME.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".local" / "share";
  return {};
}

std::string desktopEntryText(const fs::path& executable, const fs::path& iconFile) {
  if (hasControlCharacter(executable.string()) || hasControlCharacter(iconFile.string())) return {};
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Brookmead: Quiet Acres SE\n";
  text += "Exec=" + execArgument(executable.string()) + "\n";
  text += "Icon=" + escapedString(iconFile.string()) + "\n";
  text += "Terminal=false\n";
  text += "Categories=Game;\n";
  return text;
}

bool setExeIcon(const fs::path& executable, const fs::path& icoPath, const fs::path& dataHome) {
  std::error_code error;
  if (dataHome.empty() || !fs::is_regular_file(executable, error)) return false;
  std::vector<uint8_t> file;
  std::vector<IcoEntry> entries;
  if (!readSmallFile(icoPath, file) || !readIcoDirectory(file, entries)) return false;
  const Image image = largestImage(file, entries);
  if (image.empty()) return false;

  // The desktop may start the entry from another working directory, where a relative path would
  // not find the program.
  const fs::path program = fs::absolute(executable, error);
  if (error) return false;
  const std::string name = entryName(program);
  const std::string side = std::to_string(image.width);
  const fs::path iconFolder = dataHome / "icons" / "hicolor" / (side + "x" + side) / "apps";
  const fs::path iconFile = iconFolder / (name + ".png");
  const fs::path entryFolder = dataHome / "applications";
  // Built before any folder is created, so a path the entry cannot carry leaves the disk
  // untouched.
  const std::string entry = desktopEntryText(program, iconFile);
  if (entry.empty()) return false;

  fs::create_directories(iconFolder, error);
  if (error) return false;
  fs::create_directories(entryFolder, error);
  if (error) return false;
  const std::vector<uint8_t> png = kiln::platform::encodePng(image);
  // The icon is replaced first, so the entry is written only once the picture it names is in
  // place.
  return !png.empty() && replaceFileContents(iconFile, png) &&
         replaceFileContents(entryFolder / (name + ".desktop"), entry);
}

bool setExeIcon(const fs::path& executable, const fs::path& icoPath) {
  return setExeIcon(executable, icoPath, userDataHome());
}

Image largestIconImage(const fs::path& icoPath) {
  std::vector<uint8_t> file;
  std::vector<IcoEntry> entries;
  if (!readSmallFile(icoPath, file) || !readIcoDirectory(file, entries)) return Image();
  return largestImage(file, entries);
}

bool applyWindowIcon(kiln::platform::Window& window, const fs::path& icoPath) {
  const Image image = largestIconImage(icoPath);
  if (image.empty()) return false;
  window.setIcon(image);
  return true;
}
