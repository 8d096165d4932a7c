#include "python/python_command.h"

#include "process/child_env_scrub.h"

namespace velto::python {

process::ChildCommand python_command(std::string interpreter) {
  process::ChildCommand command = core::child_command_str(interpreter);
  command.set_env("PYTHONIOENCODING", "utf-8");
  command.set_env("PYTHONUTF8", "1");
  return command;
}

process::ChildCommand python_command_str(std::string_view interpreter) {
  return python_command(std::string(interpreter));
}

process::ChildCommand clean_python_env(std::string_view interpreter) {
  process::ChildCommand command = python_command_str(interpreter);
  command.remove_env("PYTHONHOME");
  command.remove_env("PYTHONPATH");
  command.stdin_mode = process::Stdio::kNull;
  return command;
}

}  // namespace velto::python
