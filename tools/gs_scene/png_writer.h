#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes RGBA8 pixels (rows of width x 4 bytes) as a PNG; false on failure.
bool writePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
