#include "process/child_handle.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/errors.h"
#include "process/reaper.h"

namespace velto::process {

using core::ErrorKind;
using core::Result;
using core::Status;

struct ChildHandle::State {
  std::mutex mutex;
  pid_t pid = 0;
  platform::UniqueFd pidfd;
  platform::UniqueFd stdin_pipe;
  platform::UniqueFd stdout_pipe;
  platform::UniqueFd stderr_pipe;
  std::optional<ExitStatus> status;  // set once reaped
};

namespace {

ExitStatus decode(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.exit_code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  } else {
    status.exit_code = raw;
  }
  return status;
}

core::Error os_error(const char* what, int code) {
  return core::os_failure(what, code);
}

}  // namespace

ChildHandle::ChildHandle() : state_(std::make_unique<State>()) {}

ChildHandle::ChildHandle(pid_t pid, platform::UniqueFd pidfd, platform::UniqueFd stdin_pipe,
                         platform::UniqueFd stdout_pipe, platform::UniqueFd stderr_pipe)
    : state_(std::make_unique<State>()) {
  state_->pid = pid;
  state_->pidfd = std::move(pidfd);
  state_->stdin_pipe = std::move(stdin_pipe);
  state_->stdout_pipe = std::move(stdout_pipe);
  state_->stderr_pipe = std::move(stderr_pipe);
}

ChildHandle::~ChildHandle() {
  if (state_ && state_->pid > 0 && !state_->status) reap_in_background(state_->pid);
}

ChildHandle::ChildHandle(ChildHandle&& other) noexcept
    : state_(std::exchange(other.state_, std::make_unique<State>())) {}

ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
  if (this != &other) {
    if (state_ && state_->pid > 0 && !state_->status) reap_in_background(state_->pid);
    state_ = std::exchange(other.state_, std::make_unique<State>());
  }
  return *this;
}

bool ChildHandle::has_child() const { return state_->pid > 0; }
pid_t ChildHandle::pid() const { return state_->pid; }

platform::UniqueFd ChildHandle::take_stdin() { return std::move(state_->stdin_pipe); }
platform::UniqueFd ChildHandle::take_stdout() { return std::move(state_->stdout_pipe); }
platform::UniqueFd ChildHandle::take_stderr() { return std::move(state_->stderr_pipe); }

Result<std::optional<ExitStatus>> ChildHandle::try_wait() {
  std::lock_guard hold(state_->mutex);
  if (state_->status) return state_->status;
  if (state_->pid <= 0) return core::fail(ErrorKind::kInvalidArgument, "no child process");
  int raw = 0;
  for (;;) {
    pid_t got = ::waitpid(state_->pid, &raw, WNOHANG);
    if (got == state_->pid) {
      state_->status = decode(raw);
      state_->pidfd.reset();
      return state_->status;
    }
    if (got == 0) return std::optional<ExitStatus>{};
    if (errno == EINTR) continue;
    return std::unexpected(os_error("waitpid", errno));
  }
}

Result<std::optional<ExitStatus>> ChildHandle::wait_for(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto status = TRY(try_wait());
    if (status) return status;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>{};
    int fd = -1;
    {
      std::lock_guard hold(state_->mutex);
      fd = state_->pidfd.get();
    }
    int slice = static_cast<int>(std::min<int64_t>(left.count(), 100));
    if (fd >= 0) {
      // The pidfd turns readable when the child ends; re-check at least every
      // 100 ms in case another thread reaped it and closed the descriptor.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, slice);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 10)));
    }
  }
}

Result<ExitStatus> ChildHandle::wait() {
  for (;;) {
    auto status = TRY(wait_for(std::chrono::milliseconds(1000)));
    if (status) return *status;
  }
}

Status ChildHandle::kill() {
  std::lock_guard hold(state_->mutex);
  if (state_->status || state_->pid <= 0) return {};
  if (::kill(state_->pid, SIGKILL) != 0 && errno != ESRCH) {
    return std::unexpected(os_error("kill", errno));
  }
  return {};
}

Status ChildHandle::terminate() {
  std::lock_guard hold(state_->mutex);
  if (state_->status || state_->pid <= 0) return {};
  if (::kill(state_->pid, SIGTERM) != 0 && errno != ESRCH) {
    return std::unexpected(os_error("kill", errno));
  }
  return {};
}

}  // namespace velto::process
