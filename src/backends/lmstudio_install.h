// install_lmstudio: the one-click LM Studio install. When `lms` is found the
// job only starts the server (or ends at once when it already answers);
// otherwise it downloads the pinned release into a private folder, verifies
// it, places the AppImage, lets LM Studio set up `lms` (launching it briefly
// when needed), starts the server and waits until it answers. The job runs
// on a thread of its own and reports through AppState's lmstudio_install
// record (read by install_lmstudio_status). Thread-safe.
#pragma once

#include <nlohmann/json.hpp>

#include "backends/install_job_support.h"
#include "core/guarded.h"
#include "process/install_state.h"
#include "backends/members.h"


namespace velto::backends {

// {"status": "downloading"} when a job was started, else {"status": "already_installing"}.
nlohmann::ordered_json install_lmstudio(backends::BackendsMembers state, InstallWaits waits = {});

// The job's body (run on the job thread; exposed for tests).
void run_lmstudio_install_job(core::SharedGuarded<core::InstallStatus> record, InstallWaits waits);

}  // namespace velto::backends
