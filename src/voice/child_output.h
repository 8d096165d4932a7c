// Running a child to its end while both of its output streams are drained,
// so it never stalls on a full pipe. No time limit.
#pragma once

#include <string>

#include "core/result.h"
#include "process/child_command.h"
#include "process/child_handle.h"

namespace velto::voice {

struct ChildOutput {
  process::ExitStatus status;
  std::string out;  // raw bytes
  std::string err;
};

// Reads the child's piped standard output and error to their ends (a stream
// that is not piped reads as empty), then waits for it. Fails only when the
// wait fails.
core::Result<ChildOutput> collect_child_output(process::ChildHandle& child);

}  // namespace velto::voice
