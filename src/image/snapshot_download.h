// Downloads of hub snapshots by the hub's own Python library, run as a child
// of an engine's environment under the download supervisor, and the record of
// the revision a cache now holds.
//
//   run_snapshot_download     SNAPSHOT_DOWNLOAD_SCRIPT with the repository
//                             id, revision, local folder and allow patterns as
//                             its arguments (never pasted into the program),
//                             the engine's cache environment and token;
//                             partial files of a stopped run are removed (and
//                             logged) first and again after success.
//   record_installed_revision write_installed_revision for the repository's
//                             cache folder; a failure is only logged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "image/hf_download.h"
#include "image/hf_token.h"
#include "process/child_command.h"
#include "process/install_state.h"

namespace velto::image {

struct SnapshotRequest {
  std::string python;                  // the engine's interpreter
  std::filesystem::path engine_dir;    // whose cache environment the child gets
  std::string repo_id;
  std::string revision;
  std::filesystem::path local_dir;
  std::vector<std::string> allow_patterns;
};

// The prepared child, as run_snapshot_download runs it.
process::ChildCommand snapshot_download_command(const SnapshotRequest& request,
                                                const std::optional<std::string>& token);

core::Status run_snapshot_download(const core::InstallSlot& slot, const SnapshotRequest& request,
                                   const HfTokenSlot& token, const HfDownloadSupervision& supervision = {});

void record_installed_revision(const core::InstallSlot& slot, std::string_view repo_id,
                               const std::filesystem::path& snapshot, const std::filesystem::path& engine_dir);

}  // namespace velto::image
