// spawn_child: the one way this program starts a child process.
//
// Rules every child gets:
//   - it leads a process group of its own (so a tree kill can reach what it
//     leaves behind, and terminal signals meant for us do not reach it), or a
//     session of its own when it gets a controlling terminal;
//   - it holds no descriptor of ours except the three standard streams it was
//     given (everything else is closed before exec);
//   - default signal dispositions and an empty signal mask;
//   - the program's environment after the child-environment rules
//     (child_env.h), then the command's own `env` changes.
// The program itself ignores SIGPIPE from the first spawn on, so writing to a
// child that stopped reading fails with EPIPE instead of ending the program.
//
// Thread safety: may be called from any thread at any time.
#pragma once

#include "core/result.h"
#include "process/child_command.h"
#include "process/child_handle.h"

namespace velto::process {

// Starts the command. The error carries the errno of the failed step (for a
// missing program: ENOENT) and a plain message.
core::Result<ChildHandle> spawn_child(const ChildCommand& command);

}  // namespace velto::process
