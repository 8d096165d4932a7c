// create_venv: the virtual environment "venv" inside an owning folder (the
// ComfyUI folder), made with `python -m venv`.
//
// Answers the environment's interpreter at once when "venv" and its
// interpreter exist. Otherwise runs the child (both outputs read whole,
// polled every 200 ms, its id in the installer registry while it runs). A
// raised cancel flag kills the child's tree, deletes the half-made "venv"
// and fails with "cancelled"; every other failure is one text for the user.
// Blocking; thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "process/installer_registry.h"

namespace velto::python {

std::expected<std::filesystem::path, std::string> create_venv(const std::filesystem::path& owning_folder,
                                                              std::string_view python, const core::SharedFlag& cancel,
                                                              process::InstallerRegistry& installers);

// The text of a failed `python -m venv` that is not about a missing module.
std::string venv_creation_failure_text(std::string_view combined, int exit_code);

}  // namespace velto::python
