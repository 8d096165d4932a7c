// install_lmstudio_status: reports the LM Studio install record, copied under
// its lock, in the same shape as the Python install report. Never fails.
#pragma once

#include <nlohmann/json.hpp>

#include "backends/members.h"
#include "core/command_table.h"

namespace velto::backends {

nlohmann::ordered_json install_lmstudio_status(backends::BackendsMembers state);
core::SyncHandler install_lmstudio_status_command(BackendsMembers members);

}  // namespace velto::backends
