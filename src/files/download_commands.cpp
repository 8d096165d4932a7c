#include "files/download_commands.h"

#include <set>
#include <system_error>

#include "core/command_handler.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "files/download_manager.h"
#include "files/download_rules.h"
#include "files/download_size.h"
#include "files/download_space.h"
#include "files/expected_sha256.h"
#include "files/free_space.h"
#include "files/model_folder_commands.h"
#include "files/model_names.h"
#include "files/orphan_downloads.h"

namespace velto::files {
namespace fs = std::filesystem;
namespace {

using Reply = core::Result<nlohmann::json>;

std::string conflict_text(const std::string& name, const std::string& other) {
  return "Another download is already writing a file called " + name + " (to " + other +
         "). Wait for it to finish, then start this one again.";
}

core::Result<std::optional<std::string>> checked_sha256(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  auto parsed = parse_expected_sha256(*text);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return std::optional<std::string>(*parsed);
}

// The existing-destination rule of the two fresh starts: nothing to do
// ("exists"), or go on and fetch it again.
std::optional<nlohmann::json> existing_destination(const FilesMembers& members, const fs::path& destination,
                                                   const std::string& name, const std::string& url) {
  std::error_code ec;
  auto status = fs::status(destination, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  uint64_t local = fs::file_size(destination, ec);
  if (ec) local = 0;
  const nlohmann::json exists = {{"status", "exists"}, {"path", process::lossy_utf8(destination.string())}};
  auto host = probe_download_size(url, members.resolve);
  if (host && *host != 0 && *host == local) return exists;
  if (host && *host != 0) {
    core::say("[Download] " + name + " exists with " + std::to_string(local) + " bytes but the host states " +
              std::to_string(*host) + " — fetching it again");
    return std::nullopt;
  }
  core::say("[Download] " + name + " exists with " + std::to_string(local) +
            " bytes and the host states no size — accepted UNVERIFIED");
  return exists;
}

// Claims the id and starts the task; the reply of a refused claim otherwise.
std::optional<nlohmann::json> claim_and_start(const FilesMembers& members, DownloadJob job,
                                              const std::function<nlohmann::json(const std::string&)>& elsewhere) {
  ClaimOutcome claim;
  {
    auto table = members.downloads->lock();
    claim = claim_download_entry(*table, job.id, job.file_name, job.destination, job.offset);
  }
  if (const auto* other = std::get_if<BusyElsewhere>(&claim)) return elsewhere(other->other);
  if (std::holds_alternative<Busy>(claim)) return nlohmann::json{{"status", "already_running"}, {"id", job.id}};
  start_download(members, std::move(job));
  return std::nullopt;
}

DownloadJob job_for(const std::string& id, const std::string& file_name, const fs::path& destination,
                    const StartArgs& args, std::optional<std::string> sha256) {
  DownloadJob job;
  job.id = id;
  job.file_name = file_name;
  job.url = args.url;
  job.destination = destination;
  job.expected_bytes = args.expected_bytes;
  job.expected_sha256 = std::move(sha256);
  job.token = args.auth_token;
  job.offset = partial_offset(destination);
  return job;
}

}  // namespace

Reply download_model(const FilesMembers& members, const std::string& subfolder, const std::string& filename,
                     const StartArgs& args) {
  // The digest is checked first, so a malformed one creates nothing.
  auto sha256 = checked_sha256(args.expected_sha256);
  if (!sha256) return std::unexpected(std::move(sha256).error());
  std::optional<std::string> comfy_path = members.comfyui_path->snapshot();
  if (!comfy_path && members.folders.discover_comfyui) {
    // The search runs without the setting's lock; a path set meanwhile wins.
    if (auto found = members.folders.discover_comfyui()) {
      core::say("[Download] Auto-discovered ComfyUI at: " + *found);
      auto path = members.comfyui_path->lock();
      if (!*path) *path = *found;
      comfy_path = *path;
    }
  }
  auto folder = members.folders.target_dir(comfy_path, subfolder);
  if (!folder) return core::fail(folder.error().kind, core::error_text(folder.error()));
  const fs::path destination = *folder / safe_file_name(filename);
  if (auto exists = existing_destination(members, destination, filename, args.url)) return *exists;
  auto job = job_for(filename, filename, destination, args, *sha256);
  if (auto refused = claim_and_start(members, std::move(job), [&](const std::string& other) {
        return nlohmann::json{{"status", "error"}, {"error", conflict_text(filename, other)}};
      })) {
    return *refused;
  }
  return nlohmann::json{{"status", "started"}, {"id", filename}};
}

Reply resume_download(const FilesMembers& members, const std::string& id, const std::string& subfolder,
                      const StartArgs& args) {
  auto sha256 = checked_sha256(args.expected_sha256);
  if (!sha256) return std::unexpected(std::move(sha256).error());
  const std::optional<std::string> comfy_path = members.comfyui_path->snapshot();
  auto folder = members.folders.target_dir(comfy_path, subfolder);
  if (!folder) return core::fail(folder.error().kind, core::error_text(folder.error()));
  // The same cleaned name the first start wrote under.
  const fs::path destination = *folder / safe_file_name(id);
  auto job = job_for(id, id, destination, args, *sha256);
  const uint64_t offset = job.offset;
  if (auto refused = claim_and_start(members, std::move(job), [&](const std::string& other) {
        return nlohmann::json{{"status", "error"},
                              {"error", "Another download is already writing a file called " + id + " (to " + other +
                                            ")."}};
      })) {
    return *refused;
  }
  return nlohmann::json{{"status", "resuming"}, {"offset", offset}};
}

Reply download_model_to_path(const FilesMembers& members, const std::string& dest_dir, const std::string& filename,
                             const StartArgs& args) {
  auto sha256 = checked_sha256(args.expected_sha256);
  if (!sha256) return std::unexpected(std::move(sha256).error());
  std::error_code ec;
  fs::create_directories(dest_dir, ec);
  if (ec) return core::fail(core::ErrorKind::kIo, "Create dest dir: " + core::error_text(core::os_error(ec)));
  const fs::path destination = fs::path(dest_dir) / safe_file_name(filename);
  if (auto exists = existing_destination(members, destination, filename, args.url)) return *exists;
  auto job = job_for(filename, filename, destination, args, *sha256);
  job.directed = true;
  if (auto refused = claim_and_start(members, std::move(job), [&](const std::string& other) {
        return nlohmann::json{{"status", "error"}, {"error", conflict_text(filename, other)}};
      })) {
    return *refused;
  }
  return nlohmann::json{{"status", "started"}, {"id", filename}};
}

Reply check_download_space(const FilesMembers& members, const std::optional<std::string>& subfolder,
                           const std::optional<std::string>& dest_dir, uint64_t required_bytes) {
  fs::path folder;
  if (dest_dir && !dest_dir->empty()) {
    folder = *dest_dir;
  } else if (subfolder) {
    auto target = members.folders.target_dir(members.comfyui_path->snapshot(), *subfolder);
    if (!target) return core::fail(target.error().kind, core::error_text(target.error()));
    folder = *target;
  } else {
    return core::fail(core::ErrorKind::kInvalidArgument, "check_download_space needs a subfolder or a destDir");
  }
  const uint64_t promised = promised_bytes(members.downloads->snapshot());
  auto free = members.free_space ? members.free_space(folder) : free_space_for_path(folder);
  return download_space_reply(required_bytes, promised, free);
}

nlohmann::json find_orphan_downloads(const FilesMembers& members, const std::vector<std::string>& extra_dirs) {
  auto roots = members.folders.root_folders(extra_dirs);
  std::set<std::string> known;
  {
    auto table = members.downloads->lock();
    for (const auto& [id, entry] : *table) known.insert(download_stem(id));
  }
  return scan_orphan_downloads(roots, known);
}

core::Result<std::nullptr_t> set_download_limit(const FilesMembers& members, double mb_per_second) {
  auto limit = download_limit_from_mb(mb_per_second);
  if (!limit) return std::unexpected(std::move(limit).error());
  members.limiter->set_limit(*limit);
  return nullptr;
}

void register_download_commands(core::CommandTable& table, const FilesMembers& members) {
  using core::bound;
  using core::named;
  using core::optional_named;
  using core::sync_command;
  auto start_args = [](std::string url, std::optional<uint64_t> bytes, std::optional<std::string> sha256,
                       std::optional<std::string> token) {
    return StartArgs{std::move(url), bytes, std::move(sha256), std::move(token)};
  };
  table.add("download_model",
            sync_command(
                [start_args](std::string url, std::string subfolder, std::string filename,
                             std::optional<uint64_t> bytes, std::optional<std::string> sha256,
                             std::optional<std::string> token, FilesMembers state) {
                  return download_model(state, subfolder, filename,
                                        start_args(std::move(url), bytes, std::move(sha256), std::move(token)));
                },
                named<std::string>("url"), named<std::string>("subfolder"), named<std::string>("filename"),
                optional_named<uint64_t>("expectedBytes"), optional_named<std::string>("expectedSha256"),
                optional_named<std::string>("authToken"), bound(members)));
  table.add("resume_download",
            sync_command(
                [start_args](std::string id, std::string url, std::string subfolder, std::optional<uint64_t> bytes,
                             std::optional<std::string> sha256, std::optional<std::string> token,
                             FilesMembers state) {
                  return resume_download(state, id, subfolder,
                                         start_args(std::move(url), bytes, std::move(sha256), std::move(token)));
                },
                named<std::string>("id"), named<std::string>("url"), named<std::string>("subfolder"),
                optional_named<uint64_t>("expectedBytes"), optional_named<std::string>("expectedSha256"),
                optional_named<std::string>("authToken"), bound(members)));
  table.add("download_model_to_path",
            sync_command(
                [start_args](std::string url, std::string dest_dir, std::string filename,
                             std::optional<uint64_t> bytes, std::optional<std::string> sha256,
                             std::optional<std::string> token, FilesMembers state) {
                  return download_model_to_path(
                      state, dest_dir, filename, start_args(std::move(url), bytes, std::move(sha256), std::move(token)));
                },
                named<std::string>("url"), named<std::string>("destDir"), named<std::string>("filename"),
                optional_named<uint64_t>("expectedBytes"), optional_named<std::string>("expectedSha256"),
                optional_named<std::string>("authToken"), bound(members)));
  table.add("check_download_space",
            sync_command(
                [](std::optional<std::string> subfolder, std::optional<std::string> dest_dir, uint64_t required,
                   FilesMembers state) { return check_download_space(state, subfolder, dest_dir, required); },
                optional_named<std::string>("subfolder"), optional_named<std::string>("destDir"),
                named<uint64_t>("requiredBytes"), bound(members)));
  table.add("find_orphan_downloads",
            sync_command(
                [](std::optional<std::vector<std::string>> extra, FilesMembers state) {
                  return find_orphan_downloads(state, extra.value_or(std::vector<std::string>{}));
                },
                optional_named<std::vector<std::string>>("extraDirs"), bound(members)));
  table.add("set_download_limit",
            sync_command([](double mb, FilesMembers state) { return set_download_limit(state, mb); },
                         named<double>("mbPerSec"), bound(members)));
  table.add("download_progress",
            sync_command([](FilesMembers state) { return download_progress(state); }, bound(members)));
  table.add("pause_download",
            sync_command([](std::string id, FilesMembers state) { return pause_download(state, id); },
                         named<std::string>("id"), bound(members)));
  table.add("cancel_download",
            sync_command([](std::string id, FilesMembers state) { return cancel_download(state, id); },
                         named<std::string>("id"), bound(members)));
  table.add("clear_download_entry",
            sync_command([](std::string id, FilesMembers state) { return clear_download_entry(state, id); },
                         named<std::string>("id"), bound(members)));
  register_model_folder_commands(table, members);
}

}  // namespace velto::files
