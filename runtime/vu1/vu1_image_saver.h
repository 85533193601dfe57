#pragma once
// Saving VU1 code images that no native program matches, for vu1gen: each
// image once per process, as "<folder>/<16 hex digits of its FNV-1a 64
// hash>.bin", never over a file that exists. The folder is VU1C_IMAGES
// (read at every save) or "../vu1images"; a folder that does not exist makes
// the save fail without a message. The file is written under a temporary
// name and renamed, so a crash never leaves a partial image behind that a
// later run would take for a saved one.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

// The standard FNV-1a 64-bit hash (offset basis 0xcbf29ce484222325, prime
// 0x100000001b3, each byte XORed in before the multiply).
uint64_t vu1ImageHash(const uint8_t* image, uint32_t length);

// "%016llx.bin" of the hash.
std::string vu1ImageFileName(uint64_t hash);

class Vu1ImageSaver {
 public:
  static Vu1ImageSaver& instance();

  // True when this call wrote the file.
  bool save(const uint8_t* image, uint32_t length, const std::string& folder);

 private:
  std::mutex mutex_;
  std::unordered_set<uint64_t> handled_;
};

// Saves through the process's saver into vu1ImageFolder().
bool vu1SaveNewImage(const uint8_t* image, uint32_t length);
