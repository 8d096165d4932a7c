// What one run of a Python check program left behind (see check_runner.h).
#pragma once

#include <optional>
#include <string>

namespace velto::python {

struct CheckRun {
  std::string stdout_text;  // captured lines joined with "\n"
  std::string stderr_text;
  std::optional<std::string> start_error;
  bool exited_cleanly = false;
  bool timed_out = false;
};

}  // namespace velto::python
