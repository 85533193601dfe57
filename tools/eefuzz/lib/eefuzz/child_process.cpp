/*
 * Starts child processes with posix_spawnp and collects their exit codes with waitpid. Both public
 * functions share one start routine; one waits for a single child, the other keeps a table of
 * running children by process id and refills it as they end.
 */
#include "eefuzz/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <algorithm>
#include <map>

extern char** environ;

namespace eefuzz {
namespace {

// File descriptor 1 is opened on the log first and then duplicated onto 2, so both streams share
// one file position and do not overwrite each other.
pid_t start(const Command& c) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, c.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

int runCommand(const Command& c) {
  const pid_t pid = start(c);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return exitCodeOf(status);
}

// After the first failure nothing new starts, but children already running are still waited for.
// `failed` points into `commands`, which must outlive its use.
bool runCommands(const std::vector<Command>& commands, int jobs, const Command** failed) {
  std::map<pid_t, const Command*> running;
  size_t next = 0;
  bool ok = true;
  *failed = nullptr;
  while (next < commands.size() || !running.empty()) {
    while (ok && next < commands.size() && static_cast<int>(running.size()) < std::max(jobs, 1)) {
      const Command& c = commands[next++];
      const pid_t pid = start(c);
      if (pid < 0) {
        ok = false;
        *failed = &c;
        break;
      }
      running[pid] = &c;
    }
    if (running.empty()) break;
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) continue;
    auto it = running.find(pid);
    // A child started elsewhere in this process is not in the table and is passed over.
    if (it == running.end()) continue;
    if (exitCodeOf(status) != 0 && ok) {
      ok = false;
      *failed = it->second;
    }
    running.erase(it);
  }
  return ok;
}

std::string logExcerpt(const std::string& path, int maxLines) {
  std::ifstream in(path);
  std::string out, line;
  for (int i = 0; i < maxLines && std::getline(in, line); ++i) out += "    " + line + "\n";
  return out;
}

}  // namespace eefuzz
