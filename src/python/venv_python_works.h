// The checks of a Python environment that the voice engine and the private
// Python share.
//
//   voice_python_version  the interpreter's "major.minor.micro", run through
//       clean_python_env with no time limit (standard error discarded); none
//       when the path is not a regular file, the child cannot start, exits
//       with another code than 0 or prints nothing.
//   venv_python_works  "<folder>/venv/pyvenv.cfg" is a regular file and
//       voice_python_version of "<folder>/venv/bin/python" answers.
// Blocking; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velto::python {

std::optional<std::string> voice_python_version(const std::filesystem::path& interpreter);
bool venv_python_works(const std::filesystem::path& folder);

}  // namespace velto::python
