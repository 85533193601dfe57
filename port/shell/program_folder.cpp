/*
 * Finds the running executable's folder through the kernel's self link, without throwing on
 * failure.
 */
#include "program_folder.h"

#include <system_error>

std::filesystem::path exeDirectory() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return {};
  return self.parent_path();
}
