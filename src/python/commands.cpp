#include "python/commands.h"

#include "python/python_commands.h"

namespace velto::python {

using core::placeholder;

void register_commands(core::CommandTable& table, PythonMembers members) {
  table.add(placeholder("check_git_installed"));
  table.add("install_python", install_python_command(members));
  table.add("install_python_status", install_python_status_command(members));
  table.add("python_check", python_check_command(members));
}

}  // namespace velto::python
