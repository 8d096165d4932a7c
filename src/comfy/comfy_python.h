// Which Python can run a ComfyUI folder.
//
//   interpreter_has_torch    python::site_packages_has of the interpreter's folder,
//                            then of the folder above it
//   extra_python_candidates  every "python3" and "python" on PATH, then
//                            LOCALAPPDATA's Programs/Python/*/bin/python
//   comfy_python_for_dir     a ComfyUI folder ("main.py") with an interpreter
//                            that holds torch: its venv/.venv, a portable
//                            "python_embeded" beside or inside it, or any
//                            extra candidate
//   pick_comfyui_python      for a folder without an environment of its own:
//                            the remembered choice (config.json
//                            "comfyui_python"), the app's Python, every
//                            interpreter found, first by their package
//                            folders and then by asking each one; a new
//                            choice is remembered
//   comfy_missing_python_text  the refusal for an environment whose
//                            interpreter is gone
// Blocking (file walks, child runs); never fail.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velto::comfy {

bool interpreter_has_torch(const std::filesystem::path& interpreter);
std::vector<std::string> extra_python_candidates();
bool comfy_python_for_dir(const std::filesystem::path& folder);
std::optional<std::string> pick_comfyui_python(const std::filesystem::path& comfy_folder,
                                               const std::string& app_python);
std::string comfy_missing_python_text(const std::filesystem::path& env_dir,
                                      const std::filesystem::path& interpreter);

// "python_embeded/bin/python" beside the folder (in its parent), else inside
// it; nothing when neither exists.
std::optional<std::filesystem::path> portable_python_for(const std::filesystem::path& comfy_folder);

}  // namespace velto::comfy
