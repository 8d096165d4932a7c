#include "app/app_state.h"

#include "app/stop_all.h"
#include "python/find_python.h"

namespace velto::app {
using namespace velto::core;

AppState::AppState(const AppStateInit& init)
    : comfyui_host(init.comfyui_host),
      ollama_base(init.ollama_base),
      python_path(make_shared_guarded(init.python_path)),
      comfyui_port(init.comfyui_port),
      platform_facts(init.platform) {}

AppState::~AppState() { stop_all_backends(*this); }

std::optional<std::string> AppState::clone_locked_string() {
  return python::preferred_python(python_path);
}

}  // namespace velto::app
