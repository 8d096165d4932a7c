/*
 * Runs helper programs in two ways: one waits for a limited time and returns standard output, the
 * other leaves the program running. Both go through spawn, which finds the program, prepares its
 * environment, descriptors and signals, and puts it in its own process group, so that a timeout
 * can kill its descendants too. A finished child stays a zombie until waitpid collects it;
 * run_probe_child does that itself, start_detached_child on a detached thread.
 */
#include "core/probe_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace velto::core {
namespace {

// Starts from our own environment and lays command.env over it: a value sets a name, an empty
// optional removes it. The map leaves one entry per name.
std::vector<std::string> child_environment(const ProbeCommand& command) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    // The first "=" splits the entry, so A=b=c gives the name A and the value b=c.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : command.env) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

// posix_spawnp looks names up in our PATH; the child's PATH may differ.
std::string resolve_program(const ProbeCommand& command) {
  if (command.program.find('/') != std::string::npos) return command.program;
  // Only a PATH given with a value is searched here; when the command removes PATH, our own is
  // used below.
  if (auto it = command.env.find("PATH"); it != command.env.end() && it->second) {
    const std::string& path = *it->second;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      std::string dir = path.substr(start, end - start);
      start = end + 1;
      if (dir.empty()) continue;
      std::string candidate = dir + "/" + command.program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // A bare name is the sign of "not found", which spawn recognises by the lack of a slash.
    return command.program;
  }
  if (auto found = find_in_path(command.program)) return *found;
  return command.program;
}

struct Spawned {
  pid_t pid = -1;
  int stdout_fd = -1;
};

Result<Spawned> spawn(const ProbeCommand& command, bool capture_stdout) {
  const std::string program = resolve_program(command);
  // posix_spawn does not search PATH and would take a bare name as a file in the current
  // directory.
  if (program.find('/') == std::string::npos) {
    return fail(ErrorKind::kNotFound, "No such file or directory (os error 2)", ENOENT);
  }
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of other children, where a stray write end would hold
  // back end of file. The copy that dup2 makes on descriptor 1 does not carry the flag.
  if (capture_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return fail(ErrorKind::kIo, std::strerror(errno), errno);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture_stdout) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals are inherited across exec, so the child is given an empty mask and
  // default handling.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Zero makes a new group whose id is the child's pid, which is what kill(-pid) relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.push_back(command.program);
  for (const auto& a : command.args) argv_text.push_back(a);
  // These pointers lead into argv_text, so that vector must be complete before they are taken and
  // must live until posix_spawn returns; env_text follows the same rule.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(command);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our copy of the write end must be closed, or reading would never reach end of file.
  if (capture_stdout) ::close(pipe_fds[1]);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    if (capture_stdout) ::close(pipe_fds[0]);
    return fail(rc == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo,
                std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")", rc);
  }
  return Spawned{pid, capture_stdout ? pipe_fds[0] : -1};
}

}  // namespace

std::optional<std::string> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string text(path);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    std::string dir = text.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    std::error_code ec;
    // Directories can pass the X_OK test too, hence the file check; the error_code form keeps an
    // unreadable folder from throwing.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> run_probe_child(const ProbeCommand& command,
                                           std::chrono::milliseconds timeout) {
  auto spawned = spawn(command, /*capture_stdout=*/true);
  if (!spawned) return std::nullopt;
  const pid_t pid = spawned->pid;
  const int fd = spawned->stdout_fd;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string output;
  bool open = true;
  std::optional<int> status;
  while (true) {
    if (open) {
      pollfd p{fd, POLLIN, 0};
      // The short wait lets the exit and the deadline be checked while the child is silent. A
      // hang-up also wakes poll, and read then returns 0.
      if (::poll(&p, 1, 25) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          open = false;
        }
      }
    } else {
      // The child closed its output but still runs; without the pause this loop would spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!status) {
      int raw = 0;
      if (::waitpid(pid, &raw, WNOHANG) == pid) status = raw;
    }
    // Both are needed: a child can exit with output still in the pipe, or close its output and run
    // on.
    if (status && !open) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // The negative pid addresses the whole group. The blocking wait after SIGKILL collects the
      // child before its partial output is dropped.
      if (!status) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        ::close(fd);
        return std::nullopt;
      }
      break;  // exited, but a grandchild holds the pipe open: keep what we have
    }
  }
  ::close(fd);
  // Both ways out of the loop have `status` set. Death by signal or a nonzero exit code discards
  // the output.
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return output;
}

Result<int> start_detached_child(const ProbeCommand& command) {
  auto spawned = TRY(spawn(command, /*capture_stdout=*/false));
  const pid_t pid = spawned.pid;
  // The pid is captured by value because the thread outlives this call; the exit code is dropped,
  // so success means only that the program started.
  std::thread([pid] {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
  }).detach();
  return static_cast<int>(pid);
}

}  // namespace velto::core
