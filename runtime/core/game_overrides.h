// Host functions that adjust the runtime for one particular guest executable,
// chosen by its file name, entry point and CRC-32 after it is loaded.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class PS2Runtime;

struct GameOverride {
  const char* name = nullptr;     // label in the log; null or empty: "unnamed"
  const char* elfName = nullptr;  // null or empty matches any file name
  uint32_t entry = 0;             // 0 matches any entry point
  uint32_t crc = 0;               // 0 matches any file
  void (*apply)(PS2Runtime& runtime) = nullptr;
};

// The registered overrides, in registration order. The process has one
// default instance, which this system leaves empty; tests make their own.
class GameOverrideRegistry {
 public:
  static GameOverrideRegistry& instance();
  std::mutex& mutex() { return mutex_; }
  std::vector<GameOverride>& entries() { return entries_; }  // hold mutex()

 private:
  std::mutex mutex_;
  std::vector<GameOverride> entries_;
};

std::vector<GameOverride>& gameOverrideRegistry();

// The file-name component of a path ('/' and '\' both separate); the whole
// input when that component is empty.
std::string pathFileName(const std::string& path);

// Runs every matching override in registry order, logging each.
void applyGameOverrides(PS2Runtime& runtime, const std::string& elfPath, uint32_t entry, uint32_t crc,
                        bool crcValid, GameOverrideRegistry& registry);
void applyGameOverrides(PS2Runtime& runtime, const std::string& elfPath, uint32_t entry, uint32_t crc,
                        bool crcValid);
