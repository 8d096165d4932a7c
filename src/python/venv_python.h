// find_venv_python: the interpreter of a folder's own virtual environment.
//
// Looks at "venv", then ".venv" inside the folder; an environment's
// interpreter is "<env>/bin/python". The first interpreter that exists is
// Found. An environment folder whose interpreter is gone (it holds
// "pyvenv.cfg", or a site-packages folder with "torch") is noted as
// MissingInterpreter when no interpreter is found at all. Never fails.
#pragma once

#include <filesystem>
#include <string>

namespace velto::python {

struct VenvPython {
  enum class Kind { kNotFound, kFound, kMissingInterpreter } kind = Kind::kNotFound;
  std::filesystem::path interpreter;  // kFound: the interpreter; kMissing: where it should be
  std::filesystem::path env_dir;      // kMissingInterpreter: the environment folder
};

// "<base>/<name>/bin/python".
std::filesystem::path venv_scripts_python(const std::filesystem::path& base, const std::string& name);

VenvPython find_venv_python(const std::filesystem::path& folder);

}  // namespace velto::python
