// run_with_timeout: a prepared child run with a time limit, for quick probes
// of interpreters that must never hang their caller.
//
// Standard input comes from the null device; standard output and error are
// read whole on two threads. The child is asked every 50 ms whether it ended;
// at the limit it is killed (with its process tree) and waited for. Once the
// child has ended, the readers get at most 500 ms more to reach the end of
// their streams, so a grandchild that keeps a pipe open cannot stretch the
// answer. Answers nothing when it could not start, the status query failed
// or the limit passed; else both outputs and the exit code (128 + signal for
// a signal). Blocking; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "process/child_command.h"

namespace velto::python {

struct TimedRun {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int exit_code = 0;
};

inline constexpr std::chrono::milliseconds kRunTimeout{10'000};
inline constexpr std::chrono::milliseconds kReaderGrace{500};

std::optional<TimedRun> run_with_timeout(const process::ChildCommand& command,
                                         std::chrono::milliseconds limit = kRunTimeout);

}  // namespace velto::python
