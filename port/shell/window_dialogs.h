// The first run's dialogs in a window of their own, drawn with Dear ImGui:
// the question with OK and Cancel, the choice of a disc image from the
// folders (a list to walk and a path to type), and the error notice. The
// window and its ImGui context open at the first dialog and close with
// close() or the object, before the runtime's window exists. Without a
// display the terminal asks instead, and says so once.
//
// Each dialog runs its own frame loop on the calling (main) thread until it
// is answered; closing the window answers Cancel. Enter is OK (Open in the
// file dialog), Escape is Cancel. Tests watch every frame through the frame
// observer and drive the dialogs with injected input.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "first_run_dialogs.h"
#include "platform/geometry.h"

namespace kiln::platform {
class ImGuiBackend;
class InputHub;
class Window;
}  // namespace kiln::platform

// Whether a file name matches a filter pattern: "*.*" (or "*") matches every
// name, "*.ext" a name ending in ".ext" in any case.
bool fileMatchesPattern(const std::string& name, const std::string& pattern);

class WindowDialogs : public FirstRunDialogs {
 public:
  using FrameObserver = std::function<void(WindowDialogs& dialogs)>;

  struct Options {
    bool hidden = false;                        // tests
    kiln::platform::InputHub* inputHub = nullptr;  // null: a hub of the dialogs' own
    std::filesystem::path startFolder;          // empty: the current folder
    std::istream* terminalIn = nullptr;         // the fallback without a display (std::cin when null)
    std::ostream* terminalOut = nullptr;
  };

  WindowDialogs();
  explicit WindowDialogs(Options options);
  ~WindowDialogs() override;
  WindowDialogs(const WindowDialogs&) = delete;
  WindowDialogs& operator=(const WindowDialogs&) = delete;

  bool askOkCancel(const std::string& title, const std::string& text) override;
  std::optional<std::filesystem::path> openFile(const OpenFileRequest& request) override;
  void showError(const std::string& title, const std::string& text) override;

  // Closes the window and its ImGui context (the next dialog opens them again).
  void close();
  bool windowOpen() const;

  void setFrameObserver(FrameObserver observer) { observer_ = std::move(observer); }
  kiln::platform::Window* window() const { return window_.get(); }
  // Where the last frame drew a control: "OK", "Cancel", "Open", "path",
  // "entry:<name>" for a row of the file list ("entry:.." for the parent).
  std::optional<kiln::platform::RectF> controlRect(std::string_view name) const;
  const std::filesystem::path& folder() const { return folder_; }
  // The file dialog's line under the list ("No such file: ..."), empty when none.
  const std::string& fileMessage() const { return fileMessage_; }

 private:
  enum class Answer { None, Ok, Cancel };

  bool ensureWindow();
  FirstRunDialogs& terminal();
  // Runs frames, each drawing `body`, until it answers or the window closes.
  Answer runDialog(const std::function<Answer()>& body);
  Answer messageBody(const std::string& title, const std::string& text, bool withCancel);
  Answer fileBody(const OpenFileRequest& request, std::optional<std::filesystem::path>& chosen);
  void listFolder(const std::string& pattern);
  void noteRect(const std::string& name);

  Options options_;
  std::unique_ptr<kiln::platform::InputHub> ownHub_;
  std::unique_ptr<kiln::platform::Window> window_;
  std::unique_ptr<kiln::platform::ImGuiBackend> ui_;
  std::unique_ptr<FirstRunDialogs> terminal_;
  bool noDisplay_ = false;
  FrameObserver observer_;
  std::map<std::string, kiln::platform::RectF, std::less<>> rects_;

  std::filesystem::path folder_;
  std::vector<std::pair<std::string, bool>> entries_;  // name, is a folder
  std::string listedFor_;
  int filterIndex_ = 0;
  char pathText_[1040] = {};
  std::string fileMessage_;
};
