/*
 * Parses, writes and serves the player's settings. Text from the file goes line by line through
 * applyLine(), which brings each number into its range before storing it in the record.
 * PortSettingsStore loads that record at the first settings() call, and its getters weigh it
 * against environment variables, each looked up once and then kept. The free functions at the end
 * forward to the one default store.
 */
#include "port_settings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "program_folder.h"
#include "replace_file.h"

namespace {

// A fixed set, so the result does not depend on the locale, and a negative char is harmless here,
// unlike with isspace.
bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t clampTo(int32_t value, int32_t low, int32_t high) { return std::clamp(value, low, high); }

std::string_view trimTrailingBlanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void applyLine(PortSettings& r, std::string_view line) {
  // Section headings are skipped like comments, so a key is accepted under any heading.
  if (line.empty() || line.front() == ';' || line.front() == '[') return;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  // Leading blanks stay part of the key, so an indented key is not one of ours.
  const std::string_view key = trimTrailingBlanks(line.substr(0, equals));
  // Text without a number reads as 0 and is then clamped like any other value: "look_speed=" ends
  // up as 10 and "internal_resolution=abc" as 1.
  const int32_t v = leadingInteger(line.substr(equals + 1));
  const int32_t flag = v != 0 ? 1 : 0;
  // Keys are case-sensitive, unknown ones are ignored, and the last of several equal keys wins.
  // For pace the file may only ask for 30; any other number becomes 0.
  if (key == "internal_resolution") r.internal_resolution = clampTo(v, 1, 6);
  else if (key == "aspect") r.aspect = clampTo(v, 0, 2);
  else if (key == "filter") r.filter = clampTo(v, 0, 2);
  else if (key == "fxaa") r.fxaa = flag;
  else if (key == "sharpen") r.sharpen = clampTo(v, 0, 3);
  else if (key == "window_size") r.window_size = clampTo(v, 0, 6);
  else if (key == "fullscreen") r.fullscreen = flag;
  else if (key == "show_fps") r.show_fps = flag;
  else if (key == "widescreen") r.widescreen = flag;
  else if (key == "draw_distance") r.draw_distance = flag;
  else if (key == "look_speed") r.look_speed = clampTo(v, 10, 200);
  else if (key == "pace") r.pace = v == 30 ? 30 : 0;
}

// A variable that is set decides alone, even when empty: "1" and "1x" switch on, while "", "0" and
// "true" switch off.
bool switchOn(const std::optional<std::string>& value, int32_t fromRecord) {
  if (!value) return fromRecord != 0;
  return !value->empty() && value->front() == '1';
}

}  // namespace

int32_t leadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  bool negative = false;
  // At most one sign is taken, so "-+5" stops at the plus and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t magnitude = 0;
  // One above INT32_MAX, so that -2147483648 can still be reached. Capping after every digit keeps
  // the 64-bit product from overflowing however long the number is: "99999999999" yields
  // 2147483647.
  constexpr int64_t kLimit = int64_t(INT32_MAX) + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'), kLimit);
  }
  const int64_t value = negative ? -magnitude : magnitude;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void applySettingsText(PortSettings& record, std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its newline. With CRLF endings the '\r' stays on the line, where it
    // merely ends the number.
    if (end == std::string_view::npos) end = text.size();
    applyLine(record, text.substr(start, end - start));
    start = end + 1;
  }
}

// The text is built from the record alone, so a save drops any comments or unknown keys the player
// added by hand. Keys must match those in applyLine(), or a saved value would not be read back.
std::string settingsFileText(const PortSettings& r) {
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  auto value = [&out](std::string_view key, int32_t v) {
    out += key;
    out += '=';
    out += std::to_string(v);
    out += '\n';
  };
  line("; Brookmead: Quiet Acres SE (PC) - settings, also changed from the window menu");
  line("[video]");
  line("; internal resolution: 1-6 x 640x448 (takes effect at the next start)");
  value("internal_resolution", r.internal_resolution);
  line("; aspect: 0 4:3, 1 stretch to the window, 2 square pixels");
  value("aspect", r.aspect);
  line("; filter: 0 nearest, 1 bilinear, 2 sharp bilinear");
  value("filter", r.filter);
  value("fxaa", r.fxaa);
  line("; sharpen (AMD CAS): 0 off, 1 low, 2 medium, 3 high");
  value("sharpen", r.sharpen);
  line("; widescreen: 1 = hor+ 16:9 (wider 3D view; 2D is stretched)");
  value("widescreen", r.widescreen);
  line("; draw_distance: 1 = full (grass and objects never vanish early), 0 = original PS2 limit");
  value("draw_distance", r.draw_distance);
  line("[window]");
  line("; window_size: n x 480 lines, 4:3 or 16:9 wide (0 = keep)");
  value("window_size", r.window_size);
  value("fullscreen", r.fullscreen);
  value("show_fps", r.show_fps);
  line("[controls]");
  line("; look_speed: R1 look-around turn speed in percent of the original game (10-200)");
  value("look_speed", r.look_speed);
  return out;
}

void loadSettingsFile(PortSettings& record, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  // A settings file is a few hundred bytes; anything past the first megabyte
  // is not ours and is not read.
  constexpr size_t kMaxBytes = 1u << 20;
  std::string text(kMaxBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reading a file shorter than the buffer sets the stream's fail state, so the length comes from
  // gcount() and not from the stream's status.
  text.resize(static_cast<size_t>(in.gcount()));
  applySettingsText(record, text);
}

bool saveSettingsFile(const PortSettings& record, const std::filesystem::path& path) {
  return replaceFileContents(path, settingsFileText(record));
}

PortSettingsStore& PortSettingsStore::instance() {
  // Never destroyed: the game thread may read settings while the process ends.
  static PortSettingsStore* store = new PortSettingsStore(settingsPath());
  return *store;
}

std::optional<std::string> PortSettingsStore::processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

PortSettingsStore::PortSettingsStore(std::filesystem::path file, EnvironmentLookup environment)
    : file_(std::move(file)), environment_(std::move(environment)) {}

PortSettings& PortSettingsStore::settings() {
  // Threads arriving during the first load wait until it has finished, so none sees a half-read
  // record.
  std::call_once(loaded_, [this] { load(); });
  return record_;
}

// Fields absent from the file keep their present values, not their defaults. A direct call does
// not count as the first load of settings().
void PortSettingsStore::load() { loadSettingsFile(record_, file_); }

// Going through settings() makes sure the file has been read first; otherwise an early save would
// overwrite it with the defaults.
bool PortSettingsStore::save() { return saveSettingsFile(settings(), file_); }

const std::optional<std::string>& PortSettingsStore::variable(CachedVariable& cached, const char* name) {
  // A store built with an empty lookup function behaves as if no variable were set.
  std::call_once(cached.once, [&] { cached.value = environment_ ? environment_(name) : std::nullopt; });
  return cached.value;
}

int32_t PortSettingsStore::internalScale() {
  // The scale is fixed for the run, so a later change of internal_resolution shows only at the
  // next start. The nested settings() call uses a different once_flag, so it cannot wait on
  // itself.
  std::call_once(scaleSettled_, [this] {
    const std::optional<std::string> forced = environment_ ? environment_("BMQAC_SCALE") : std::nullopt;
    const int32_t wanted = forced ? leadingInteger(*forced) : settings().internal_resolution.get();
    scale_ = std::clamp(wanted, 1, 6);
  });
  return scale_;
}

bool PortSettingsStore::widescreenEnabled() {
  // Only the variable is cached; the record is read on each call, so a menu change is seen at once
  // when the variable is unset.
  return switchOn(variable(widescreenVariable_, "BMQAC_WIDESCREEN"), settings().widescreen);
}

bool PortSettingsStore::drawDistanceEnabled() {
  return switchOn(variable(drawDistanceVariable_, "BMQAC_DRAWDIST"), settings().draw_distance);
}

int32_t PortSettingsStore::lookSpeedPercent() {
  const std::optional<std::string>& forced = variable(lookSpeedVariable_, "BMQAC_LOOKSPEED");
  const int32_t wanted = forced ? leadingInteger(*forced) : settings().look_speed.get();
  // Clamped again because neither the variable nor a menu write passes through applyLine():
  // BMQAC_LOOKSPEED=500 gives 200.
  return std::clamp(wanted, 10, 200);
}

int32_t PortSettingsStore::paceSetting() {
  const std::optional<std::string>& forced = variable(paceVariable_, "BMQAC_PACE");
  // The record's value is passed on as it is, so a 60 set by the menu gets through although the
  // file reader would turn it into 0.
  if (!forced) return settings().pace;
  const int32_t wanted = leadingInteger(*forced);
  return wanted == 30 || wanted == 60 ? wanted : 0;
}

PortSettings& settings() { return PortSettingsStore::instance().settings(); }

std::filesystem::path settingsPath() {
  std::filesystem::path folder = exeDirectory();
  if (folder.empty()) {
    std::error_code error;
    // The error_code form does not throw; if it fails too, the folder stays empty and the result
    // is the bare file name, relative to the working directory.
    folder = std::filesystem::current_path(error);
  }
  return folder / kSettingsFileName;
}

void loadSettings() { PortSettingsStore::instance().load(); }
bool saveSettings() { return PortSettingsStore::instance().save(); }
int32_t internalScale() { return PortSettingsStore::instance().internalScale(); }
bool widescreenEnabled() { return PortSettingsStore::instance().widescreenEnabled(); }
bool drawDistanceEnabled() { return PortSettingsStore::instance().drawDistanceEnabled(); }
int32_t lookSpeedPercent() { return PortSettingsStore::instance().lookSpeedPercent(); }
int32_t paceSetting() { return PortSettingsStore::instance().paceSetting(); }
