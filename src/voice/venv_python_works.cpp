#include "voice/venv_python_works.h"

#include <chrono>

#include "process/child_run.h"

namespace velto::voice {

bool venv_python_works(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path venv = folder / "venv";
  if (!std::filesystem::is_regular_file(venv / "pyvenv.cfg", ec)) return false;
  process::ChildCommand command((venv / "bin" / "python").string());
  command.args = {"-c", "import sys; print(sys.version_info[0])"};
  command.remove_env("PYTHONHOME");
  command.remove_env("PYTHONPATH");
  auto output = process::wait_child_with_timeout(command, std::chrono::seconds(30));
  return output && output->find('3') != std::string::npos;
}

}  // namespace velto::voice
