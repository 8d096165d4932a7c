#include "process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/errors.h"
#include "platform/sigpipe.h"
#include "process/child_env.h"

extern char** environ;

namespace velto::process {
namespace {

using core::ErrorKind;
using platform::Pipe;
using platform::UniqueFd;

core::Error os_error(const std::string& what, int code) {
  return core::os_failure(what, code);
}

std::vector<std::string> build_environment(const ChildCommand& command) {
  std::vector<std::string> out;
  for (const auto& [name, value] : command.environment()) out.push_back(name + "=" + value);
  return out;
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

core::Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error("pipe", errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

core::Result<ChildHandle> spawn_child(const ChildCommand& command) {
  platform::ignore_sigpipe_once();
  SpawnSetup setup;

  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  // A session leader leads its process group too.
  short group_flag = command.controlling_terminal ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr,
                           group_flag | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Our ends of the pipes, and the child's ends that are closed once it runs.
  UniqueFd ours[3];
  UniqueFd theirs[3];
  const Stdio modes[3] = {command.stdin_mode, command.stdout_mode, command.stderr_mode};
  if (command.controlling_terminal) {
    // Opened after setsid, the terminal becomes the controlling terminal.
    posix_spawn_file_actions_addopen(&setup.actions, 0, command.controlling_terminal->c_str(),
                                     O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, 0, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, 0, 2);
  }
  for (int fd = 0; fd < 3 && !command.controlling_terminal; ++fd) {
    switch (modes[fd]) {
      case Stdio::kInherit:
        break;
      case Stdio::kNull:
        posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", O_RDWR, 0);
        break;
      case Stdio::kPipe: {
        auto pipe = TRY(make_pipe());
        if (fd == 0) {
          ours[fd] = std::move(pipe.write);
          theirs[fd] = std::move(pipe.read);
        } else {
          ours[fd] = std::move(pipe.read);
          theirs[fd] = std::move(pipe.write);
        }
        posix_spawn_file_actions_adddup2(&setup.actions, theirs[fd].get(), fd);
        break;
      }
    }
  }
  if (command.output_file && !command.controlling_terminal) {
    posix_spawn_file_actions_addopen(&setup.actions, 1, command.output_file->c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (command.cwd) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str());
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = build_environment(command);
  std::vector<char*> envp;
  envp.reserve(env_storage.size() + 1);
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr,
                          argv.data(), envp.data());
  if (rc != 0) return std::unexpected(core::os_error(rc));

  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() >= 0) ::fcntl(pidfd.get(), F_SETFD, FD_CLOEXEC);
  return ChildHandle(pid, std::move(pidfd), std::move(ours[0]), std::move(ours[1]),
                     std::move(ours[2]));
}

}  // namespace velto::process
