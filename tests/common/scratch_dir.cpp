/*
 * Makes a uniquely named folder with mkdtemp, then on destruction gives the owner full rights back
 * before deleting it, through an error code so nothing throws.
 */
#include "scratch_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace kiln_test {

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "kiln-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

}  // namespace kiln_test
