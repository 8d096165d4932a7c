// Whether an interpreter can import a module, and the interpreter of a
// folder's environment that has pip. Bounded child runs; blocking; never fail.
//
//   python_can_import  "-c", "import <module>" exits with code 0.
//   pip_entry_in_dir   "<folder>/bin/python" when it exists and imports "pip".
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "python/run_with_timeout.h"

namespace velto::media {

bool python_can_import(std::string_view interpreter, std::string_view module,
                       std::chrono::milliseconds limit = python::kRunTimeout);

std::optional<std::filesystem::path> pip_entry_in_dir(const std::filesystem::path& folder);

}  // namespace velto::media
