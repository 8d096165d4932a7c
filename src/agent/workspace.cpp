#include "agent/workspace.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/chat_folder.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "files/file_write_tools.h"
#include "files/workspace_paths.h"
#include "python/subdir_names.h"

namespace velto::agent {
namespace {

core::Error text_error(std::string message) { return core::Error::make(core::ErrorKind::kOther, std::move(message)); }

std::optional<uint64_t> stat_size(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// At most `limit` + 1 bytes of a regular file; nothing for a folder or a read error.
std::optional<std::string> read_bounded(const fs::path& path, uint64_t limit) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  std::array<char, 65536> buffer{};
  while (bytes.size() <= limit) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    bytes.append(buffer.data(), static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) return std::nullopt;
  return bytes;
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
  const fs::path candidate(repair_drive_prefix(path));
  const fs::path root = chat_workspace_dir(overrides, chat_id);
  return files::ensure_inside_workspace(root, candidate.is_absolute() ? candidate : root / candidate);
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
  const fs::path target = TRY(resolve_in_chat_workspace(overrides, path, chat_id));
  TRY(files::refuse_root_as_file(chat_workspace_dir(overrides, chat_id), target));
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return std::unexpected(core::os_failure("Create dir", error));
  const std::optional<std::string> old = read_whole(target);
  const std::string bytes = files::preserve_text_style(old, content);
  nlohmann::json reply = {{"path", target.string()}};
  if (old && *old == bytes) {
    reply["status"] = "unchanged";
    return reply;
  }
  if (auto written = files::write_file_atomic(target, bytes); !written) {
    return std::unexpected(text_error(std::move(written).error()));
  }
  reply["status"] = "saved";
  return reply;
}

core::Result<nlohmann::json> file_read(const WorkspaceOverrides& overrides, std::string_view path,
                                       const std::optional<std::string>& chat_id) {
  const fs::path target = TRY(resolve_in_chat_workspace(overrides, path, chat_id));
  std::error_code error;
  const auto status = fs::status(target, error);
  const auto size = stat_size(target);
  if (error || !size) return core::fail(core::ErrorKind::kNotFound, "File not found: " + target.string());
  // The size comes first, so a huge file is never read into memory.
  if (fs::is_regular_file(status) && *size > kFileReadLimit) return std::unexpected(too_large(*size));
  const auto text = read_bounded(target, kFileReadLimit);
  if (text && text->size() > kFileReadLimit) return std::unexpected(too_large(text->size()));
  if (text && core::is_valid_utf8(*text)) return nlohmann::json{{"content", *text}};
  const std::string shown = size_text(stat_size(target).value_or(0));
  return nlohmann::json{{"content", "[binary file — " + shown +
                                        ", not shown. This tool reads text only; do not write binary content "
                                        "back through file_write.]"}};
}

}  // namespace velto::agent
