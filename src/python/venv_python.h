// The interpreters of virtual environments.
//
//   venv_scripts_python  "<base>/<name>/bin/python".
//   venv_python_path     "<folder>/venv/bin/python".
//   find_venv_python     looks at "venv", then ".venv" inside the folder. The
//       first interpreter that exists is Found. An environment folder whose
//       interpreter is gone (it holds "pyvenv.cfg", or a site-packages folder
//       with "torch") is noted as MissingInterpreter, the answer when no
//       interpreter is found at all. Blocking (file checks); never fails.
#pragma once

#include <filesystem>
#include <string>

namespace velto::python {

struct VenvPython {
  enum class Kind { kNotFound, kFound, kMissingInterpreter } kind = Kind::kNotFound;
  std::filesystem::path interpreter;  // kFound: the interpreter; kMissing: where it should be
  std::filesystem::path env_dir;      // kMissingInterpreter: the environment folder
};

std::filesystem::path venv_scripts_python(const std::filesystem::path& base, const std::string& name);
std::filesystem::path venv_python_path(const std::filesystem::path& folder);

VenvPython find_venv_python(const std::filesystem::path& folder);

}  // namespace velto::python
