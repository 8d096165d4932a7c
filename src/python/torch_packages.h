// site_packages_has: whether a Python environment folder holds the package
// "torch" (Lib/site-packages, site-packages, lib[/X]/site-packages,
// lib64[/X]/site-packages). Blocking (a short folder walk); never fails.
#pragma once

#include <filesystem>

namespace velto::python {

bool site_packages_has(const std::filesystem::path& env);

}  // namespace velto::python
