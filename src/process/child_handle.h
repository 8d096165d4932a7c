// ChildHandle: a child process this program started, with the ends of its
// standard streams that the program kept.
//
// Owns the child until it is reaped: a handle destroyed without a completed
// wait hands the pid to the one background reaper (the child is not killed).
// Nothing in the program calls waitpid(-1), so each child is reaped by
// exactly one owner.
//
// Thread safety: try_wait, wait, wait_for and kill may be called from several
// threads at once; a kill never reaches a pid that was already reaped.
// Moving a handle while another thread uses it is not allowed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace velto::process {

// How a child ended: exactly one of the two is set.
struct ExitStatus {
  std::optional<int> exit_code;  // normal exit
  std::optional<int> signal;     // ended by this signal

  bool success() const { return exit_code == 0; }
  // One number for replies that need one: the exit code, or 128 + signal.
  int code_or_signal() const { return exit_code ? *exit_code : 128 + signal.value_or(0); }
};

class ChildHandle {
 public:
  ChildHandle();  // no child
  ChildHandle(pid_t pid, platform::UniqueFd pidfd, platform::UniqueFd stdin_pipe,
              platform::UniqueFd stdout_pipe, platform::UniqueFd stderr_pipe);
  ~ChildHandle();
  ChildHandle(ChildHandle&&) noexcept;
  ChildHandle& operator=(ChildHandle&&) noexcept;
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;

  bool has_child() const;
  pid_t pid() const;
  uint32_t id() const { return static_cast<uint32_t>(pid()); }

  // The kept stream ends (invalid when not piped or already taken).
  platform::UniqueFd take_stdin();
  platform::UniqueFd take_stdout();
  platform::UniqueFd take_stderr();

  // Without blocking: the exit status when the child has ended, else nothing.
  core::Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child has ended.
  core::Result<ExitStatus> wait();
  // Blocks at most `limit`; nothing when the child still runs.
  core::Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  // SIGKILL to the child (not its group); no error when it already ended.
  core::Status kill();
  // SIGTERM to the child, for stops that first ask it to leave.
  core::Status terminate();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velto::process
