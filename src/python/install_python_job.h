// The Python install job: the background thread that install_python starts.
//
// There is no package manager this program may drive on Linux, so the job
// looks for a system interpreter once more: when it finds a usable one it
// stores it as the resolved Python and ends "complete"; otherwise it sets up
// the program's own Python for this user (ensure_private_python) and stores
// that. When this system has no pinned build it ends "error" with a hint to
// install python3 with the distribution's tools.
//
// Thread safety: the job touches only the two shared records, each under its
// own lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "process/install_state.h"

namespace velto::python {

// Finds an interpreter; answers an empty text when there is none.
using PythonFinder = std::function<std::string()>;

// Non-empty and not one of the store stubs under a "WindowsApps" folder.
bool is_usable_python_path(std::string_view path);

inline constexpr std::string_view kPythonMissingHint =
    "Python 3 is not installed on this system. Install it with your distribution's package "
    "manager (for example: sudo apt install python3 python3-venv), then return here and click "
    "Re-Scan.";

// Runs the job on the calling thread.
void run_python_install_job(const core::SharedGuarded<core::InstallStatus>& status,
                            const core::SharedGuarded<std::string>& python_path,
                            const PythonFinder& find);

// Starts the job on a thread of its own that nothing waits for.
void start_python_install_job(core::SharedGuarded<core::InstallStatus> status,
                              core::SharedGuarded<std::string> python_path, PythonFinder find);

}  // namespace velto::python
