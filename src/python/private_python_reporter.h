// PrivatePythonReporter: how the private-Python setup reports into a job whose
// status is an InstallStatus (the character trainer's setup, the search for a
// Python with a PyTorch build). Holds shared handles on the job's status and
// cancel flag, so it can live on the setup's thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/guarded.h"
#include "process/install_state.h"

namespace velto::core {

class PrivatePythonReporter {
 public:
  PrivatePythonReporter(SharedGuarded<InstallStatus> status, SharedFlag cancel)
      : status_(std::move(status)), cancel_(std::move(cancel)) {}

  // Logs "[install] " + line and appends the line (no limit on their number).
  void log_line(std::string_view line);
  // A new shared handle on the job's cancel flag.
  SharedFlag cancel_flag() const { return cancel_; }
  // Bytes done capped at a non-zero total; total and rate stored as given.
  void progress(uint64_t done, uint64_t total, double rate);

 private:
  SharedGuarded<InstallStatus> status_;
  SharedFlag cancel_;
};

}  // namespace velto::core
