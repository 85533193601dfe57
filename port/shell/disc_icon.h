// The program's icon made from the disc: the save icon "ICON01.ICO" found in
// the archive "DATA0000.AFS", drawn at six sizes and written as an icon file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "ico_file.h"

class ImporterDisc;

inline constexpr const char* kIconArchiveName = "DATA0000.AFS";
inline constexpr const char* kSaveIconName = "ICON01.ICO";
// Sizes of the icon file's images, in the order they are stored.
inline constexpr int kIconSizes[] = {256, 64, 48, 32, 24, 16};

// Reads `count` bytes at an offset of the disc image; false on a short read.
using DiscByteReader = std::function<bool(uint64_t offset, void* dst, uint64_t count)>;

// The file of that name (upper-cased comparison) in the AFS archive that
// occupies archiveBytes bytes from archiveOffset. Every table the archive
// holds is checked against the archive's size before it is read.
bool readAfsFileByName(const DiscByteReader& read, uint64_t archiveOffset, uint64_t archiveBytes,
                       std::string_view name, std::vector<uint8_t>& out);

enum class IconMaking {
  kMade,
  kNotASaveIcon,
  // The model would visit more pixels than the drawing's budget (save_icon.h)
  // at one of the sizes: icons the format accepts can be refused this way.
  kOverBudget,
};

// The six images of the icon made from a save icon file. Every size is
// checked against the pixel budget before any is drawn; over it, the size
// that failed and its figures come back in the two optional outputs.
IconMaking iconImagesFromSaveIcon(const std::vector<uint8_t>& saveIcon, std::vector<IcoImage>& images,
                                  int* refusedSize = nullptr, uint64_t* refusedPixels = nullptr);

// Finds, parses, renders and writes the icon; true when the file is written.
// An icon over the pixel budget is refused with one line in the import log
// naming the budget. The archive is read only as far as the image holds it.
bool makeIconFromDisc(ImporterDisc& disc, const std::filesystem::path& icoPath);
