// venv_python_works: whether the voice engine's environment in `folder`
// ("venv") is usable: it holds "pyvenv.cfg" and its "bin/python", started
// with a clean Python environment, reports its version. Blocks up to 30 s on
// the child; thread-safe.
#pragma once

#include <filesystem>

namespace velto::python {

bool venv_python_works(const std::filesystem::path& folder);

}  // namespace velto::python
