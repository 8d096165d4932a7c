#include "python/commands.h"

#include "python/python_commands.h"

namespace velto::python {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("check_git_installed"));
  table.add("install_python", install_python_command());
  table.add("install_python_status", install_python_status_command());
  table.add("python_check", python_check_command());
}

}  // namespace velto::python
