// Whole host files in and out, for tests that build or check fixture files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kiln_test {

// Throws std::runtime_error when the file cannot be read.
std::vector<uint8_t> readHostFile(const std::filesystem::path& path);
// Creates the parent folders; throws std::runtime_error when the write fails.
void writeHostFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace kiln_test
