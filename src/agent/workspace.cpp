#include "agent/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/chat_folder.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "files/chat_paths.h"
#include "files/file_read_tools.h"
#include "files/file_write_tools.h"
#include "files/guarded_open.h"
#include "files/workspace_paths.h"
#include "python/subdir_names.h"

namespace velto::agent {
namespace {

core::Error text_error(std::string message) { return core::Error::make(core::ErrorKind::kOther, std::move(message)); }

// The chat's workspace and the vetted target inside it, both from one look
// at the overrides.
core::Result<files::ChatTarget> vet_in_chat_workspace(const WorkspaceOverrides& overrides, std::string_view path,
                                                      const std::optional<std::string>& chat_id) {
  const fs::path candidate(repair_drive_prefix(path));
  const fs::path root = chat_workspace_dir(overrides, chat_id);
  const fs::path target = TRY(files::ensure_inside_workspace(root, candidate.is_absolute() ? candidate : root / candidate));
  return files::ChatTarget{target, root, false};
}

core::Error too_large(uint64_t size) {
  return text_error("File is too large to read: " + std::to_string(size) + " bytes (limit " +
                    std::to_string(kFileReadLimit) + ")");
}

std::string one_decimal(double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, unit);
  return text;
}

}  // namespace

fs::path chat_workspace_dir(const WorkspaceOverrides& overrides, const std::optional<std::string>& chat_id) {
  if (chat_id) {
    auto map = overrides->lock();
    if (auto hit = map->find(*chat_id); hit != map->end()) return fs::path(hit->second);
    return core::agent_workspace_dir() / files::safe_folder_name(*chat_id);
  }
  return core::agent_workspace_dir() / "default";
}

std::string repair_drive_prefix(std::string_view path) {
  if (path.size() <= 2) return std::string(path);
  std::optional<size_t> last;
  for (size_t at = 0; at + 3 <= path.size(); ++at) {
    const unsigned char letter = static_cast<unsigned char>(path[at]);
    if (std::isalpha(letter) && letter < 0x80 && path[at + 1] == ':' && (path[at + 2] == '/' || path[at + 2] == '\\')) {
      last = at;
    }
  }
  if (last && *last > 0) return std::string(path.substr(*last));
  return std::string(path);
}

core::Result<fs::path> resolve_in_chat_workspace(const WorkspaceOverrides& overrides, std::string_view path,
                                                 const std::optional<std::string>& chat_id) {
  return TRY(vet_in_chat_workspace(overrides, path, chat_id)).path;
}

std::vector<std::string> list_agent_workspaces() {
  auto names = python::list_subdir_names(core::agent_workspace_dir());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> get_chat_workspace_override(const WorkspaceOverrides& overrides,
                                                       std::string_view chat_id) {
  const std::string key(core::trim(chat_id));
  auto map = overrides->lock();
  if (auto hit = map->find(key); hit != map->end()) return hit->second;
  return std::nullopt;
}

core::Status set_chat_workspace_override(const WorkspaceOverrides& overrides, std::string_view chat_id,
                                         const std::optional<std::string>& path) {
  const std::string key(core::trim(chat_id));
  if (key.empty()) return core::fail(core::ErrorKind::kInvalidArgument, "chatId cannot be empty");
  // Held through the check and the creation, so two calls never interleave.
  auto map = overrides->lock();
  const std::string folder = path ? std::string(core::trim(*path)) : std::string();
  if (folder.empty()) {
    map->erase(key);
    return {};
  }
  TRY(files::check_workspace_override(fs::path(folder)));
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  (*map)[key] = folder;
  return {};
}

core::Status validate_workspace_folder(const std::string& path) {
  return files::check_workspace_override(fs::path(path));
}

std::string size_text(uint64_t bytes) {
  constexpr double kKiB = 1024.0;
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1024 * 1024) return one_decimal(static_cast<double>(bytes) / kKiB, "KB");
  if (bytes < 1024ULL * 1024 * 1024) return one_decimal(static_cast<double>(bytes) / (kKiB * kKiB), "MB");
  return one_decimal(static_cast<double>(bytes) / (kKiB * kKiB * kKiB), "GB");
}

core::Result<nlohmann::json> file_write(const WorkspaceOverrides& overrides, std::string_view path,
                                        std::string_view content, const std::optional<std::string>& chat_id) {
  const files::ChatTarget target = TRY(vet_in_chat_workspace(overrides, path, chat_id));
  TRY(files::refuse_root_as_file(target.root, target.path));
  const std::string name = target.path.filename().string();
  if (name.empty()) return std::unexpected(text_error("No file name"));
  // The folder and the file are opened beneath the workspace by descriptor:
  // a name swapped for a link after the check above cannot lead out.
  auto written = files::write_text_at_target(target, name, content);
  if (!written) return std::unexpected(text_error(std::move(written).error()));
  return nlohmann::json{{"path", target.path.string()}, {"status", written->unchanged ? "unchanged" : "saved"}};
}

core::Result<nlohmann::json> file_read(const WorkspaceOverrides& overrides, std::string_view path,
                                       const std::optional<std::string>& chat_id) {
  const files::ChatTarget target = TRY(vet_in_chat_workspace(overrides, path, chat_id));
  // Opened beneath the workspace, then only read through the descriptor.
  auto fd = files::open_chat_target(target, O_RDONLY | O_NONBLOCK);
  if (!fd && fd.error().refusal) return core::fail(core::ErrorKind::kInvalidArgument, *fd.error().refusal);
  struct stat facts {};
  if (!fd || ::fstat(fd->get(), &facts) != 0) {
    return core::fail(core::ErrorKind::kNotFound, "File not found: " + target.path.string());
  }
  const uint64_t size = static_cast<uint64_t>(facts.st_size);
  // The size comes first, so a huge file is never read into memory.
  if (S_ISREG(facts.st_mode) && size > kFileReadLimit) return std::unexpected(too_large(size));
  std::optional<std::string> text;
  if (S_ISREG(facts.st_mode)) {
    if (auto bytes = files::read_descriptor(fd->get(), kFileReadLimit)) text = std::move(*bytes);
  }
  if (text && text->size() > kFileReadLimit) return std::unexpected(too_large(text->size()));
  if (text && core::is_valid_utf8(*text)) return nlohmann::json{{"content", *text}};
  return nlohmann::json{{"content", "[binary file — " + size_text(size) +
                                        ", not shown. This tool reads text only; do not write binary content "
                                        "back through file_write.]"}};
}

}  // namespace velto::agent
