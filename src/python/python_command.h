// The one way a Python child is prepared.
//
//   python_command / python_command_str  the interpreter as program, the
//       scrubbed child environment, "PYTHONIOENCODING" = "utf-8" and
//       "PYTHONUTF8" = "1"; the caller adds arguments, folder and streams.
//   clean_python_env  the same without "PYTHONHOME" and "PYTHONPATH" and with
//       standard input from the null device, so a user's global Python
//       settings cannot redirect a private interpreter.
// Nothing is started; none of these fails.
#pragma once

#include <string>
#include <string_view>

#include "process/child_command.h"

namespace velto::python {

process::ChildCommand python_command(std::string interpreter);
process::ChildCommand python_command_str(std::string_view interpreter);
process::ChildCommand clean_python_env(std::string_view interpreter);

}  // namespace velto::python
