/*
 * Splits guest paths such as "cdrom0:\X.IRX;1" into a device and a rest, and derives from them a
 * bare module name or a host path. parseIopDevicePath() does the splitting for both uses. Host
 * paths come from joinInsideRoot(), which puts the rest below the folder configured for the
 * device. An empty string is the answer where no name or host path can be given.
 */
#include "kiln/iop/iop_device_path.h"

#include <array>
#include <cctype>

namespace kiln::iop {
namespace {

struct DevicePrefix {
    std::string_view prefix;  // lower case, with the colon
    uint32_t kind;
    std::string_view device;
};

// First match wins, so "host0:" must come before "host:".
constexpr std::array<DevicePrefix, 6> kDevicePrefixes{{
    {"host0:", kDeviceHost, "host0"},
    {"host:", kDeviceHost, "host"},
    {"cdrom0:", kDeviceCdrom, "cdrom0"},
    {"cdrom:", kDeviceCdrom, "cdrom"},
    {"mc0:", kDeviceMemoryCard, "mc0"},
    {"rom0:", kDeviceRom, "rom0"},
}};

char lowerAscii(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Folds the case of text alone; lowerPrefix has to be lower case already.
bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (lowerAscii(text[i]) != lowerPrefix[i]) return false;
    }
    return true;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDriveLetterPath(std::string_view path) {
    // The separator is required, so "c:x" is no drive path and ends as an unknown device in
    // parseIopDevicePath().
    return path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

// Joins the '/'-separated parts of a normalised rest below root, refusing
// anything that could climb out of it.
std::string joinInsideRoot(const std::string& root, std::string_view rest) {
    // Root "/cd/" with rest "a//./b" gives "/cd/a/b"; an empty rest gives "/cd". A ".." refuses
    // the whole path, even in "a/../b", which would stay inside.
    if (root.empty()) return {};
    std::string joined = root;
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};
        // A host call taking a C string would stop at a NUL and open a different, shorter path.
        if (part.find('\0') != std::string_view::npos) return {};
        if (joined.back() != '/') joined += '/';
        joined += part;
    }
    return joined;
}

}  // namespace

// "\DATA\A.BIN;1" becomes "DATA/A.BIN". Only digits after the last ';' count as a version: "A;"
// and "A;1B" stay whole, and "A;1;2" loses just its last part.
void normalizeIopPathRest(std::string& rest) {
    for (char& c : rest) {
        if (c == '\\') c = '/';
    }
    size_t leading = rest.find_first_not_of('/');
    rest.erase(0, leading == std::string::npos ? rest.size() : leading);
    size_t semicolon = rest.rfind(';');
    if (semicolon == std::string::npos || semicolon + 1 >= rest.size()) return;
    for (size_t i = semicolon + 1; i < rest.size(); ++i) {
        if (rest[i] < '0' || rest[i] > '9') return;
    }
    rest.resize(semicolon);
}

IopDevicePath parseIopDevicePath(std::string_view path) {
    IopDevicePath parsed;
    if (path.empty()) {
        parsed.kind = kDeviceCdrom;
        parsed.device = "cdrom0";
        return parsed;
    }
    bool matched = false;
    for (const DevicePrefix& entry : kDevicePrefixes) {
        if (startsWithNoCase(path, entry.prefix)) {
            parsed.kind = entry.kind;
            parsed.device = entry.device;
            parsed.rest = path.substr(entry.prefix.size());
            matched = true;
            break;
        }
    }
    if (!matched) {
        if (isDriveLetterPath(path)) {
            parsed.kind = kDeviceDriveLetter;
            parsed.device = "native";
            // Returned as written, with its backslashes and any version suffix, which is why
            // normaliseModuleName() converts slashes itself.
            parsed.rest = path;
            return parsed;
        }
        // An unlisted device such as "mc1:" must not be taken for a disc file; the result keeps
        // its initial kind, with the rest left unset.
        if (path.find(':') != std::string_view::npos) return parsed;
        parsed.kind = kDeviceCdrom;
        parsed.device = "cdrom0";
        parsed.rest = path;
    }
    normalizeIopPathRest(parsed.rest);
    return parsed;
}

std::string normaliseModuleName(const IopDevicePath& path) {
    if (path.kind == kDeviceInvalid) return {};
    std::string name = path.rest;
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    for (char& c : name) c = lowerAscii(c);
    // The name must be longer than the suffix, so a file called just ".irx" keeps its name.
    // "cdrom0:\MODULES\SIO2MAN.IRX;1" ends as "sio2man".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".irx") == 0) name.resize(name.size() - 4);
    return name;
}

std::string normaliseModuleName(std::string_view path) {
    return normaliseModuleName(parseIopDevicePath(path));
}

std::string mapIopDevicePathToHost(std::string_view guestPath, const IopHostRoots& roots) {
    IopDevicePath parsed = parseIopDevicePath(guestPath);
    switch (parsed.kind) {
    case kDeviceHost:
        return joinInsideRoot(roots.hostRoot, parsed.rest);
    case kDeviceCdrom:
        return joinInsideRoot(roots.cdRoot, parsed.rest);
    case kDeviceMemoryCard:
        return joinInsideRoot(roots.memoryCardRoot, parsed.rest);
    default:
        // rom0: has no host folder; a drive letter would name a host path
        // straight from guest text.
        return {};
    }
}

}  // namespace kiln::iop
