#include "backends/lmstudio_status.h"

#include "core/command_handler.h"
#include "python/python_commands.h"

namespace velto::backends {

nlohmann::ordered_json install_lmstudio_status(core::AppState& state) {
  return python::install_status_report(*state.lmstudio_install);
}

core::SyncHandler install_lmstudio_status_command() {
  return core::sync_command(&install_lmstudio_status, core::app_state());
}

}  // namespace velto::backends
