// install_ollama: the one-click Ollama install. The job downloads the pinned
// release into a private folder, verifies it, unpacks it into
// $XDG_DATA_HOME/velto-ai/ollama, starts `ollama serve` (kept in AppState's
// ollama_child and in the job group, replacing and killing an earlier child
// there) and waits until http://localhost:11434/api/tags answers. It runs on
// a thread of its own and reports through AppState's ollama_install record.
// Thread-safe.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "backends/install_job_support.h"
#include "core/guarded.h"
#include "process/install_state.h"
#include "process/child_handle.h"
#include "backends/members.h"


namespace velto::backends {

using SharedChild = core::SharedGuarded<std::optional<process::ChildHandle>>;

nlohmann::ordered_json install_ollama(backends::BackendsMembers state, InstallWaits waits = {});
nlohmann::ordered_json install_ollama_status(backends::BackendsMembers state);

// The job's body (run on the job thread; exposed for tests).
void run_ollama_install_job(core::SharedGuarded<core::InstallStatus> record, SharedChild child, InstallWaits waits);

}  // namespace velto::backends
