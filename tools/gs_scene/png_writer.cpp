/*
 * Encodes pixels as PNG through stb_image_write, whose implementation is compiled here, and
 * refuses a buffer too short for the given size.
 */
#include "png_writer.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

bool writePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  if (rgba.size() < size_t(width) * height * 4) return false;
  return stbi_write_png(path.c_str(), int(width), int(height), 4, rgba.data(), int(width * 4)) != 0;
}
