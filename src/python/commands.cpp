#include "python/commands.h"

namespace velto::python {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("check_git_installed"));
  table.add(placeholder("install_python"));
  table.add(placeholder("install_python_status"));
  table.add(placeholder("python_check"));
}

}  // namespace velto::python
