// The pip runner: every pip install of the Python features goes through
// run_pip.
//
// run_pip starts the interpreter with the given arguments (everything after
// the interpreter, by convention "-m pip install --progress-bar off
// --no-input ..."), streams pip's lines into the job's install log, turns
// "Downloading" lines and the I/O counters of pip's process tree into a
// download figure, retries failures that look like a passing network problem
// (waits of 10, 30, 90, 180, 180 ... s), re-runs once when the ssl module
// failed to load although the interpreter imports it in a clean environment,
// and honours the cancel flag at every step (a running pip is killed with its
// tree). While pip runs its process id is in the installer registry, so
// stop-everything ends it. Lines that are not valid UTF-8 are decoded with
// U+FFFD and reading goes on, so pip never blocks on a full pipe.
//
// Blocking: waits for the child on the caller's thread. Thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "process/install_state.h"
#include "process/installer_registry.h"
#include "python/pip_failure.h"

namespace velto::python {

// One second of a back-off wait; tests pass their own.
using PipSleeper = std::function<void()>;
void sleep_one_second();

struct PipJob {
  core::SharedGuarded<core::InstallStatus> status;
  core::SharedFlag cancel;  // may be empty
  process::InstallerRegistry& installers;
  PipSleeper sleep_second = sleep_one_second;
};

// attempts 0 behaves as 1.
std::expected<void, PipFailure> run_pip(const std::vector<std::string>& args, std::string_view python,
                                        uint32_t attempts, const PipJob& job);
// run_pip with 3 attempts; fails with the failure's message.
std::expected<void, std::string> pip_install(const std::vector<std::string>& args, std::string_view python,
                                             const PipJob& job);

// Appends one line to the job's install log.
void append_job_log_line(core::Guarded<core::InstallStatus>& status, std::string_view text);

}  // namespace velto::python
