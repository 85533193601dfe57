/*
 * Replaces the process's runtime paths, the CD root doubling as the ELF directory, then resets the
 * shared CD state.
 */
#include "disc_fixture.h"

#include "cd_state.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace disc_test {

void setDiscPaths(const fs::path& image, const fs::path& cdRoot) {
  RuntimePaths p;
  p.elfDirectory = cdRoot;
  p.cdRoot = cdRoot;
  p.cdImage = image;
  setRuntimePaths(p);
  CdState::instance().reset();
}

}  // namespace disc_test
