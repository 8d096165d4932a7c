#include "python/hf_download.h"

#include <array>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/fs_utils.h"
#include "process/install_workers.h"
#include "process/installer_runner.h"
#include "process/process_table.h"

namespace velto::python {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kRefusalPatterns{
    "GatedRepoError",   "401 Client Error", "403 Client Error",  "Cannot access gated repo",
    "Access to model",  "is restricted",    "Invalid user token"};
constexpr size_t kRefusalLines = 80;

bool refused_in_log(const core::InstallSlot& slot) {
  const core::InstallProgress progress = core::install_snapshot(*slot.status);
  const auto& logs = progress.logs;
  const size_t from = logs.size() > kRefusalLines ? logs.size() - kRefusalLines : 0;
  for (size_t i = from; i < logs.size(); ++i) {
    for (std::string_view pattern : kRefusalPatterns) {
      if (logs[i].find(pattern) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<uint64_t> child_read_total(uint32_t pid) {
  auto total = process::process_io_total(pid);
  if (!total) return std::nullopt;
  const process::ParentTable table = process::process_parent_table();
  for (uint32_t descendant : process::descendant_pids_from_table(pid, table)) {
    if (auto count = process::process_io_total(descendant)) *total += *count;
  }
  return total;
}

core::Status run_hf_download(const core::InstallSlot& slot, const process::ChildCommand& command,
                             const std::vector<fs::path>& watched, const HfTokenSlot& token,
                             const HfDownloadSupervision& supervision) {
  const auto clock = supervision.clock ? supervision.clock : [] { return std::chrono::steady_clock::now(); };
  for (int attempt = 1;; ++attempt) {
    core::StallWatchdog watchdog;
    watchdog.slot = slot;
    watchdog.progress = [watched] {
      uint64_t total = 0;
      for (const fs::path& folder : watched) total += core::dir_size(folder);
      return total;
    };
    watchdog.probe = supervision.probe ? supervision.probe : child_read_total;
    watchdog.clock = clock;
    watchdog.stall_limit = supervision.stall_time;
    watchdog.check_interval = supervision.check_interval;
    watchdog.limit_minutes = supervision.stall_minutes;
    const core::SharedFlag stop = watchdog.stop;
    const core::SharedFlag stalled = watchdog.stalled;
    std::thread watcher(core::stall_watchdog, watchdog);

    slot.child_watch->store(true);
    core::Status run = process::run_installer_command(slot, command);
    slot.child_watch->store(false);
    stop->store(true);
    watcher.join();

    if (run) return {};
    if (slot.cancel->load()) return run;
    if (!stalled->load()) {
      if (!refused_in_log(slot)) return run;
      const bool held = token && hf_token(*token).has_value();
      return core::fail(core::ErrorKind::kOther, held ? hf_token_no_access_text() : std::string(HF_NEEDS_TOKEN_TEXT));
    }
    if (attempt >= supervision.max_attempts) {
      return core::fail(core::ErrorKind::kTimedOut,
                        "The download stalled " + std::to_string(supervision.max_attempts) +
                            " times: no data arrived for " + std::to_string(supervision.stall_minutes) +
                            " minutes each time. Check the connection and start it again. What was downloaded "
                            "is kept.");
    }
    core::install_log(*slot.status, "The download stalled. Starting it again (attempt " +
                                        std::to_string(attempt + 1) + " of " +
                                        std::to_string(supervision.max_attempts) + "), what is on disk is kept.");
  }
}

uint64_t hf_partial_bytes(const fs::path& folder) {
  uint64_t removed = 0;
  std::error_code ec;
  const fs::path downloads = folder / ".cache" / "huggingface" / "download";
  for (fs::recursive_directory_iterator it(downloads, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    if (!it->path().filename().string().ends_with(".incomplete")) continue;
    const uint64_t size = it->file_size(entry_ec);
    if (entry_ec) continue;
    if (fs::remove(it->path(), entry_ec) && !entry_ec) removed += size;
  }
  return removed;
}

}  // namespace velto::python
