// python_command_str: the one way a Python child is prepared. The command
// has the interpreter as its program, the scrubbed child environment, and
// "PYTHONIOENCODING" = "utf-8" and "PYTHONUTF8" = "1"; the caller adds
// arguments, folder, streams and further variables. Never fails.
#pragma once

#include <string_view>

#include "process/child_command.h"

namespace velto::python {

process::ChildCommand python_command_str(std::string_view interpreter);

}  // namespace velto::python
