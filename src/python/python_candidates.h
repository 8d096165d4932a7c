// Finding Python interpreters on this machine.
//
//   push_unique_candidate  appends the trimmed path unless it is empty, holds
//       "WindowsApps" or is already listed (paths compared exactly: the file
//       system tells letter cases apart).
//   push_unique_ignoring_case  the same comparison ignoring ASCII case, for
//       the ComfyUI interpreter choice; it drops no path by its text.
//   python_on_path  every executable "python3" then "python", PATH folder by
//       PATH folder.
//   versioned_pythons_on_path  every executable "python3.<digits>" in the
//       PATH folders, in PATH order, highest minor first within a folder.
//   python_dirs_in  the "python*" folders of a base folder (not links, names
//       in descending byte order), each as its "bin/python3" when that file
//       answers "--version".
//   first_python_in_dir  the first of those, printed as
//       "[Python] Found in <label>: <path>".
//   find_python_exes_under  the first "python*/bin/python3" under a folder
//       that passes is_usable_python.
//   conda_python_candidates  "$HOME/miniconda3/bin/python" and
//       "$HOME/anaconda3/bin/python".
//   find_python_candidates  every interpreter found, in discovery order: the
//       versioned ones on PATH, python_on_path, python_dirs_in of the Program
//       Files variables and of "$LOCALAPPDATA/Programs/Python" when set, and
//       the conda paths that exist. Only the folder scans run interpreters.
// Blocking; never fails; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::python {

void push_unique_candidate(std::vector<std::string>& list, std::string_view path);
void push_unique_ignoring_case(std::vector<std::string>& list, std::string_view text);

std::vector<std::string> python_on_path();
std::vector<std::string> versioned_pythons_on_path();

std::vector<std::string> python_dirs_in(const std::filesystem::path& base);
std::optional<std::string> first_python_in_dir(const std::filesystem::path& base, std::string_view label);
std::optional<std::string> find_python_exes_under(const std::filesystem::path& folder);
std::vector<std::string> conda_python_candidates();

std::vector<std::string> find_python_candidates();

// The variables that name Program Files folders, in the order they are tried.
inline constexpr const char* kProgramFilesVariables[] = {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"};

}  // namespace velto::python
