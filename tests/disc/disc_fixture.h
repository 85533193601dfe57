// Shared pieces of the disc tests: the fixture image and tree built at build
// time, scratch folders, runtime paths, and a runtime to call handlers on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ps2_runtime.h"

namespace disc_test {

inline const std::filesystem::path kImage = DISC_IMAGE;
inline const std::filesystem::path kTree = DISC_TREE;
inline const std::filesystem::path kAfsInputs = DISC_AFS_INPUTS;

std::vector<uint8_t> readHostFile(const std::filesystem::path& path);
void writeHostFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh folder, removed with everything in it at the end of the scope.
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

// Points the runtime paths at a disc image (or none) and a CD root.
void setDiscPaths(const std::filesystem::path& image, const std::filesystem::path& cdRoot);

// A runtime with guest memory and a context whose argument registers the
// test sets before calling a handler.
class HandlerHarness {
 public:
  HandlerHarness();
  uint8_t* rdram() { return runtime.memory().rdram(); }
  // a0.. in order; the registers after the last one given keep their value.
  void setArgs(std::initializer_list<uint32_t> args);
  void call(RecompiledFunction handler) { handler(rdram(), &ctx, &runtime); }
  int64_t v0() const;
  uint64_t v0High() const;
  // Writes a NUL-terminated string into RDRAM.
  void putString(uint32_t address, const std::string& text);

  PS2Runtime runtime;
  R5900Context ctx;
};

}  // namespace disc_test
