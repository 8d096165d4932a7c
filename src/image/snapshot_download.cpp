#include "image/snapshot_download.h"

#include "core/errors.h"
#include "image/hub_listing.h"
#include "image/hub_names.h"
#include "image/snapshot_check.h"
#include "python/python_command.h"

namespace velto::image {

process::ChildCommand snapshot_download_command(const SnapshotRequest& request,
                                                const std::optional<std::string>& token) {
  process::ChildCommand command = python::python_command_str(request.python);
  command.arg("-c").arg(std::string(SNAPSHOT_DOWNLOAD_SCRIPT));
  command.arg(request.repo_id).arg(request.revision).arg(request.local_dir.string());
  for (const std::string& pattern : request.allow_patterns) command.arg(pattern);
  apply_hf_cache_env(command, request.engine_dir, token);
  return command;
}

core::Status run_snapshot_download(const core::InstallSlot& slot, const SnapshotRequest& request,
                                   const HfTokenSlot& token, const HfDownloadSupervision& supervision) {
  const process::ChildCommand command =
      snapshot_download_command(request, token ? hf_token(*token) : std::nullopt);
  if (const uint64_t removed = hf_partial_bytes(request.local_dir)) {
    core::install_log(*slot.status, "removed " + format_size(removed) + " that a stopped download left half written");
  }
  TRY(run_hf_download(slot, command, {request.local_dir, hf_cache_dir(request.engine_dir)}, token, supervision));
  hf_partial_bytes(request.local_dir);
  return {};
}

void record_installed_revision(const core::InstallSlot& slot, std::string_view repo_id,
                               const std::filesystem::path& snapshot, const std::filesystem::path& engine_dir) {
  auto written = write_installed_revision(hub_repo_dir(repo_id, engine_dir), snapshot);
  if (!written) {
    core::install_log(*slot.status, "could not record the installed revision: " + core::error_text(written.error()));
  }
}

}  // namespace velto::image
