#include "files/file_write_tools.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

#include "core/base64_text.h"
#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "files/chat_paths.h"
#include "files/guarded_open.h"
#include "files/workspace_paths.h"

namespace velto::files {
namespace {

using platform::UniqueFd;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr int kTemporaryNameAttempts = 1000;

std::string reason(int os_error) { return core::error_text(core::os_error(os_error)); }

std::atomic<uint64_t>& temporary_counter() {
  static std::atomic<uint64_t> counter{0};
  return counter;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t wrote = ::write(fd, data.data(), data.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

void sync_folder(int dir) {
  UniqueFd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
}

// Up to `limit` bytes from the start of the file.
std::expected<std::string, int> read_head(int fd, size_t limit) {
  std::string out(limit, '\0');
  size_t have = 0;
  while (have < limit) {
    const ssize_t got = ::pread(fd, out.data() + have, limit - have, static_cast<off_t>(have));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  out.resize(have);
  return out;
}

// True when the file holds exactly `text` (its size was compared first).
bool holds_exactly(int fd, std::string_view text) {
  char buffer[65536];
  size_t at = 0;
  while (at < text.size()) {
    const size_t want = std::min(sizeof buffer, text.size() - at);
    const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || std::string_view(buffer, static_cast<size_t>(got)) != text.substr(at, static_cast<size_t>(got))) {
      return false;
    }
    at += static_cast<size_t>(got);
  }
  char extra = 0;
  return ::pread(fd, &extra, 1, static_cast<off_t>(at)) == 0;
}

std::unexpected<std::string> failure(const std::string& prefix, int os_error) {
  return std::unexpected(prefix + reason(os_error));
}

std::unexpected<std::string> open_failure(const OpenFailure& failure_, const std::string& prefix) {
  if (failure_.refusal) return std::unexpected(*failure_.refusal);
  return failure(prefix, failure_.os_error);
}

struct Vetted {
  ChatTarget target;
  std::string name;
};

// resolve_chat_target, then the two write guards.
std::expected<Vetted, std::string> vet_write(const std::string& path,
                                             const std::optional<std::string>& chat_id,
                                             const std::optional<std::string>& working_directory) {
  auto target = resolve_chat_target(path, chat_id, working_directory);
  if (!target) return std::unexpected(target.error().message);
  if (auto ok = refuse_root_as_file(target->root, target->path); !ok) {
    return std::unexpected(ok.error().message);
  }
  if (auto ok = refuse_shell_profile_write(target->root, target->path); !ok) {
    return std::unexpected(ok.error().message);
  }
  std::string name = target->path.filename().string();
  if (name.empty()) return std::unexpected("No file name");
  return Vetted{std::move(*target), std::move(name)};
}

nlohmann::json saved(const fs::path& path, uint64_t bytes) {
  return {{"status", "saved"}, {"path", process::lossy_utf8(path.string())}, {"bytes", bytes}};
}

}  // namespace

std::expected<void, AtomicWriteFailure> write_atomically_streamed(
    int dir, const std::string& name, const std::function<bool(const PieceWriter&)>& produce,
    std::optional<mode_t> mode) {
  const std::string shown = name.empty() ? std::string("file") : process::lossy_utf8(name);
  std::string temporary;
  UniqueFd fd;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !fd; ++attempt) {
    temporary = "." + shown + ".tmp" + std::to_string(::getpid()) + "-" +
                std::to_string(temporary_counter().fetch_add(1));
    fd.reset(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return std::unexpected(AtomicWriteFailure{errno, false});
  }
  if (!fd) return std::unexpected(AtomicWriteFailure{EEXIST, false});
  const int out = fd.get();
  errno = 0;
  const bool written = produce([out](std::string_view piece) { return write_all(out, piece); }) &&
                       (!mode || ::fchmod(out, *mode) == 0) && ::fsync(out) == 0;
  if (!written) {
    const int error = errno != 0 ? errno : EIO;
    fd.reset();
    ::unlinkat(dir, temporary.c_str(), 0);
    return std::unexpected(AtomicWriteFailure{error, false});
  }
  fd.reset();
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dir, temporary.c_str(), 0);
    return std::unexpected(AtomicWriteFailure{error, true});
  }
  sync_folder(dir);
  return {};
}

std::expected<void, std::string> write_file_atomic_at(int dir, const std::string& name,
                                                      std::string_view data,
                                                      std::optional<mode_t> mode) {
  auto ok = write_atomically_streamed(
      dir, name, [data](const PieceWriter& write) { return write(data); }, mode);
  if (ok) return {};
  return failure(ok.error().at_rename ? "Write error (rename): " : "Write error: ", ok.error().os_error);
}

std::string preserve_text_style(const std::optional<std::string>& old_head, std::string_view text) {
  if (!old_head) return std::string(text);
  const std::string& old = *old_head;
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf.push_back(text[i]);
  }
  std::string out;
  if (old.find("\r\n") != std::string::npos) {
    out.reserve(lf.size() + lf.size() / 16);
    for (char c : lf) {
      if (c == '\n') out.push_back('\r');
      out.push_back(c);
    }
  } else {
    out = std::move(lf);
  }
  if (old.starts_with(kByteOrderMark) && !out.starts_with(kByteOrderMark)) {
    out.insert(0, kByteOrderMark);
  }
  return out;
}

std::expected<fs::path, std::string> upload_partial_path(const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return std::unexpected("No parent directory");
  if (!target.has_filename()) return std::unexpected("No file name");
  return parent / ("." + process::lossy_utf8(target.filename().string()) + ".kh-part");
}

std::expected<TextWrite, std::string> write_text_at_target(const ChatTarget& target, const std::string& name,
                                                          std::string_view content) {
  auto dir = open_chat_parent(target, /*create=*/true);
  if (!dir) return open_failure(dir.error(), "Create dir: ");
  std::optional<std::string> head;
  std::optional<mode_t> mode;
  uint64_t old_size = 0;
  auto existing = open_chat_target(target, O_RDONLY | O_NONBLOCK);
  if (!existing && existing.error().refusal) return std::unexpected(*existing.error().refusal);
  if (existing) {
    struct stat facts {};
    if (::fstat(existing->get(), &facts) == 0 && S_ISREG(facts.st_mode)) {
      mode = facts.st_mode & 07777;
      old_size = static_cast<uint64_t>(facts.st_size);
      // Only the head decides the style: a huge old file is never read whole.
      if (auto bytes = read_head(existing->get(), kTextStyleHead)) head = std::move(*bytes);
    }
  }
  const std::string text = preserve_text_style(head, content);
  if (head && old_size == text.size() && holds_exactly(existing->get(), text)) {
    return TextWrite{true, old_size};
  }
  if (auto ok = write_file_atomic_at(dir->get(), name, text, mode); !ok) return std::unexpected(ok.error());
  return TextWrite{false, static_cast<uint64_t>(text.size())};
}

ToolAnswer fs_write(const std::string& path, const std::string& content,
                    const std::optional<std::string>& chat_id,
                    const std::optional<std::string>& working_directory) {
  auto vetted = vet_write(path, chat_id, working_directory);
  if (!vetted) return std::unexpected(vetted.error());
  auto written = write_text_at_target(vetted->target, vetted->name, content);
  if (!written) return std::unexpected(written.error());
  if (written->unchanged) {
    return nlohmann::json{{"status", "unchanged"},
                          {"path", process::lossy_utf8(vetted->target.path.string())},
                          {"bytes", written->bytes}};
  }
  return saved(vetted->target.path, written->bytes);
}

ToolAnswer fs_write_bytes(const std::string& path, const std::string& base64, uint64_t offset, bool last,
                          const std::optional<std::string>& chat_id,
                          const std::optional<std::string>& working_directory) {
  auto vetted = vet_write(path, chat_id, working_directory);
  if (!vetted) return std::unexpected(vetted.error());
  const ChatTarget& target = vetted->target;
  const std::string& name = vetted->name;
  const std::string exists = "File already exists: " + target.path.string();
  if (auto dir = open_chat_parent(target, /*create=*/false)) {
    struct stat facts {};
    if (::fstatat(dir->get(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0) {
      return std::unexpected(exists);
    }
  } else if (dir.error().refusal) {
    return std::unexpected(*dir.error().refusal);
  }
  auto chunk = decode_base64(base64);
  if (!chunk) return std::unexpected("Invalid base64 data");
  const uint64_t size = chunk->size();
  const uint64_t total =
      offset > std::numeric_limits<uint64_t>::max() - size ? std::numeric_limits<uint64_t>::max() : offset + size;
  if (total > kUploadLimit) {
    return std::unexpected("File is too large to attach: more than " + std::to_string(kUploadLimit) +
                           " bytes");
  }
  const std::string partial = "." + process::lossy_utf8(name) + ".kh-part";
  auto dir = open_chat_parent(target, /*create=*/true);
  if (!dir) return open_failure(dir.error(), "Create dir: ");
  UniqueFd fd;
  if (offset > 0) {
    struct stat facts {};
    const bool regular =
        ::fstatat(dir->get(), partial.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(facts.st_mode);
    const uint64_t have = regular ? static_cast<uint64_t>(facts.st_size) : 0;
    if (have != offset) {
      return std::unexpected("Upload out of order: expected the chunk at byte " + std::to_string(have) +
                             ", got the one at byte " + std::to_string(offset));
    }
    fd.reset(::openat(dir->get(), partial.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  } else {
    // Whatever holds the name (a stale partial, or a planted link) goes first.
    if (::unlinkat(dir->get(), partial.c_str(), 0) != 0 && errno != ENOENT) {
      return failure("Write error: ", errno);
    }
    fd.reset(::openat(dir->get(), partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  }
  if (!fd) return failure("Write error: ", errno);
  if (!write_all(fd.get(), *chunk) || (last && ::fsync(fd.get()) != 0)) {
    const int error = errno;
    fd.reset();
    ::unlinkat(dir->get(), partial.c_str(), 0);
    return failure("Write error: ", error);
  }
  fd.reset();
  if (!last) return nlohmann::json{{"status", "partial"}, {"bytes", total}};
  if (::renameat2(dir->get(), partial.c_str(), dir->get(), name.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    ::unlinkat(dir->get(), partial.c_str(), 0);
    if (error == EEXIST) return std::unexpected(exists);
    return failure("Write error (rename): ", error);
  }
  sync_folder(dir->get());
  return saved(target.path, total);
}

}  // namespace velto::files
