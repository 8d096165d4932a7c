#include "comfy/comfy_python.h"

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/settings_file.h"
#include "core/text.h"
#include "python/python_candidates.h"
#include "python/python_command.h"
#include "python/torch_packages.h"
#include "python/run_with_timeout.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velto_ai::commands::process";

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<std::string> remembered_python(const fs::path& comfy_folder) {
  auto config = core::load_config_object().object;
  auto entry = config.find("comfyui_python");
  if (entry == config.end() || !entry->is_object()) return std::nullopt;
  auto folder = entry->find("comfyui");
  auto python = entry->find("python");
  if (folder == entry->end() || !folder->is_string() || python == entry->end() || !python->is_string()) {
    return std::nullopt;
  }
  if (fs::path(folder->get<std::string>()).lexically_normal() != comfy_folder.lexically_normal()) {
    return std::nullopt;
  }
  std::string trimmed(core::trim(python->get<std::string>()));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> first_with_torch(const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    if (interpreter_has_torch(candidate)) return candidate;
  }
  return std::nullopt;
}

void remember_choice(const fs::path& comfy_folder, const std::string& python) {
  core::log::info(kTarget, "comfyui without venv bound to the python that holds torch",
                  {{"python", python}, {"comfyui", comfy_folder.string()}});
  auto written = core::update_config([&](nlohmann::json& object) {
    object["comfyui_python"] = {{"comfyui", comfy_folder.string()}, {"python", python}};
  });
  if (!written) {
    core::log::warn(kTarget, "could not remember the ComfyUI python choice",
                    {{"error", written.error().message}});
  }
}

}  // namespace

bool interpreter_has_torch(const fs::path& interpreter) {
  fs::path folder = interpreter.parent_path();
  if (!folder.empty() && python::site_packages_has(folder)) return true;
  fs::path above = folder.parent_path();
  return !above.empty() && python::site_packages_has(above);
}

std::vector<std::string> extra_python_candidates() {
  std::vector<std::string> list = python::python_on_path();
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != '\0') {
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(local) / "Programs" / "Python", ec), end; !ec && it != end;
         it.increment(ec)) {
      fs::path interpreter = it->path() / "bin" / "python";
      if (path_exists(interpreter)) list.push_back(interpreter.string());
    }
  }
  return list;
}

std::optional<fs::path> portable_python_for(const fs::path& comfy_folder) {
  fs::path parent = comfy_folder.parent_path();
  if (!parent.empty() && parent != comfy_folder) {
    fs::path beside = parent / "python_embeded" / "bin" / "python";
    if (path_exists(beside)) return beside;
  }
  fs::path inside = comfy_folder / "python_embeded" / "bin" / "python";
  if (path_exists(inside)) return inside;
  return std::nullopt;
}

bool comfy_python_for_dir(const fs::path& folder) {
  std::vector<std::string> extra = extra_python_candidates();
  if (!path_exists(folder / "main.py")) return false;
  if (python::site_packages_has(folder / "venv") || python::site_packages_has(folder / ".venv")) return true;
  fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder && python::site_packages_has(parent / "python_embeded")) return true;
  if (python::site_packages_has(folder / "python_embeded")) return true;
  for (const auto& candidate : extra) {
    if (interpreter_has_torch(candidate)) return true;
  }
  return false;
}

std::optional<std::string> pick_comfyui_python(const fs::path& comfy_folder, const std::string& app_python) {
  std::optional<std::string> remembered = remembered_python(comfy_folder);
  std::vector<std::string> candidates;
  if (remembered) python::push_unique_ignoring_case(candidates, *remembered);
  python::push_unique_ignoring_case(candidates, app_python);
  std::optional<std::string> choice = first_with_torch(candidates);
  if (!choice) {
    for (const auto& found : python::find_python_candidates()) python::push_unique_ignoring_case(candidates, found);
    for (const auto& found : extra_python_candidates()) python::push_unique_ignoring_case(candidates, found);
    choice = first_with_torch(candidates);
  }
  if (!choice) {
    for (const auto& candidate : candidates) {
      auto command = python::python_command_str(candidate);
      command.arg("-c").arg("import importlib.util, sys; sys.exit(0 if importlib.util.find_spec('torch') else 1)");
      auto run = python::run_with_timeout(command);
      if (run && run->exit_code == 0) {
        choice = candidate;
        break;
      }
    }
  }
  if (!choice) return std::nullopt;
  if (!remembered || *remembered != *choice) remember_choice(comfy_folder, *choice);
  return choice;
}

std::string comfy_missing_python_text(const fs::path& env_dir, const fs::path& interpreter) {
  return "ComfyUI has its own Python environment at " + env_dir.string() +
         ", but the interpreter inside it is missing: " + interpreter.string() +
         "\n\nVelto AI did not start ComfyUI with a different Python. This install's packages live in that "
         "environment, so any other interpreter would fail on the first import and report a problem that is not "
         "the real one.\n\nRepair environment, in Settings, AI Backends, rebuilds it. Models, outputs and custom "
         "nodes are left alone.";
}

}  // namespace velto::comfy
