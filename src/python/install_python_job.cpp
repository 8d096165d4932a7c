#include "python/install_python_job.h"

#include <system_error>
#include <thread>

#include "process/install_state.h"
#include "core/result.h"

namespace velto::python {

bool is_usable_python_path(std::string_view path) {
  return !path.empty() && path.find("WindowsApps") == std::string_view::npos;
}

void run_python_install_job(const core::SharedGuarded<core::InstallStatus>& status,
                            const core::SharedGuarded<std::string>& python_path,
                            const PythonFinder& find) {
  std::string found = find();
  if (is_usable_python_path(found)) {
    python_path->set(found);
    core::set_install_phase(*status, "complete", "Python ready at " + found);
    return;
  }
  core::set_install_phase(*status, "error", std::string(kPythonMissingHint));
}

void start_python_install_job(core::SharedGuarded<core::InstallStatus> status,
                              core::SharedGuarded<std::string> python_path, PythonFinder find) {
  try {
    std::thread([status = std::move(status), python_path = std::move(python_path),
                 find = std::move(find)] { run_python_install_job(status, python_path, find); })
        .detach();
  } catch (const std::system_error& e) {
    core::broken_invariant("start the Python install thread", e.what(), __FILE__, __LINE__);
  }
}

}  // namespace velto::python
