#include "media/python_import.h"

#include <string>
#include <system_error>

#include "core/fs_utils.h"
#include "python/python_command.h"

namespace velto::media {

bool python_can_import(std::string_view interpreter, std::string_view module, std::chrono::milliseconds limit) {
  auto command = python::python_command_str(interpreter);
  command.args = {"-c", "import " + std::string(module)};
  auto run = python::run_with_timeout(command, limit);
  return run && run->exit_code == 0;
}

std::optional<std::filesystem::path> pip_entry_in_dir(const std::filesystem::path& folder) {
  std::filesystem::path interpreter = core::mac_venv_python_path(folder);
  std::error_code ec;
  if (!std::filesystem::exists(interpreter, ec)) return std::nullopt;
  if (!python_can_import(interpreter.string(), "pip")) return std::nullopt;
  return interpreter;
}

}  // namespace velto::media
