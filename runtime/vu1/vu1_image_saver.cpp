/*
 * Writes a code image to a file named by its hash, at most one attempt per hash in a process. The
 * bytes go to a temporary file that is renamed once complete.
 */
#include "vu1_image_saver.h"

#include <unistd.h>

#include <cstdio>

#include "vu1_native_switches.h"

uint64_t vu1ImageHash(const uint8_t* image, uint32_t length) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t i = 0; i < length; ++i) {
    h ^= image[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string vu1ImageFileName(uint64_t hash) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.bin", static_cast<unsigned long long>(hash));
  return name;
}

Vu1ImageSaver& Vu1ImageSaver::instance() {
  static Vu1ImageSaver saver;
  return saver;
}

bool Vu1ImageSaver::save(const uint8_t* image, uint32_t length, const std::string& folder) {
  const uint64_t hash = vu1ImageHash(image, length);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The hash is marked before any file work, so a failed save is not tried again in this
    // process. The lock covers the set alone, not the slow writing.
    if (!handled_.insert(hash).second) return false;
  }
  const std::string path = folder + "/" + vu1ImageFileName(hash);
  if (FILE* existing = std::fopen(path.c_str(), "rb")) {
    std::fclose(existing);
    return false;
  }
  // The process id keeps two processes saving the same image from sharing a temporary file.
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  FILE* out = std::fopen(temp.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(image, 1, length, out) == length;
  // Buffered bytes may reach the disk only here, so a full disk can show up as a failed close.
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  std::fprintf(stderr,
               "[vu1c] new VU1 code saved: %s (vu1gen makes its native program when the build is given the "
               "folder: -DBMQAC_VU1_IMAGES=...)\n",
               path.c_str());
  return true;
}

bool vu1SaveNewImage(const uint8_t* image, uint32_t length) {
  return Vu1ImageSaver::instance().save(image, length, vu1ImageFolder());
}
