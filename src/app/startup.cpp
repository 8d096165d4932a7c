#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <spdlog/spdlog.h>
#include <stdexcept>

#include "core/console_line.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "app/startup_settings.h"
#include "core/version.h"
#include "python/find_python.h"

namespace velto::app {
using namespace velto::core;
AppStateInit prepare_startup() {
  if (auto logging = init_logging(); !logging) {
    throw std::runtime_error("logging could not be set up: " + error_text(logging.error()));
  }
  spdlog::info("Velto AI starting version={}", kVersion);

  AppStateInit init;
  init.platform = platform::this_build_facts();
  init.python_path = python::find_system_python();
  say(init.python_path.empty()
          ? "[Python] Resolved: <none — install_python required for ComfyUI / agent code-exec>"
          : "[Python] Resolved: " + init.python_path);

  auto config_path = config_json_path();
  ConfigLoad config = load_config_object(config_path);
  if (config.problem) {
    std::string aside;
    if (auto backup = keep_broken_config_aside(config_path)) {
      aside = "; a copy is kept as " + backup->string();
    }
    spdlog::warn("settings file {} was not used ({}); starting with default settings{}",
                 config_path.string(), *config.problem, aside);
  }

  std::optional<std::string> ollama_host;
  if (const char* value = std::getenv("OLLAMA_HOST")) ollama_host = value;
  StartupSettings settings = read_startup_settings(config.object, ollama_host);
  for (const auto& line : settings.console_lines) say(line);
  for (const auto& warning : settings.warnings) spdlog::warn("{}", warning);
  std::fflush(stdout);

  init.comfyui_port = settings.comfyui_port;
  init.comfyui_host = settings.comfyui_host;
  init.ollama_base = settings.ollama_base;
  return init;
}

}  // namespace velto::app
