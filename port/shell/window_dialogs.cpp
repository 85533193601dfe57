/*
 * Asks questions in a small ImGui window and falls back to the terminal when the window or its
 * drawing cannot start. Every question calls ensureWindow first, then gives runDialog a body that
 * is drawn once per frame until it returns something other than None. The window is kept from one
 * question to the next until close(). The folder, filter and typed path also persist between file
 * requests, while the control rectangles are rebuilt each frame.
 */
#include "window_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

#include "first_run.h"
#include "platform/imgui_backend.h"
#include "platform/window.h"

namespace fs = std::filesystem;
namespace kp = kiln::platform;

namespace {

constexpr int kWindowWidth = 720, kWindowHeight = 440;
constexpr int kKeyEnter = 257, kKeyKeypadEnter = 335, kKeyEscape = 256;
constexpr kp::Rgba8 kBackground{30, 30, 34, 255};
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// Folds ASCII letters only; other bytes, such as those of UTF-8 names, pass through unchanged.
std::string lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

bool keyPressed(const kp::InputState& input, int key) { return input.keyPressed(key); }

}  // namespace

// A star counts only at the front: "*.iso" compares the tail ".iso", so "GAME.ISO" matches. A
// pattern without a leading star must equal the whole name, ignoring ASCII case.
bool fileMatchesPattern(const std::string& name, const std::string& pattern) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (pattern.size() < 2 || pattern[0] != '*') return lowercase(name) == lowercase(pattern);
  const std::string tail = lowercase(pattern.substr(1));
  const std::string lower = lowercase(name);
  return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
}

WindowDialogs::WindowDialogs() : WindowDialogs(Options{}) {}

WindowDialogs::WindowDialogs(Options options) : options_(std::move(options)) {
  std::error_code error;
  // With the error_code overload a failed lookup gives an empty path instead of an exception.
  folder_ = options_.startFolder.empty() ? fs::current_path(error) : options_.startFolder;
}

WindowDialogs::~WindowDialogs() { close(); }

void WindowDialogs::close() {
  // The drawing backend was built on the window, so it goes first. Calling close() again does
  // nothing more.
  ui_.reset();
  if (window_) window_->close();
  window_.reset();
}

bool WindowDialogs::windowOpen() const { return window_ && window_->isOpen(); }

// Built at first need and then kept, so later questions go through the same object and streams.
FirstRunDialogs& WindowDialogs::terminal() {
  if (!terminal_) {
    terminal_ = std::make_unique<TerminalDialogs>(options_.terminalIn ? *options_.terminalIn : std::cin,
                                                  options_.terminalOut ? *options_.terminalOut : std::cout);
  }
  return *terminal_;
}

// Makes sure there is a window to draw in. A failure sets noDisplay_, so later questions go to the
// terminal without another attempt. Window and backend stay in locals until both have started,
// which leaves the members untouched on failure.
bool WindowDialogs::ensureWindow() {
  if (windowOpen()) return true;
  if (noDisplay_) return false;
  // The own hub is made once and used again if the window has to be reopened.
  if (!options_.inputHub && !ownHub_) ownHub_ = std::make_unique<kp::InputHub>();
  kp::WindowOptions w;
  w.width = kWindowWidth;
  w.height = kWindowHeight;
  w.title = kFirstRunTitle;
  w.hidden = options_.hidden;
  w.inputHub = options_.inputHub ? options_.inputHub : ownHub_.get();
  auto window = std::make_unique<kp::Window>();
  if (!window->open(w)) {
    noDisplay_ = true;
    std::fputs("[first run] no window for the first run's questions (no display?): asking on the terminal\n", stderr);
    return false;
  }
  window->setTargetFrameRate(60);
  auto ui = std::make_unique<kp::ImGuiBackend>(*window);
  if (!ui->setup({true, nullptr})) {
    noDisplay_ = true;
    std::fputs("[first run] the dialog's drawing does not start: asking on the terminal\n", stderr);
    return false;
  }
  window_ = std::move(window);
  ui_ = std::move(ui);
  return true;
}

// Must directly follow the control it names, because ImGui reports the last item drawn. Corners
// become position and size: (10, 20) to (100, 43) is stored as 10, 20, 90, 23.
void WindowDialogs::noteRect(const std::string& name) {
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  rects_[name] = {min.x, min.y, max.x - min.x, max.y - min.y};
}

// Answers from the latest frame drawn; a control that was not in it gives nullopt.
std::optional<kp::RectF> WindowDialogs::controlRect(std::string_view name) const {
  const auto found = rects_.find(name);
  if (found == rects_.end()) return std::nullopt;
  return found->second;
}

WindowDialogs::Answer WindowDialogs::runDialog(const std::function<Answer()>& body) {
  // Clears a close request left over from an earlier question, which would otherwise cancel this
  // one at once.
  window_->setCloseRequested(false);
  for (;;) {
    if (window_->closeRequested()) return Answer::Cancel;
    if (!window_->beginFrame()) return Answer::Cancel;
    window_->canvas().clear(kBackground);
    rects_.clear();
    ui_->frameBegin();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("##first run", nullptr, kPanelFlags);
    // The answer is held until the frame is finished, so that Begin and End, and frameBegin and
    // frameEnd, stay paired.
    const Answer answer = body();
    ImGui::End();
    ui_->frameEnd();
    window_->endFrame();
    // Runs after the finished frame, including the one that gave the answer, so controlRect
    // already describes what was drawn.
    if (observer_) observer_(*this);
    if (answer != Answer::None) return answer;
  }
}

WindowDialogs::Answer WindowDialogs::messageBody(const std::string& title, const std::string& text, bool withCancel) {
  const kp::InputState& input = window_->input().current();
  ImGui::TextUnformatted(title.c_str());
  ImGui::Separator();
  ImGui::Spacing();
  // A wrap position of 0 wraps at the window's content edge.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  Answer answer = Answer::None;
  if (ImGui::Button("OK", {90, 0})) answer = Answer::Ok;
  noteRect("OK");
  if (withCancel) {
    ImGui::SameLine();
    if (ImGui::Button("Cancel", {90, 0})) answer = Answer::Cancel;
    noteRect("Cancel");
  }
  // Keys count only when no button was clicked in this frame.
  if (answer == Answer::None && (keyPressed(input, kKeyEnter) || keyPressed(input, kKeyKeypadEnter))) {
    answer = Answer::Ok;
  }
  // Without a Cancel button, Escape dismisses the message as OK does.
  if (answer == Answer::None && keyPressed(input, kKeyEscape)) answer = withCancel ? Answer::Cancel : Answer::Ok;
  return answer;
}

bool WindowDialogs::askOkCancel(const std::string& title, const std::string& text) {
  if (!ensureWindow()) return terminal().askOkCancel(title, text);
  window_->setTitle(title);
  // Closing the window gives Cancel, and so false.
  return runDialog([&] { return messageBody(title, text, true); }) == Answer::Ok;
}

void WindowDialogs::showError(const std::string& title, const std::string& text) {
  if (!ensureWindow()) return terminal().showError(title, text);
  window_->setTitle(title);
  // The answer is dropped: OK, Escape and closing the window all just end the message.
  runDialog([&] { return messageBody(title, text, false); });
}

// Called every frame, but reads the folder only when the folder or pattern differs from the last
// listing. The key is stored before reading, so an unreadable folder shows as empty instead of
// being retried each frame.
void WindowDialogs::listFolder(const std::string& pattern) {
  const std::string key = folder_.string() + "|" + pattern;
  if (key == listedFor_) return;
  listedFor_ = key;
  entries_.clear();
  std::error_code error;
  for (fs::directory_iterator it(folder_, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kindError;
    const bool folder = it->is_directory(kindError);
    // Folders are listed whatever the pattern, so the player can still walk through them. An entry
    // whose kind cannot be read is left out.
    if (folder || (it->is_regular_file(kindError) && fileMatchesPattern(name, pattern))) {
      entries_.emplace_back(name, folder);
    }
  }
  std::sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    // Folders come first, then names without regard to ASCII case.
    return a.second != b.second ? a.second : lowercase(a.first) < lowercase(b.first);
  });
}

WindowDialogs::Answer WindowDialogs::fileBody(const OpenFileRequest& request, std::optional<fs::path>& chosen) {
  const kp::InputState& input = window_->input().current();
  const std::vector<std::pair<std::string, std::string>> fallback = {{"All files", "*.*"}};
  const auto& filters = request.filters.empty() ? fallback : request.filters;
  // The index survives from earlier requests, which may have had more filters: 2 becomes 0 when
  // there is just one.
  filterIndex_ = std::clamp(filterIndex_, 0, int(filters.size()) - 1);
  listFolder(filters[size_t(filterIndex_)].second);

  ImGui::TextUnformatted(request.title.c_str());
  ImGui::Separator();
  ImGui::Text("Folder: %s", folder_.string().c_str());
  // Leaves room for four rows of controls below the list, but never makes the list lower than 60
  // pixels.
  const float listHeight = ImGui::GetContentRegionAvail().y - 4 * ImGui::GetFrameHeightWithSpacing();
  // A folder change is only noted here and applied after the list is drawn, since the loop still
  // builds paths from folder_. The new listing appears in the next frame.
  fs::path enter;
  ImGui::BeginChild("##entries", {0, std::max(listHeight, 60.0f)}, true);
  // The root is its own parent, so it gets no "../" entry.
  if (folder_.has_parent_path() && folder_.parent_path() != folder_) {
    if (ImGui::Selectable("../")) enter = folder_.parent_path();
    noteRect("entry:..");
  }
  for (const auto& [name, isFolder] : entries_) {
    const std::string label = isFolder ? name + "/" : name;
    const bool selected = !isFolder && (folder_ / name).string() == pathText_;
    if (ImGui::Selectable(label.c_str(), selected)) {
      if (isFolder) {
        enter = folder_ / name;
      } else {
        // snprintf cuts a path that is too long for the buffer and still terminates it.
        std::snprintf(pathText_, sizeof pathText_, "%s", (folder_ / name).string().c_str());
        fileMessage_.clear();
      }
    }
    noteRect("entry:" + name);
  }
  ImGui::EndChild();
  if (!enter.empty()) {
    std::error_code error;
    // Resolves ".." and links where it can; on an error the path is used as it was built.
    const fs::path canonical = fs::weakly_canonical(enter, error);
    folder_ = error ? enter : canonical;
  }

  ImGui::SetNextItemWidth(-220);
  const bool typedEnter = ImGui::InputText("##path", pathText_, sizeof pathText_, ImGuiInputTextFlags_EnterReturnsTrue);
  noteRect("path");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##filter", filters[size_t(filterIndex_)].first.c_str())) {
    for (size_t i = 0; i < filters.size(); ++i) {
      if (ImGui::Selectable(filters[i].first.c_str(), int(i) == filterIndex_)) filterIndex_ = int(i);
    }
    ImGui::EndCombo();
  }
  if (!fileMessage_.empty()) ImGui::TextUnformatted(fileMessage_.c_str());
  else ImGui::Spacing();

  bool open = ImGui::Button("Open", {90, 0}) || typedEnter;
  noteRect("Open");
  ImGui::SameLine();
  const bool cancel = ImGui::Button("Cancel", {90, 0}) || keyPressed(input, kKeyEscape);
  noteRect("Cancel");
  // While a text field has the keyboard, Enter is left to the field, which reports it through
  // typedEnter.
  if (!open && !ImGui::GetIO().WantTextInput &&
      (keyPressed(input, kKeyEnter) || keyPressed(input, kKeyKeypadEnter))) {
    open = true;
  }
  // Cancel wins when both are given in one frame.
  if (cancel) return Answer::Cancel;
  if (!open) return Answer::None;
  // Only an existing file is an answer; anything else is asked again.
  const fs::path wanted(pathText_);
  std::error_code error;
  if (!wanted.empty() && fs::is_regular_file(wanted, error)) {
    chosen = wanted;
    return Answer::Ok;
  }
  // Shown from the next frame on; returning None keeps the dialog open.
  fileMessage_ = std::string("No such file: ") + pathText_;
  return Answer::None;
}

std::optional<fs::path> WindowDialogs::openFile(const OpenFileRequest& request) {
  if (!ensureWindow()) return terminal().openFile(request);
  window_->setTitle(request.title);
  std::optional<fs::path> chosen;
  fileMessage_.clear();
  // Forces a fresh listing for each request, so files added since the last one appear.
  listedFor_.clear();
  if (runDialog([&] { return fileBody(request, chosen); }) != Answer::Ok) return std::nullopt;
  return chosen;
}
