#include "files/download_manager.h"

#include <system_error>
#include <thread>

#include "core/console_line.h"
#include "core/lossy_utf8.h"
#include "files/download_rules.h"
#include "files/download_task.h"
#include "files/model_names.h"

namespace velto::files {
namespace fs = std::filesystem;

ClaimOutcome claim_download_entry(DownloadTable& table, const std::string& id, const std::string& file_name,
                                  const fs::path& destination, uint64_t progress) {
  const std::string dest = process::lossy_utf8(destination.string());
  if (auto it = table.find(id); it != table.end() && is_active_status(it->second.status)) {
    if (!it->second.dest.empty() && it->second.dest != dest) return BusyElsewhere{it->second.dest};
    return Busy{};
  }
  // Two destinations that differ only in their extension share one partial.
  const fs::path partial = partial_path_for(destination);
  for (const auto& [other_id, entry] : table) {
    if (other_id != id && is_active_status(entry.status) && !entry.dest.empty() &&
        partial_path_for(fs::path(entry.dest)) == partial) {
      return BusyElsewhere{entry.dest};
    }
  }
  DownloadEntry fresh;
  fresh.filename = file_name;
  fresh.status = "connecting";
  fresh.dest = dest;
  fresh.progress = progress;
  table[id] = std::move(fresh);
  return Claimed{};
}

uint64_t partial_offset(const fs::path& destination) {
  std::error_code ec;
  auto size = fs::file_size(partial_path_for(destination), ec);
  return ec ? 0 : size;
}

void start_download(const FilesMembers& members, DownloadJob job) {
  job.cancel = core::make_cancel_token();
  {
    auto controls = members.download_controls->lock();
    (*controls)[job.id] = DownloadControl{job.cancel};
  }
  std::thread([members, job = std::move(job)] {
    auto outcome = download_model_task(members, job);
    handle_download_outcome(members, job, outcome);
  }).detach();
}

void handle_download_outcome(const FilesMembers& members, const DownloadJob& job, const DownloadOutcome& outcome) {
  const std::string& name = job.file_name;
  if (std::holds_alternative<Completed>(outcome)) {
    {
      auto table = members.downloads->lock();
      if (auto it = table->find(job.id); it != table->end()) it->second.status = "complete";
    }
    if (job.directed) {
      core::say("[Download] Complete: " + name + " -> " +
                process::lossy_utf8(job.destination.parent_path().string()));
    } else {
      core::say("[Download] Complete: " + name);
    }
  } else if (std::holds_alternative<Paused>(outcome)) {
    core::say("[Download] Paused: " + name);
  } else if (std::holds_alternative<Cancelled>(outcome)) {
    // The partial file goes first, so a download that no longer shows has nothing left on disk.
    std::error_code ec;
    fs::remove(partial_path_for(job.destination), ec);
    members.downloads->lock()->erase(job.id);
    if (!job.directed) core::say("[Download] Cancelled: " + name);
  } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
    {
      auto table = members.downloads->lock();
      if (auto it = table->find(job.id); it != table->end()) {
        it->second.status = "error";
        it->second.error = failed->text;
      }
    }
    if (!job.directed) core::say("[Download] Failed: " + name + " - " + failed->text);
  }
  // Only its own flag: a newer task for the same id keeps its pause and cancel.
  auto controls = members.download_controls->lock();
  if (auto it = controls->find(job.id); it != controls->end() && it->second.cancel == job.cancel) controls->erase(it);
}

nlohmann::json download_progress(const FilesMembers& members) {
  const DownloadTable copy = members.downloads->snapshot();
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [id, entry] : copy) out[id] = entry;
  return out;
}

namespace {

void raise_flag(const FilesMembers& members, const std::string& id) {
  core::CancelToken flag;
  {
    auto controls = members.download_controls->lock();
    if (auto it = controls->find(id); it != controls->end()) flag = it->second.cancel;
  }
  if (flag) flag->cancel();
}

}  // namespace

nlohmann::json pause_download(const FilesMembers& members, const std::string& id) {
  {
    auto table = members.downloads->lock();
    auto it = table->find(id);
    if (it != table->end()) {
      if (it->second.status != "downloading" && it->second.status != "connecting") {
        return {{"status", "not_active"}};
      }
      it->second.status = "pausing";
    }
  }
  raise_flag(members, id);
  return {{"status", "pausing"}};
}

nlohmann::json cancel_download(const FilesMembers& members, const std::string& id) {
  raise_flag(members, id);
  std::optional<std::string> dest;
  {
    auto table = members.downloads->lock();
    auto it = table->find(id);
    if (it != table->end() && (it->second.status == "paused" || it->second.status == "error")) {
      dest = it->second.dest;
      table->erase(it);
    }
  }
  if (!dest) return {{"status", "cancelled"}};
  std::error_code ec;
  if (!dest->empty()) {
    fs::remove(partial_path_for(fs::path(*dest)), ec);
  } else if (auto comfy = members.comfyui_path->snapshot()) {
    // The id is the caller's text: only its cleaned file name is joined.
    const std::string name = safe_file_name(id);
    for (const char* folder : {"diffusion_models", "checkpoints", "vae", "text_encoders", "loras"}) {
      fs::remove(partial_path_for(fs::path(*comfy) / "models" / folder / name), ec);
    }
  }
  return {{"status", "cancelled"}};
}

nlohmann::json clear_download_entry(const FilesMembers& members, const std::string& id) {
  auto table = members.downloads->lock();
  auto it = table->find(id);
  if (it == table->end()) return {{"status", "not_found"}};
  if (is_active_status(it->second.status)) return {{"status", "still_active"}};
  table->erase(it);
  return {{"status", "cleared"}};
}

}  // namespace velto::files
