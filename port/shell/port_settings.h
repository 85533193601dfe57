// The player's settings: twelve numbers kept in "Brookmead QAC.ini" beside
// the program, loaded once on first use and rewritten whole by the window menu
// after each change. Readers go through the getters, which let a developer's
// environment variable win over the file for the settings that have one.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kSettingsFileName = "Brookmead QAC.ini";

// One setting. The menu writes fields on the main thread while the game
// thread reads them without a lock, so each is a 32-bit word accessed as a
// relaxed atomic: a reader sees the old or the new value, never a mix.
class SettingValue {
 public:
  constexpr SettingValue(int32_t value) : value_(value) {}
  SettingValue(const SettingValue& other) : value_(other.get()) {}
  SettingValue& operator=(const SettingValue& other) {
    set(other.get());
    return *this;
  }
  SettingValue& operator=(int32_t value) {
    set(value);
    return *this;
  }
  operator int32_t() const { return get(); }
  int32_t get() const { return value_.load(std::memory_order_relaxed); }
  void set(int32_t value) { value_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> value_;
};

// Field names are the file's keys. The values are the defaults the record has
// before the file is read.
struct PortSettings {
  SettingValue internal_resolution{3};  // 1..6: N x 640x448
  SettingValue aspect{0};               // 0 4:3, 1 stretch, 2 square pixels
  SettingValue filter{1};               // 0 nearest, 1 bilinear, 2 sharp bilinear
  SettingValue fxaa{0};
  SettingValue sharpen{0};              // 0..3
  SettingValue window_size{2};          // N x 480 lines, 0 keeps the size
  SettingValue fullscreen{0};
  SettingValue show_fps{0};
  SettingValue widescreen{1};
  SettingValue draw_distance{1};
  SettingValue look_speed{50};          // 10..200 percent
  SettingValue pace{0};                 // 0, 30, or 60 (menu and environment only)
};

// The leading decimal integer of a text as the C library's atoi reads it
// (white space, a sign, digits up to the first other character; none gives
// 0), except that a number beyond the 32-bit range saturates instead of being
// undefined.
int32_t leadingInteger(std::string_view text);

// Applies the lines of a settings file to the record; fields the text does
// not name keep their values.
void applySettingsText(PortSettings& record, std::string_view text);
// The whole file as the writer writes it. The pacing value is left out.
std::string settingsFileText(const PortSettings& record);

// Reads a settings file into the record; a missing or unreadable file leaves
// the record as it is.
void loadSettingsFile(PortSettings& record, const std::filesystem::path& path);
// Writes the file through a temporary file and a rename; false when it could
// not be written (the record keeps its values either way).
bool saveSettingsFile(const PortSettings& record, const std::filesystem::path& path);

// The record of a run together with its file and the environment values its
// getters consult. The process has one default instance; tests make their own.
class PortSettingsStore {
 public:
  using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

  // The settings file beside the executable, the process's environment.
  static PortSettingsStore& instance();
  static std::optional<std::string> processEnvironment(const char* name);

  explicit PortSettingsStore(std::filesystem::path file,
                             EnvironmentLookup environment = processEnvironment);
  PortSettingsStore(const PortSettingsStore&) = delete;
  PortSettingsStore& operator=(const PortSettingsStore&) = delete;

  // The record; the first call, from any thread, loads the file.
  PortSettings& settings();
  const std::filesystem::path& path() const { return file_; }
  // Reads the file into the record again.
  void load();
  bool save();

  // Settled at the first call: BMQAC_SCALE or internal_resolution, 1..6.
  int32_t internalScale();
  // BMQAC_WIDESCREEN / BMQAC_DRAWDIST when set ("1..." is on, anything else
  // off), else the record.
  bool widescreenEnabled();
  bool drawDistanceEnabled();
  // BMQAC_LOOKSPEED when set, else look_speed; 10..200 on every call.
  int32_t lookSpeedPercent();
  // BMQAC_PACE when set (30 or 60, anything else 0), else pace.
  int32_t paceSetting();

 private:
  // Looked up at the getter's first call and kept for the rest of the run.
  struct CachedVariable {
    std::once_flag once;
    std::optional<std::string> value;
  };
  const std::optional<std::string>& variable(CachedVariable& cached, const char* name);

  std::filesystem::path file_;
  EnvironmentLookup environment_;
  PortSettings record_;
  std::once_flag loaded_;
  std::once_flag scaleSettled_;
  int32_t scale_ = 1;
  CachedVariable widescreenVariable_;
  CachedVariable drawDistanceVariable_;
  CachedVariable lookSpeedVariable_;
  CachedVariable paceVariable_;
};

// The default instance's operations under the names the other units use.
PortSettings& settings();
std::filesystem::path settingsPath();
void loadSettings();
bool saveSettings();
int32_t internalScale();
bool widescreenEnabled();
bool drawDistanceEnabled();
int32_t lookSpeedPercent();
int32_t paceSetting();
