// Loose host files standing in for the disc: a guest CD path is tried directly
// under the CD root, then case-insensitively, then through an index of every
// file under the root; each file found gets a range of pseudo sector numbers.
// The caller holds the state's mutex.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "cd_state.h"

// The CD root of the runtime paths, else the executable's folder, else the
// current folder, else ".".
std::filesystem::path cdHostRoot();

// Builds the leaf and loose indexes for a root, once per root. Entries that
// cannot be read are skipped with a message; a failing walk keeps what it met.
void buildLooseFileIndex(CdState& state, const std::filesystem::path& root);

// Walks the relative path under the root, matching each component without
// regard to letter case. True with a regular file.
bool resolveCaseInsensitive(const std::filesystem::path& root, std::string_view relative,
                            std::filesystem::path& out);

// Finds or registers the host file for a guest CD path and sets lastError.
// Paths that would leave the CD root, and host file-system errors, are
// reported and answered as not found.
bool cdResolveLooseFile(CdState& state, std::string_view guestPath, CdRegisteredFile& out);
