// ChildHandle: a running child process the program started, with the ends of
// its standard streams the program kept (-1 when not kept). Plain data here;
// spawning, waiting and killing live with the process subsystem.
#pragma once

#include <sys/types.h>

namespace velto::process {

struct ChildHandle {
  pid_t pid = 0;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

}  // namespace velto::process
