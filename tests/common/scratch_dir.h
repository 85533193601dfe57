// A fresh folder under the system's temporary folder for one test.
#pragma once

#include <filesystem>
#include <string>

namespace kiln_test {

// Removed with everything in it at the end of the scope, even when a test
// took the owner's rights away from it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

}  // namespace kiln_test
