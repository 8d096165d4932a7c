#include "media/python_import.h"

#include <system_error>

#include "core/fs_utils.h"
#include "python/run_with_timeout.h"

namespace velto::media {

std::optional<std::filesystem::path> pip_entry_in_dir(const std::filesystem::path& folder) {
  std::filesystem::path interpreter = core::mac_venv_python_path(folder);
  std::error_code ec;
  if (!std::filesystem::exists(interpreter, ec)) return std::nullopt;
  if (!python::python_can_import(interpreter.string(), "pip", python::kRunTimeout)) return std::nullopt;
  return interpreter;
}

}  // namespace velto::media
