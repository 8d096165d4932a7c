#include "python/venv_rotation.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/errors.h"
#include "core/text.h"
#include "python/venv_python.h"

namespace velto::python {

namespace fs = std::filesystem;

namespace {

constexpr size_t kShortestRotationName = 12;

bool is_rotation_dir(const fs::directory_entry& entry, std::initializer_list<std::string_view> prefixes) {
  std::string name = entry.path().filename().string();
  if (!core::is_valid_utf8(name) || name.size() < kShortestRotationName) return false;
  if (std::none_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return name.starts_with(p); })) {
    return false;
  }
  std::error_code ec;
  return entry.is_directory(ec);
}

}  // namespace

std::string remove_old_venv(const fs::path& folder, const std::error_code& error) {
  return "Could not remove the old venv at " + folder.string() + ": " + core::os_error_text(error.value()) +
         ". Close anything using it and retry.";
}

std::string staging_suffix(std::string_view prefix) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return std::string(prefix) + std::to_string(nanos) + "-" + std::to_string(::getpid());
}

void sweep_stale_venvs(const fs::path& owning_folder) {
  std::error_code ec;
  for (fs::directory_iterator it(owning_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_rotation_dir(*it, {kOldVenvPrefix, kNewVenvPrefix})) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    if (removed) {
      spdlog::warn("a retired or staging venv could not be swept (folder: {}, error: {})", it->path().string(),
                   core::os_error_text(removed.value()));
    }
  }
}

void restore_orphaned_venv(const fs::path& owning_folder) {
  std::error_code ec;
  if (fs::exists(venv_scripts_python(owning_folder, "venv"), ec)) return;
  std::vector<std::pair<fs::file_time_type, fs::path>> old;
  fs::directory_iterator it(owning_folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!is_rotation_dir(*it, {kOldVenvPrefix})) continue;
    std::error_code time_error;
    old.emplace_back(it->last_write_time(time_error), it->path());
  }
  if (old.empty()) {
    sweep_stale_venvs(owning_folder);
    return;
  }
  std::stable_sort(old.begin(), old.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::error_code renamed;
  fs::rename(old.back().second, owning_folder / "venv", renamed);
  if (renamed) {
    spdlog::warn("could not restore an orphaned venv left by an interrupted rebuild (folder: {}, error: {})",
                 old.back().second.string(), core::os_error_text(renamed.value()));
  }
  old.pop_back();
  for (const auto& [time, folder] : old) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  sweep_stale_venvs(owning_folder);
}

void spawn_named_thread(const fs::path& owning_folder, std::optional<fs::path> retired) {
  std::thread([owning_folder, retired = std::move(retired)] {
    if (retired) {
      std::error_code removed;
      fs::remove_all(*retired, removed);
      if (removed) {
        spdlog::warn("the retired venv could not be deleted (folder: {}, error: {})", retired->string(),
                     core::os_error_text(removed.value()));
      }
    }
    sweep_stale_venvs(owning_folder);
  }).detach();
}

std::optional<std::string> venv_rotation_names(std::istream& lines) {
  for (std::string line; std::getline(lines, line);) {
    if (core::trim(line).empty()) continue;
    if (line.size() <= 3) return line;
    std::string_view path = std::string_view(line).substr(3);
    while (!path.empty() && (path.front() == ' ' || path.front() == '\t')) path.remove_prefix(1);
    if (path.starts_with(kOldVenvPrefix) || path.starts_with(kNewVenvPrefix) || path.starts_with(kFailedVenvPrefix)) {
      continue;
    }
    return line;
  }
  return std::nullopt;
}

}  // namespace velto::python
