// The ComfyUI update: refuses a ComfyUI that renders, that this program did
// not start or that has local changes; pulls fast-forward only, brings the
// packages in line, rolls the code back to the noted commit on a cancel, and
// starts ComfyUI again after success.
//
//   start_comfy_update    the start command (job slot, "idle" record, thread)
//   update_comfy_job      the job body
//   comfy_local_changes   `git status --porcelain` lines, rotation folders
//                         of an environment rebuild left out
//   comfy_head_commit     HEAD's commit id
//   rollback_comfy_code   `git reset --hard` to the commit; the cancel text
//   update_outcome_text   the closing text for a restart's result
// Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "comfy/comfy_job.h"
#include "comfy/comfy_job_params.h"
#include "comfy/members.h"
#include "core/result.h"
#include "process/installer_registry.h"

namespace velto::comfy {

core::Result<nlohmann::ordered_json> start_comfy_update(ComfyMembers state, ComfyJobParams params = {});

void update_comfy_job(ComfyMembers state, ComfyJobGuard guard, const ComfyJobParams& params);

// Lines of a porcelain listing that count as local changes.
std::vector<std::string> porcelain_changes(std::string_view porcelain);

core::Result<std::vector<std::string>> comfy_local_changes(const std::filesystem::path& folder,
                                                           process::InstallerRegistry& installers);
core::Result<std::string> comfy_head_commit(const std::filesystem::path& folder,
                                            process::InstallerRegistry& installers);
std::string rollback_comfy_code(const std::filesystem::path& folder, const std::string& commit, std::string_view step,
                                process::InstallerRegistry& installers);

struct UpdateOutcome {
  std::string text;
  bool start_failed = false;
};
UpdateOutcome update_outcome_text(const core::Result<nlohmann::ordered_json>& started);

}  // namespace velto::comfy
