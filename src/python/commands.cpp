#include "python/commands.h"

#include <exception>

#include "core/command_handler.h"
#include "python/git_detect.h"
#include "python/python_commands.h"

namespace velto::python {

namespace {

// Runs on the blocking pool; a probe that throws answers the task-failure form.
nlohmann::ordered_json check_git_installed_body() {
  try {
    return check_git_installed();
  } catch (const std::exception& e) {
    return git_probe_failed(e.what());
  }
}

}  // namespace

void register_commands(core::CommandTable& table, PythonMembers members) {
  table.add("check_git_installed", core::sync_command(&check_git_installed_body));
  table.add("install_python", install_python_command(members));
  table.add("install_python_status", install_python_status_command(members));
  table.add("python_check", python_check_command(members));
}

}  // namespace velto::python
