// run_installer_command: runs one prepared installer step (a package
// installer, a setup program, a script) for an install slot.
//
// The child's standard output and error are piped (standard input stays as the
// caller set it); every line it writes reaches the slot's log through one
// installer_line_pump per stream while it runs. The child is recorded in the
// slot from its start until it has ended, so the slot's cancel kills its tree
// (and a cancel that came first kills it as soon as it is recorded). The child
// is put into the program's job, so it never outlives the program.
//
// Blocks the calling thread (an installer's own worker) until the child has
// ended and, unless waiting failed, until both pumps have delivered every line.
// Errors: "cancelled" (kCancelled, nothing started), "spawn: " / "wait: " +
// error_text (the kind of the failed call), "The installer stopped with exit
// code N." (kOther) (a child ended by signal N
// reports 128 + N). The runner adds no log line of its own.
#pragma once

#include <string>

#include "core/result.h"
#include "process/install_state.h"
#include "process/child_command.h"

namespace velto::process {

core::Status run_installer_command(const core::InstallSlot& slot, ChildCommand command);

}  // namespace velto::process
