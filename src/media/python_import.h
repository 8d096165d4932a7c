// The interpreter of a folder's environment that has pip.
//
//   pip_entry_in_dir   "<folder>/bin/python" when it exists and imports "pip"
//                      (a bounded probe). Blocking; never fails.
// python_can_import itself lives on the python floor (python/python_import.h).
#pragma once

#include <filesystem>
#include <optional>

#include "python/python_import.h"

namespace velto::media {

using python::python_can_import;

std::optional<std::filesystem::path> pip_entry_in_dir(const std::filesystem::path& folder);

}  // namespace velto::media
