// Files the player keeps (settings, the game folder, icons) are never left
// half written: the bytes go to a temporary file beside the target, which is
// renamed over the target only once it is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

// The temporary name used beside `target` while it is being written.
std::filesystem::path temporaryPathFor(const std::filesystem::path& target);

// Writes the bytes and renames them into place. False (and no temporary file
// left behind) when any step fails; the target then keeps its old content.
bool replaceFileContents(const std::filesystem::path& target, const void* bytes, size_t count);
inline bool replaceFileContents(const std::filesystem::path& target, const std::vector<uint8_t>& bytes) {
  return replaceFileContents(target, bytes.data(), bytes.size());
}
inline bool replaceFileContents(const std::filesystem::path& target, std::string_view text) {
  return replaceFileContents(target, text.data(), text.size());
}

// Copies a file the same way. The copy must come out exactly `expectedBytes`
// long (the size the caller knows the source to have) before it is renamed.
bool replaceFileWithCopy(const std::filesystem::path& target, const std::filesystem::path& source,
                         uint64_t expectedBytes);
