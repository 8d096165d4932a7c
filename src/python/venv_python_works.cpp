#include "python/venv_python_works.h"

#include <chrono>

#include "process/child_run.h"
#include "python/python_command.h"
#include "python/venv_python.h"

namespace velto::python {

bool venv_python_works(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(folder / "venv" / "pyvenv.cfg", ec)) return false;
  process::ChildCommand command = clean_python_env(venv_python_path(folder).string());
  command.args = {"-c", "import sys; print(sys.version_info[0])"};
  auto output = process::wait_child_with_timeout(command, std::chrono::seconds(30));
  return output && output->find('3') != std::string::npos;
}

}  // namespace velto::python
