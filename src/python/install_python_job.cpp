#include "python/install_python_job.h"

#include <system_error>
#include <thread>

#include "process/install_state.h"
#include "core/result.h"
#include "python/private_python_reporter.h"
#include "python/private_python_setup.h"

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
  // No usable system Python: set up the program's own, for this user only.
  core::PrivatePythonReporter reporter(status, core::make_shared_flag());
  ReporterObserver observer(reporter);
  auto installed =
      ensure_private_python(observer, {"no Python 3 on this computer", "This computer has no Python 3"});
  if (installed) {
    python_path->set(installed->string());
    core::set_install_phase(*status, "complete", "Python ready at " + installed->string());
    return;
  }
  // A system without a pinned build gets the package-manager hint instead.
  bool no_build = installed.error().kind == core::ErrorKind::kNotFound &&
                  installed.error().message.starts_with("Velto AI has no Python of its own for this system");
  core::set_install_phase(*status, "error", no_build ? std::string(kPythonMissingHint) : installed.error().message);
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
