// find_python_candidates: every Python interpreter found on this machine, in
// discovery order, each once (paths equal ignoring ASCII case count as one).
//
// Sources, in order: every "python3" and "python" executable on PATH (folder
// by folder, in PATH order); when LOCALAPPDATA is set, "Programs/Python/
// python*/bin/python" under it (names in descending byte order); conda's
// "miniconda3/bin/python" and "anaconda3/bin/python" under HOME. Nothing is
// started; only files that exist are listed. Never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::python {

// Appends the trimmed text unless it is empty or the list already holds it
// (ASCII letters compared without regard to case).
void push_unique_ignoring_case(std::vector<std::string>& list, std::string_view text);

// Every "python3" and "python" on PATH, in PATH order.
std::vector<std::string> python_on_path();

std::vector<std::string> find_python_candidates();

}  // namespace velto::python
