/*
 * Presents a host folder as an ISO 9660 disc, sector by sector. The first lookup or read triggers
 * buildVirtualDisc, which scans the folder into entries_, sizes the directories, gives out sectors
 * and then writes descriptors and directories into sectors_; each stage needs the results of the
 * one before. File contents are not held: readVirtualSector fetches them from the host when asked.
 * entries_ is shared by index, with the root at 0. reset drops the image, and the next call builds
 * it anew.
 */
#include "kiln/iop/detail/virtual_disc_image.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <tuple>
#include <utility>

#include "kiln/iop/iop_device_path.h"

namespace kiln::iop::detail {
namespace {

namespace fs = std::filesystem;

// Keeps a record's length within its one-byte field: 200 characters and ";1" make 33 + 202 + 1 =
// 236 bytes.
constexpr size_t kIdentifierLimit = 200;
constexpr size_t kRecordFixedBytes = 33;
constexpr uint8_t kFlagDirectory = 2;
// Deeper folders than this are not a disc (and a bind-mounted loop would
// never end): the build fails.
constexpr int kMaximumFolderDepth = 64;
constexpr uint64_t kSectorLimit = 0xFFFFFFFFull;

size_t recordLength(size_t nameLength) {
    // The pad byte makes the length even: a 1-byte name gives 34 bytes, an 8-byte name 42.
    return kRecordFixedBytes + nameLength + ((nameLength % 2 == 0) ? 1 : 0);
}

// Where a record of this length starts when the previous ones end at offset:
// a record never crosses a sector boundary.
uint64_t placeRecord(uint64_t offset, size_t length) {
    // With 2048-byte sectors, a 42-byte record at offset 2030 would end at 2072, so it moves to
    // 2048.
    if (offset % kDiscSectorSize + length > kDiscSectorSize) offset = (offset / kDiscSectorSize + 1) * kDiscSectorSize;
    return offset;
}

// The little-endian copy comes first, then the big-endian one: 0x12345678 is stored as 78 56 34 12
// 12 34 56 78.
void putBothEndian32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
        at[7 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void putBothEndian16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

void putPadded(uint8_t* at, std::string_view text, size_t width) {
    std::memset(at, ' ', width);
    std::memcpy(at, text.data(), std::min(text.size(), width));
}

// One directory record at `at`; answers its length.
size_t putRecord(uint8_t* at, uint32_t extent, uint32_t dataLength, bool directory, std::string_view name) {
    size_t length = recordLength(name.size());
    // Covers the fields not set below and the pad byte after an even-length name.
    std::memset(at, 0, length);
    at[0] = static_cast<uint8_t>(length);
    putBothEndian32(at + 2, extent);
    putBothEndian32(at + 10, dataLength);
    at[25] = directory ? kFlagDirectory : 0;
    putBothEndian16(at + 28, 1);
    at[32] = static_cast<uint8_t>(name.size());
    std::memcpy(at + 33, name.data(), name.size());
    return length;
}

// Rounds up, and 0 bytes take 0 sectors; callers that need at least one see to it themselves.
uint32_t sectorsFor(uint64_t bytes) {
    return static_cast<uint32_t>((bytes + kDiscSectorSize - 1) / kDiscSectorSize);
}

}  // namespace

// Works byte by byte, so a character of two UTF-8 bytes becomes two underscores. "readme.txt"
// gives "README.TXT;1"; a folder gets no version.
std::string isoIdentifier(std::string_view hostName, bool isDirectory) {
    std::string id;
    for (char c : hostName) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            id += '_';
        } else {
            id += (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : c;
        }
        // The cut comes before the version is added, so a long file name still ends in ";1".
        if (id.size() == kIdentifierLimit) break;
    }
    if (!isDirectory && id.find(';') == std::string::npos) id += ";1";
    return id;
}

// Brings a guest's name and a disc name to one form: "system.cnf" and "SYSTEM.CNF;1" both give
// "SYSTEM.CNF". Only a semicolon followed by nothing but digits is cut; "A;" and "A;B" stay as
// they are.
std::string normalizeIsoName(std::string_view name) {
    std::string out(name);
    size_t semicolon = out.find(';');
    if (semicolon != std::string::npos && semicolon + 1 < out.size() &&
        std::all_of(out.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, out.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        out.resize(semicolon);
    }
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Empty pieces and "." are skipped, so doubled slashes do no harm and a bare device name gives an
// empty list, which means the root. ".." is refused, not resolved.
bool discPathComponents(std::string_view guestPath, std::vector<std::string>& components) {
    components.clear();
    IopDevicePath path = parseIopDevicePath(guestPath);
    if (path.kind != kDeviceCdrom) return false;
    const std::string& rest = path.rest;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        size_t end = slash == std::string::npos ? rest.size() : slash;
        std::string component = rest.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") return false;
        components.push_back(std::move(component));
    }
    return true;
}

void VirtualDiscImage::closeDiscFiles() {
    for (VirtualDiscEntry& entry : entries_) {
        if (entry.hostFile != 0) host_.closeFile(entry.hostFile);
        // Zero marks the file as not open, so a later read opens it again and a second call closes
        // nothing twice.
        entry.hostFile = 0;
    }
}

void VirtualDiscImage::reset() {
    // Must come before the entries are cleared, as they hold the host file handles.
    closeDiscFiles();
    entries_.clear();
    sectors_.clear();
    filesByExtent_.clear();
    volumeSectors_ = 0;
    built_ = false;
    buildOk_ = false;
}

bool VirtualDiscImage::buildVirtualDisc() {
    if (built_) return buildOk_;
    // Set before the work starts, so a failed build is not tried again on each read; reset clears
    // it.
    built_ = true;
    std::string rootText = host_.hostPath(kHostPathCdRoot);
    if (rootText.empty()) return false;
    fs::path root(rootText);
    std::error_code error;
    fs::file_status status = fs::symlink_status(root, error);
    // symlink_status does not follow links, so a root that is itself a link is refused.
    if (error || fs::is_symlink(status) || !fs::is_directory(status)) return false;
    VirtualDiscEntry rootEntry;
    rootEntry.hostPath = root;
    rootEntry.isDirectory = true;
    entries_.push_back(std::move(rootEntry));
    if (!scanFolder(0, 0)) {
        entries_.clear();
        return false;
    }
    sizeDirectories();
    if (!assignExtents()) {
        entries_.clear();
        return false;
    }
    writeDescriptors();
    // Directory records hold the extents and sizes of their children, so this has to wait until
    // assignExtents has placed every entry.
    for (const VirtualDiscEntry& entry : entries_) {
        if (entry.isDirectory) writeDirectory(entry);
    }
    buildOk_ = true;
    return true;
}

// Adds the folder's children to entries_ and descends into subfolders as it meets them. The folder
// is passed as an index, because growing entries_ may move its elements and break a reference.
bool VirtualDiscImage::scanFolder(uint64_t folder, int depth) {
    if (depth > kMaximumFolderDepth) return false;
    struct Listed {
        std::string identifier;
        std::string hostName;
        fs::path path;
        bool isDirectory;
        uint64_t size;
    };
    std::vector<Listed> listed;
    std::error_code error;
    fs::directory_iterator it(entries_[folder].hostPath, error);
    if (error) return true;  // a folder that cannot be listed holds nothing
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& path = it->path();
        std::error_code statusError;
        fs::file_status status = fs::symlink_status(path, statusError);
        // Links are left out, which keeps the scan from leaving the root folder or circling
        // through them.
        if (statusError || fs::is_symlink(status)) continue;
        bool directory = fs::is_directory(status);
        if (!directory && !fs::is_regular_file(status)) continue;
        uint64_t size = 0;
        if (!directory) {
            std::error_code sizeError;
            size = fs::file_size(path, sizeError);
            if (sizeError) continue;
        }
        std::string hostName = path.filename().string();
        listed.push_back({isoIdentifier(hostName, directory), hostName, path, directory, size});
    }
    // The host lists a folder in no fixed order; sorting gives the same disc layout for the same
    // files. The host name settles ties such as "a.txt" and "A.TXT", which share an identifier.
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        return std::tie(a.identifier, a.hostName) < std::tie(b.identifier, b.hostName);
    });
    for (Listed& item : listed) {
        VirtualDiscEntry entry;
        entry.hostPath = std::move(item.path);
        entry.isoName = std::move(item.identifier);
        entry.parent = folder;
        entry.isDirectory = item.isDirectory;
        // The record's length field has 32 bits, so a file of 4 GiB or more is shown with the
        // largest length it can hold.
        entry.size = item.size >= 0x100000000ull ? 0xFFFFFFFFu : static_cast<uint32_t>(item.size);
        uint64_t index = entries_.size();
        entries_.push_back(std::move(entry));
        entries_[folder].children.push_back(index);
        if (item.isDirectory && !scanFolder(index, depth + 1)) return false;
    }
    return true;
}

// Needs the names alone, so it can run before sectors are given out. It must place records just as
// writeDirectory does, or that method would write past its buffer.
void VirtualDiscImage::sizeDirectories() {
    for (VirtualDiscEntry& entry : entries_) {
        if (!entry.isDirectory) continue;
        uint64_t offset = 0;
        auto add = [&offset](size_t nameLength) {
            size_t length = recordLength(nameLength);
            offset = placeRecord(offset, length) + length;
        };
        // These two one-byte names stand for the folder itself and its parent, so an empty folder
        // takes 68 bytes, one sector.
        add(1);
        add(1);
        for (uint64_t child : entry.children) add(entries_[child].isoName.size());
        uint32_t sectors = sectorsFor(offset);
        entry.sectorCount = std::max<uint32_t>(sectors, 1);
        entry.size = entry.sectorCount * kDiscSectorSize;
    }
}

// Places the directories one after another and then the files, so one pass gives each entry its
// start. It fails once the sector numbers no longer fit in 32 bits.
bool VirtualDiscImage::assignExtents() {
    uint64_t next = kVirtualDiscFirstDirectorySector;
    for (VirtualDiscEntry& entry : entries_) {
        if (!entry.isDirectory) continue;
        entry.extent = static_cast<uint32_t>(next);
        next += entry.sectorCount;
        if (next > kSectorLimit) return false;
    }
    for (uint64_t i = 0; i < entries_.size(); ++i) {
        VirtualDiscEntry& entry = entries_[i];
        if (entry.isDirectory) continue;
        entry.sectorCount = sectorsFor(entry.size);
        entry.extent = static_cast<uint32_t>(next);
        next += entry.sectorCount;
        if (next > kSectorLimit) return false;
        // An empty file has no sectors and shares its start with the file after it, so it is kept
        // out of the list that readVirtualSector searches.
        if (entry.sectorCount > 0) filesByExtent_.push_back(i);
    }
    volumeSectors_ = static_cast<uint32_t>(std::max<uint64_t>(next, kVirtualDiscMinimumSectors));
    return true;
}

void VirtualDiscImage::writeDescriptors() {
    std::vector<uint8_t> primary(kDiscSectorSize, 0);
    primary[0] = 1;
    std::memcpy(&primary[1], "CD001", 5);
    primary[6] = 1;
    putPadded(&primary[8], "KILN", 32);
    putPadded(&primary[40], "KILN VIRTUAL DISC", 32);
    putBothEndian32(&primary[80], volumeSectors_);
    putBothEndian16(&primary[120], 1);
    putBothEndian16(&primary[124], 1);
    putBothEndian16(&primary[128], kDiscSectorSize);
    const VirtualDiscEntry& root = entries_[0];
    // The length is given explicitly because the root's name is a single zero byte; from a plain
    // literal the name would come out empty.
    putRecord(&primary[156], root.extent, root.size, true, std::string_view("\0", 1));
    primary[881] = 1;
    sectors_[16] = std::move(primary);

    // Closes the descriptor list that began at sector 16, so a reader knows where to stop.
    std::vector<uint8_t> terminator(kDiscSectorSize, 0);
    terminator[0] = 255;
    std::memcpy(&terminator[1], "CD001", 5);
    terminator[6] = 1;
    sectors_[17] = std::move(terminator);
}

void VirtualDiscImage::writeDirectory(const VirtualDiscEntry& directory) {
    std::vector<uint8_t> data(uint64_t{directory.sectorCount} * kDiscSectorSize, 0);
    const VirtualDiscEntry& parent = entries_[directory.parent];
    uint64_t offset = 0;
    // Moves to the next sector when a record would not fit; the skipped bytes stay zero from the
    // buffer's creation.
    auto put = [&](uint32_t extent, uint32_t length, bool isDirectory, std::string_view name) {
        offset = placeRecord(offset, recordLength(name.size()));
        offset += putRecord(&data[offset], extent, length, isDirectory, name);
    };
    put(directory.extent, directory.size, true, std::string_view("\0", 1));
    put(parent.extent, parent.size, true, std::string_view("\1", 1));
    for (uint64_t child : directory.children) {
        const VirtualDiscEntry& entry = entries_[child];
        put(entry.extent, entry.size, entry.isDirectory, entry.isoName);
    }
    for (uint32_t i = 0; i < directory.sectorCount; ++i) {
        auto first = data.begin() + static_cast<std::ptrdiff_t>(i) * kDiscSectorSize;
        sectors_[directory.extent + i] = std::vector<uint8_t>(first, first + kDiscSectorSize);
    }
}

// The pointer leads into entries_ and is valid until reset. Null means no disc, a path that is not
// on it, or a name not found; a file in the middle of a path has no children and so ends the
// search too.
const VirtualDiscEntry* VirtualDiscImage::findDiscEntry(std::string_view guestPath) {
    if (!buildVirtualDisc()) return nullptr;
    std::vector<std::string> components;
    if (!discPathComponents(guestPath, components)) return nullptr;
    uint64_t current = 0;
    for (const std::string& component : components) {
        std::string wanted = normalizeIsoName(component);
        const VirtualDiscEntry& directory = entries_[current];
        auto found = std::find_if(directory.children.begin(), directory.children.end(), [&](uint64_t child) {
            return normalizeIsoName(entries_[child].isoName) == wanted;
        });
        if (found == directory.children.end()) return nullptr;
        current = *found;
    }
    return &entries_[current];
}

// The destination needs room for a whole sector. Gaps inside the volume read as zeros with
// success; sectors past its end answer false.
bool VirtualDiscImage::readVirtualSector(uint32_t sector, uint8_t* destination) {
    if (!buildVirtualDisc()) return false;
    auto held = sectors_.find(sector);
    if (held != sectors_.end()) {
        std::memcpy(destination, held->second.data(), kDiscSectorSize);
        return true;
    }
    // Cleared first, so the rest of a file's last sector is zero when the file ends inside it.
    std::memset(destination, 0, kDiscSectorSize);
    // Files lie in entry order, so their extents grow along filesByExtent_.
    auto after = std::upper_bound(filesByExtent_.begin(), filesByExtent_.end(), sector,
                                  [this](uint32_t s, uint64_t index) { return s < entries_[index].extent; });
    if (after == filesByExtent_.begin()) return sector < volumeSectors_;
    VirtualDiscEntry& file = entries_[*std::prev(after)];
    if (sector >= uint64_t{file.extent} + file.sectorCount) return sector < volumeSectors_;
    // Opened on the first read and then left open for the following ones, until closeDiscFiles
    // runs.
    if (file.hostFile == 0) {
        file.hostFile = host_.openFile(file.hostPath.string());
        if (file.hostFile == 0) return false;
    }
    uint64_t offset = uint64_t{sector - file.extent} * kDiscSectorSize;
    // A 5000-byte file at extent 300, read at sector 302, gives offset 4096 and a length of 904.
    size_t length = static_cast<size_t>(std::min<uint64_t>(file.size - offset, kDiscSectorSize));
    size_t read = 0;
    // A short read counts as a failure, for instance when the host file has shrunk since the disc
    // was built.
    return host_.readFile(file.hostFile, offset, destination, length, &read) && read == length;
}

}  // namespace kiln::iop::detail
