#include "backends/lmstudio_status.h"

#include "core/command_handler.h"
#include "python/python_commands.h"

namespace velto::backends {

nlohmann::ordered_json install_lmstudio_status(backends::BackendsMembers state) {
  return python::install_status_report(*state.lmstudio_install);
}

core::SyncHandler install_lmstudio_status_command(BackendsMembers members) {
  return core::sync_command(&install_lmstudio_status, core::bound(members));
}

}  // namespace velto::backends
