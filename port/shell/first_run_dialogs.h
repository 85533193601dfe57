// What the first run asks of the player: a question with OK and Cancel, the
// choice of an existing file, and an error notice. The window form draws
// them in the game window; the terminal form asks on the standard streams;
// the scripted form answers from a list (tests).
#pragma once

#include <deque>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct OpenFileRequest {
  std::string title;
  // (label, pattern) pairs such as ("Disc image (*.iso)", "*.iso").
  std::vector<std::pair<std::string, std::string>> filters;
};

class FirstRunDialogs {
 public:
  virtual ~FirstRunDialogs() = default;
  // An information message with OK and Cancel; true for OK.
  virtual bool askOkCancel(const std::string& title, const std::string& text) = 0;
  // The path of an existing file, or none when the player cancels.
  virtual std::optional<std::filesystem::path> openFile(const OpenFileRequest& request) = 0;
  // An error message with OK.
  virtual void showError(const std::string& title, const std::string& text) = 0;
};

// Asks on a text stream. An empty line, "ok", "y" or "yes" (any case) is OK,
// anything else or the end of input is Cancel; a path that names no existing
// file is asked again, an empty one or the end of input cancels.
class TerminalDialogs : public FirstRunDialogs {
 public:
  TerminalDialogs(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
  bool askOkCancel(const std::string& title, const std::string& text) override;
  std::optional<std::filesystem::path> openFile(const OpenFileRequest& request) override;
  void showError(const std::string& title, const std::string& text) override;

 private:
  std::istream& in_;
  std::ostream& out_;
};

// Answers from queues and keeps a transcript of every dialog shown. An empty
// queue answers Cancel, so a script that runs out ends the first run.
class ScriptedDialogs : public FirstRunDialogs {
 public:
  std::deque<bool> okAnswers;
  std::deque<std::optional<std::filesystem::path>> fileAnswers;
  // "ask: <title>|<text>", "open: <title>", "error: <title>|<text>".
  std::vector<std::string> transcript;

  bool askOkCancel(const std::string& title, const std::string& text) override;
  std::optional<std::filesystem::path> openFile(const OpenFileRequest& request) override;
  void showError(const std::string& title, const std::string& text) override;
};
