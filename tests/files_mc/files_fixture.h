// A runtime with initialised memory, a context to call handlers with, and a
// temporary game folder that the runtime paths point into:
//   <tmp>/game/GAME.ELF (not a real file), <tmp>/game/mc0 and mc1 for the
//   cards, <tmp>/host for "host0:", <tmp>/cd for "cdrom0:".
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "guest_pointer.h"
#include "ps2_runtime.h"
#include "runtime_paths.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

inline void writeHostFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string readHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FilesTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kRdramEnd = 0x2000000;

  void SetUp() override {
    ASSERT_TRUE(runtime.memory().initialize(kRdramEnd));
    rdram = runtime.memory().rdram();
    game = tmp.path() / "game";
    host = tmp.path() / "host";
    cd = tmp.path() / "cd";
    fs::create_directories(game);
    fs::create_directories(host);
    fs::create_directories(cd);
    RuntimePaths paths;
    paths.elfPath = game / "GAME.ELF";
    paths.elfDirectory = game;
    paths.hostRoot = host;
    paths.cdRoot = cd;
    paths.mcRoot = game / "mc0";
    setRuntimePaths(paths);
  }

  void setArg(int n, uint64_t value) { ctx.gpr[4 + n] = _mm_set_epi64x(0, int64_t(value)); }
  uint64_t gprLow(int r) const { return uint64_t(_mm_extract_epi64(ctx.gpr[r], 0)); }
  uint64_t gprHigh(int r) const { return uint64_t(_mm_extract_epi64(ctx.gpr[r], 1)); }
  int64_t v0() const { return int64_t(gprLow(2)); }

  // Calls the handler with the arguments in a0, a1, ... and returns v0,
  // checking that the whole register was written (upper half zero).
  template <class... Args>
  int64_t call(RecompiledFunction handler, Args... args) {
    int n = 0;
    for (int r = 4; r < 12; ++r) ctx.gpr[r] = _mm_setzero_si128();
    (setArg(n++, uint64_t(args)), ...);
    ctx.gpr[2] = _mm_set_epi64x(int64_t(0xDEADBEEFDEADBEEFull), int64_t(0xDEADBEEFDEADBEEFull));
    handler(rdram, &ctx, &runtime);
    EXPECT_EQ(gprHigh(2), 0u) << "v0's upper half survived";
    return v0();
  }

  void putString(uint32_t address, std::string_view text) {
    std::memcpy(rdram + address, text.data(), text.size());
    rdram[address + text.size()] = 0;
  }
  void putBytes(uint32_t address, std::string_view bytes) { std::memcpy(rdram + address, bytes.data(), bytes.size()); }
  std::string bytesAt(uint32_t address, size_t n) const { return std::string(reinterpret_cast<char*>(rdram + address), n); }
  uint32_t wordAt(uint32_t address) const {
    uint32_t v;
    std::memcpy(&v, rdram + address, 4);
    return v;
  }

  kiln_test::ScratchDir tmp;
  fs::path game, host, cd;
  PS2Runtime runtime;
  R5900Context ctx;
  uint8_t* rdram = nullptr;
};
