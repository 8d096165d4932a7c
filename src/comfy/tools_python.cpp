#include "comfy/tools_python.h"

#include <filesystem>

#include "comfy/comfy_locate.h"
#include "python/find_python.h"
#include "python/venv_python.h"

namespace velto::comfy {

std::string resolve_python_for_tools(core::Guarded<std::optional<std::string>>& comfyui_path,
                                     core::Guarded<std::string>& python_path) {
  std::optional<std::filesystem::path> folder;
  if (auto held = comfyui_path.snapshot()) folder = *held;
  else folder = find_comfyui_path();
  if (folder) {
    auto venv = python::find_venv_python(*folder);
    if (venv.kind == python::VenvPython::Kind::kFound) return venv.interpreter.string();
  }
  std::string resolved = python_path.snapshot();
  if (!resolved.empty() && resolved.find("WindowsApps") == std::string::npos) return resolved;
  std::string found = python::find_system_python();
  if (!found.empty() && found.find("WindowsApps") == std::string::npos) python_path.set(found);
  return found;
}

}  // namespace velto::comfy
