// Shared pieces of the disc tests: the fixture image and tree built at build
// time, scratch folders, runtime paths, and a runtime to call handlers on.
#pragma once

#include <filesystem>

#include "handler_harness.h"
#include "host_files.h"
#include "scratch_dir.h"

namespace disc_test {

inline const std::filesystem::path kImage = DISC_IMAGE;
inline const std::filesystem::path kTree = DISC_TREE;
inline const std::filesystem::path kAfsInputs = DISC_AFS_INPUTS;

using kiln_test::HandlerHarness;
using kiln_test::readHostFile;
using kiln_test::ScratchDir;
using kiln_test::writeHostFile;

// Points the runtime paths at a disc image (or none) and a CD root, and
// starts the process's CD library afresh: no case sees the files, counts or
// errors another one left.
void setDiscPaths(const std::filesystem::path& image, const std::filesystem::path& cdRoot);

}  // namespace disc_test
