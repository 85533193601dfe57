/*
 * Puts the first run's questions to a person over text streams, or answers them from prepared
 * queues. Both forms report a cancel the same way, as false or no path, so the caller need not
 * know which one it talks to. The terminal form repeats its file question until it has a usable
 * path or a cancel; the scripted form takes one answer per call.
 */
#include "first_run_dialogs.h"

#include <istream>
#include <ostream>
#include <system_error>

namespace {

bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  // Input with CRLF line ends leaves a carriage return behind; without this, "ok\r" would count as
  // Cancel and a bare Enter would not be empty.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

bool TerminalDialogs::askOkCancel(const std::string& title, const std::string& text) {
  out_ << "\n== " << title << " ==\n" << text << "\n[OK/cancel] " << std::flush;
  std::string line;
  if (!readLine(in_, line)) return false;
  const std::string answer = lowercase(line);
  return answer.empty() || answer == "ok" || answer == "y" || answer == "yes";
}

std::optional<std::filesystem::path> TerminalDialogs::openFile(const OpenFileRequest& request) {
  out_ << "\n== " << request.title << " ==\n";
  for (const auto& [label, pattern] : request.filters) out_ << "  " << label << ": " << pattern << "\n";
  for (;;) {
    out_ << "Path (empty to cancel): " << std::flush;
    std::string line;
    // End of input has to leave the loop, since every later read would fail too and the prompt
    // would repeat forever.
    if (!readLine(in_, line) || line.empty()) return std::nullopt;
    std::error_code error;
    if (std::filesystem::is_regular_file(line, error)) return std::filesystem::path(line);
    out_ << "No such file: " << line << "\n";
  }
}

void TerminalDialogs::showError(const std::string& title, const std::string& text) {
  out_ << "\n== " << title << " ==\n" << text << "\n" << std::flush;
}

bool ScriptedDialogs::askOkCancel(const std::string& title, const std::string& text) {
  // Recorded before the queue is looked at, so a question that finds no answer still shows in the
  // transcript.
  transcript.push_back("ask: " + title + "|" + text);
  if (okAnswers.empty()) return false;
  const bool ok = okAnswers.front();
  okAnswers.pop_front();
  return ok;
}

std::optional<std::filesystem::path> ScriptedDialogs::openFile(const OpenFileRequest& request) {
  transcript.push_back("open: " + request.title);
  if (fileAnswers.empty()) return std::nullopt;
  // A queued empty optional is a scripted cancel, distinct from a queue that has run out.
  std::optional<std::filesystem::path> answer = fileAnswers.front();
  fileAnswers.pop_front();
  return answer;
}

void ScriptedDialogs::showError(const std::string& title, const std::string& text) {
  transcript.push_back("error: " + title + "|" + text);
}
