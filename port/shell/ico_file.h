// Icon files: 32-bit bitmap images with their transparency masks, gathered
// in an icon directory. Written for the program's icon, and read back for
// the window icon and the desktop entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/image.h"

struct IcoImage {
  int size = 0;  // width and height in pixels
  std::vector<uint8_t> bytes;
};

// One image: the bitmap header, the pixels bottom row first as blue, green,
// red, alpha, then the mask (a set bit where alpha is 0). Empty for an image
// that is not `size` x `size` RGBA.
std::vector<uint8_t> makeIcoImage(const kiln::platform::Image& image, int size);

// The whole file: header, one directory entry per image, the images in order.
std::vector<uint8_t> icoFileBytes(const std::vector<IcoImage>& images);
// Writes it through a temporary file and a rename.
bool writeIcoFile(const std::filesystem::path& path, const std::vector<IcoImage>& images);

// An icon file's directory entry as read.
struct IcoEntry {
  uint8_t directory[8] = {};  // width, height, colours, reserved, planes, bits
  uint32_t bytes = 0;
  uint32_t offset = 0;
  int width() const { return directory[0] == 0 ? 256 : directory[0]; }
};

// The directory of an icon file; false when the file is too short, is not an
// icon file, or names an image that reaches beyond its end.
bool readIcoDirectory(const std::vector<uint8_t>& file, std::vector<IcoEntry>& entries);

// The picture of one entry as RGBA: 32-bit bitmaps and PNG images; empty for
// anything else.
kiln::platform::Image decodeIcoImage(const std::vector<uint8_t>& file, const IcoEntry& entry);
