/*
 * Starts programs for the shell tests and collects what they leave behind: exit code, output, logs
 * and files. runProcess is the core: it builds the child's environment and arguments, gives it
 * temporary files as its three standard streams, waits for it to end and reads the files back.
 * runDemoIn builds on it, after installProgram has put a copy of the program into the test's
 * folder. ImportRun takes the other path and runs an import inside the test process, with the log
 * beside the result.
 */
#include "shell_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "disc_importer.h"
#include "import_log.h"

extern char** environ;

namespace fs = std::filesystem;

namespace shell_test {

std::string readText(const fs::path& path) {
  const std::vector<uint8_t> bytes = readHostFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void writeText(const fs::path& path, const std::string& text) {
  writeHostFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A line end closes a line and opens none, so "a\n\nb\n" gives "a", "" and "b", with no empty line
// at the end. An empty file gives no lines.
std::vector<std::string> logLines(const fs::path& log) {
  std::vector<std::string> lines;
  const std::string text = readText(log);
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    // Without a final line end, `end` is npos and the length is far too large; substr cuts it to
    // the rest of the text.
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// `program` is built from `dir`, which works because the header declares `dir` first. The scoped
// log lasts only as long as the constructor, so log() reads the file after the import is over.
ImportRun::ImportRun(const fs::path& image) : image(image), program(dir / "program") {
  fs::create_directories(program);
  ScopedImportLog scoped(program / kImportLogName);
  result = importDiscImage(image, program);
}

std::vector<std::string> ImportRun::log() const { return logLines(program / kImportLogName); }

fs::path ImportRun::game() const { return program / kGameFolderName; }

namespace {

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Reads a child's output into a file, so that neither pipe can fill up
// while the other is waited on.
struct CaptureFile {
  CaptureFile() {
    // mkstemp writes the real name over the X's, so this must be a writable array. The name is
    // unlinked at once: the file lives on through its descriptor and nothing stays in /tmp, even
    // if the test crashes.
    char name[] = "/tmp/kiln-shell-capture-XXXXXX";
    fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(name);
  }
  ~CaptureFile() { ::close(fd); }
  // The child wrote through a duplicate of this descriptor, and duplicates share one file offset.
  // It stands at the end of the output, so it must go back to 0 before reading.
  std::string text() {
    ::lseek(fd, 0, SEEK_SET);
    return drain(fd);
  }
  int fd;
};

}  // namespace

// Blocks until the child has ended. A child that cannot be started throws, while one that ends
// badly is reported through exitCode.
ProcessResult runProcess(const fs::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& environment,
                         const std::string& input) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Splits at the first '=', so a value may itself contain one: "A=b=c" becomes A with "b=c".
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : environment) {
    if (value) merged[name] = *value;
    else merged.erase(name);
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : merged) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers lead into the strings of envStrings, so they are taken only once that vector is
  // complete; adding to it later could move the strings. The same holds for argStrings below.
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program.string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  CaptureFile out, err, in;
  // The whole input is in the file before the child starts, and the offset is then set back so
  // that the child reads from the first byte. After the last byte it sees end of file.
  if (::write(in.fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("cannot stage the child's input");
  }
  ::lseek(in.fd, 0, SEEK_SET);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd, 2);
  pid_t pid = 0;
  // The path is used as given, without a search through PATH, and the child inherits the current
  // folder. Errors come back as the return value, not through errno.
  const int spawned = posix_spawn(&pid, argStrings[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program.string());
  int status = 0;
  // A signal may interrupt the wait while the child still runs, so EINTR means waiting again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProcessResult result;
  // A child killed by a signal has no exit code and is reported as -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = out.text();
  result.err = err.text();
  return result;
}

fs::path installProgram(const fs::path& program, const fs::path& folder) {
  const fs::path target = folder / program.filename();
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
  return target;
}

// The current folder changes before the program starts, so `folder` and `disc` should be absolute
// paths.
ProcessResult runDemoIn(const fs::path& folder, const fs::path& program, const fs::path& guest, const fs::path& disc,
                        const std::map<std::string, std::optional<std::string>>& environment) {
  const fs::path installed = installProgram(program, folder);
  fs::copy_file(guest, folder / "bmqac_demo.elf", fs::copy_options::overwrite_existing);
  std::map<std::string, std::optional<std::string>> all = {
      {"KILN_MUTE", "1"}, {"KILN_SHOT", "1"}, {"XDG_DATA_HOME", (folder / "share").string()}};
  // The caller's entries replace the defaults above; nullopt for KILN_MUTE, for example, removes
  // the variable from the child.
  for (const auto& [k, v] : environment) all[k] = v;
  // posix_spawn is given no folder for the child, so the test process itself moves there for the
  // run and back afterwards. This holds for the whole process, so no other thread may rely on
  // relative paths meanwhile.
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  ProcessResult r = runProcess(installed, {(folder / "bmqac_demo.elf").string(), disc.string()}, all);
  fs::current_path(previous);
  return r;
}

}  // namespace shell_test
