#include "files/file_read_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base64_text.h"
#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "files/chat_paths.h"
#include "files/guarded_open.h"

namespace velto::files {
namespace {

std::string reason(int os_error) { return core::error_text(core::os_error(os_error)); }

}  // namespace

uint64_t unix_seconds(const timespec& time) {
  return time.tv_sec < 0 ? 0 : static_cast<uint64_t>(time.tv_sec);
}

std::expected<std::string, int> read_descriptor(int fd, uint64_t limit) {
  std::string out;
  char buffer[65536];
  while (out.size() <= limit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

ToolAnswer fs_read(const std::string& path, const std::optional<std::string>& chat_id,
                   const std::optional<std::string>& working_directory) {
  auto target = resolve_chat_target(path, chat_id, working_directory);
  if (!target) return std::unexpected(target.error().message);
  auto fd = open_chat_target(*target, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error().refusal) return std::unexpected(*fd.error().refusal);
    return std::unexpected("File not found: " + target->path.string());
  }
  struct stat facts {};
  if (::fstat(fd->get(), &facts) != 0) return std::unexpected("File not found: " + target->path.string());
  const uint64_t size = static_cast<uint64_t>(facts.st_size);
  // A whole file goes out as one JSON string: keep it to the preview limit.
  if (S_ISREG(facts.st_mode) && size > kPreviewLimit) {
    return std::unexpected("File is too large to preview: " + std::to_string(size) +
                           " bytes (limit " + std::to_string(kPreviewLimit) + ")");
  }
  std::expected<std::string, int> text = std::unexpected(EISDIR);
  if (!S_ISDIR(facts.st_mode)) text = read_descriptor(fd->get(), kPreviewLimit);
  if (text && text->size() <= kPreviewLimit && core::is_valid_utf8(*text)) {
    return nlohmann::json{{"content", std::move(*text)}, {"encoding", "utf8"}};
  }
  return nlohmann::json{{"encoding", "binary"}, {"bytes", size}};
}

ToolAnswer fs_read_bytes(const std::string& path, const std::optional<uint64_t>& max_bytes,
                         const std::optional<std::string>& chat_id,
                         const std::optional<std::string>& working_directory) {
  auto target = resolve_chat_target(path, chat_id, working_directory);
  if (!target) return std::unexpected(target.error().message);
  const std::string not_found = "File not found: " + target->path.string();
  auto fd = open_chat_target(*target, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error().refusal) return std::unexpected(*fd.error().refusal);
    return std::unexpected(not_found);
  }
  struct stat facts {};
  if (::fstat(fd->get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return std::unexpected(not_found);
  const uint64_t limit = max_bytes && *max_bytes < kPreviewLimit ? *max_bytes : kPreviewLimit;
  const uint64_t size = static_cast<uint64_t>(facts.st_size);
  if (size > limit) {
    return std::unexpected("File is too large to preview: " + std::to_string(size) + " bytes (limit " +
                           std::to_string(limit) + ")");
  }
  auto bytes = read_descriptor(fd->get(), limit);
  if (!bytes) return std::unexpected("Read error: " + reason(bytes.error()));
  if (bytes->size() > limit) {  // grew since it was measured
    return std::unexpected("File is too large to preview: " + std::to_string(bytes->size()) +
                           " bytes (limit " + std::to_string(limit) + ")");
  }
  const uint64_t count = bytes->size();
  return nlohmann::json{{"base64", encode_base64(*bytes)}, {"bytes", count}};
}

ToolAnswer fs_info(const std::string& path, const std::optional<std::string>& chat_id,
                   const std::optional<std::string>& working_directory) {
  auto target = resolve_chat_target(path, chat_id, working_directory);
  if (!target) return std::unexpected(target.error().message);
  // O_PATH follows links to the end: the facts are the target's.
  auto fd = open_chat_target(*target, O_PATH);
  if (!fd) {
    if (fd.error().refusal) return std::unexpected(*fd.error().refusal);
    return std::unexpected("Path not found: " + target->path.string());
  }
  struct statx facts {};
  if (::statx(fd->get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &facts) != 0) {
    return std::unexpected("Metadata error: " + reason(errno));
  }
  const bool has_birth = (facts.stx_mask & STATX_BTIME) != 0 && facts.stx_btime.tv_sec > 0;
  const timespec modified{facts.stx_mtime.tv_sec, facts.stx_mtime.tv_nsec};
  return nlohmann::json{
      {"path", process::lossy_utf8(target->path.string())},
      {"size", static_cast<uint64_t>(facts.stx_size)},
      {"isDir", S_ISDIR(facts.stx_mode)},
      {"isFile", S_ISREG(facts.stx_mode)},
      {"modified", unix_seconds(modified)},
      {"created", has_birth ? static_cast<uint64_t>(facts.stx_btime.tv_sec) : uint64_t{0}},
      {"readonly", (facts.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0},
  };
}

}  // namespace velto::files
