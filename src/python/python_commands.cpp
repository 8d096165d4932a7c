// GCC 12 reports a false out-of-bounds copy in the inlined string moves below.
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

#include "python/python_commands.h"

#include <cmath>
#include <spdlog/spdlog.h>

#include "core/command_handler.h"
#include "python/find_python.h"

namespace velto::python {

nlohmann::json python_check(python::PythonMembers state, const PythonFinder& find) {
  std::string known = state.python_path->snapshot();
  if (is_usable_python_path(known)) return {{"available", true}, {"path", known}};
  std::string found = find();
  if (is_usable_python_path(found)) {
    state.python_path->set(found);
    return {{"available", true}, {"path", found}};
  }
  return {{"available", false}, {"path", nullptr}};
}

nlohmann::json install_python(python::PythonMembers state, const PythonFinder& find) {
  std::string known = state.python_path->snapshot();
  if (is_usable_python_path(known)) return {{"status", "already_installed"}, {"path", known}};
  {
    // The busy test and the switch to "installing" in one hold of the lock,
    // so two overlapping calls cannot both start a job.
    auto record = state.python_install->lock();
    const std::string& word = record->status;
    if (word == "downloading" || word == "installing" || word == "starting") {
      return {{"status", "already_installing"}};
    }
    record->status = "installing";
    record->logs.clear();
    record->download_progress = 0;
    record->download_total = 0;
    record->download_speed = 0;
    record->logs.push_back("Looking for Python 3 on this computer, else setting up Velto AI's own Python 3.12 for this user (about 34 MB)\u2026");
  }
  spdlog::info("[velto_ai::commands::install::python] python install start");
  start_python_install_job(state.python_install, state.python_path, find);
  return {{"status", "installing"}};
}

nlohmann::ordered_json install_status_report(core::Guarded<core::InstallStatus>& record) {
  auto locked = record.lock();
  nlohmann::ordered_json report = nlohmann::ordered_json::object();
  report["status"] = locked->status;
  report["logs"] = locked->logs;
  report["download_progress"] = locked->download_progress;
  report["download_total"] = locked->download_total;
  report["download_speed"] =
      std::isfinite(locked->download_speed) ? nlohmann::ordered_json(locked->download_speed) : nullptr;
  return report;
}

nlohmann::ordered_json install_python_status(python::PythonMembers state) {
  return install_status_report(*state.python_install);
}

core::SyncHandler python_check_command(PythonMembers members) {
  return core::sync_command(
      [](python::PythonMembers state) { return python_check(state, &find_system_python); },
      core::bound(members));
}

core::SyncHandler install_python_command(PythonMembers members) {
  return core::sync_command(
      [](python::PythonMembers state) { return install_python(state, &find_system_python); },
      core::bound(members));
}

core::SyncHandler install_python_status_command(PythonMembers members) {
  return core::sync_command(&install_python_status, core::bound(members));
}

}  // namespace velto::python
