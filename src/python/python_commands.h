// The Python commands answered inside the dispatching call:
//   python_check          → {"available": true, "path": p} / {"available": false, "path": null}
//   install_python        → {"status": "already_installed", "path": p} /
//                           {"status": "already_installing"} / {"status": "installing"}
//   install_python_status → the python_install record (install_status_report)
// None of them answers an error. The interpreter finder is a parameter so
// tests can make it find nothing, a given path, or wait.
//
// Thread safety: each holds at most one lock at a time, only for a copy or a
// few assignments.
#pragma once

#include <nlohmann/json.hpp>

#include "python/members.h"
#include "core/command_table.h"
#include "python/install_python_job.h"

namespace velto::python {

nlohmann::json python_check(python::PythonMembers state, const PythonFinder& find);
nlohmann::json install_python(python::PythonMembers state, const PythonFinder& find);
nlohmann::ordered_json install_python_status(python::PythonMembers state);

// {"status", "logs", "download_progress", "download_total", "download_speed"}
// copied under the record's lock; the speed is null when it is not finite.
nlohmann::ordered_json install_status_report(core::Guarded<core::InstallStatus>& record);

// Handlers for the command table, using the real interpreter search.
core::SyncHandler python_check_command(PythonMembers members);
core::SyncHandler install_python_command(PythonMembers members);
core::SyncHandler install_python_status_command(PythonMembers members);

}  // namespace velto::python
