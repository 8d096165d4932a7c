/*
 * Turns the environment lookup's interpreter into a filesystem path, passing on an empty result
 * when there is none.
 */
#include "media/python_import.h"

#include "python/engine_envs.h"

namespace velto::media {

std::optional<std::filesystem::path> pip_entry_in_dir(const std::filesystem::path& folder) {
  auto interpreter = python::venv_python_with_pip(folder);
  if (!interpreter) return std::nullopt;
  return std::filesystem::path(*interpreter);
}

}  // namespace velto::media
