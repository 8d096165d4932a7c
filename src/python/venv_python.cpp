#include "python/venv_python.h"

#include <system_error>

#include "python/torch_packages.h"

namespace velto::python {

namespace fs = std::filesystem;

fs::path venv_scripts_python(const fs::path& base, const std::string& name) {
  return base / name / "bin" / "python";
}

fs::path venv_python_path(const fs::path& folder) { return venv_scripts_python(folder, "venv"); }

VenvPython find_venv_python(const fs::path& folder) {
  VenvPython note;
  for (const char* name : {"venv", ".venv"}) {
    fs::path interpreter = venv_scripts_python(folder, name);
    std::error_code ec;
    if (fs::exists(interpreter, ec)) return {VenvPython::Kind::kFound, interpreter, {}};
    if (note.kind != VenvPython::Kind::kNotFound) continue;
    fs::path env = folder / name;
    if (fs::exists(env / "pyvenv.cfg", ec) || site_packages_has(env)) {
      note = {VenvPython::Kind::kMissingInterpreter, interpreter, env};
    }
  }
  return note;
}

}  // namespace velto::python
