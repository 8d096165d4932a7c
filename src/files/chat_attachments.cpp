#include "files/chat_attachments.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/lossy_utf8.h"

namespace velto::files {
namespace {

namespace fs = std::filesystem;
using core::ErrorKind;

constexpr const char* kTarget = "velto_ai::commands::chat_attachments";
constexpr const char* kMissing = "Chat attachment is missing. Please attach the original image again.";
constexpr const char* kDamaged = "Chat attachment is damaged. Please attach the original image again.";
constexpr size_t kReferenceLength = 81;  // the prefix and 64 hex digits

bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_attachment_id(std::string_view id) { return id.size() == 64 && is_lower_hex(id); }

std::unexpected<core::Error> attachment_failure(std::string context, int code) {
  return std::unexpected(core::os_failure(std::move(context), code));
}

// Writes `text` to a ".tmp…" file in `folder`, flushes it and renames it onto
// `target`; the temporary file is removed after any failure.
core::Status write_through_temp(const fs::path& folder, const fs::path& target,
                                std::string_view text) {
  std::string pattern = (folder / ".tmpXXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return attachment_failure("could not create a temporary file in " + folder.string(), errno);
  fs::path temp(name.data());
  auto give_up = [&](std::string context, int code) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return attachment_failure(std::move(context), code);
  };
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up("could not write " + temp.string(), errno);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up("could not flush " + temp.string(), errno);
  int closing = ::close(fd);
  fd = -1;
  if (closing != 0) return give_up("could not close " + temp.string(), errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return give_up("could not rename " + temp.string() + " to " + target.string(), errno);
  }
  return {};
}

template <typename Json>
size_t migrate_images(Json& conversations, const fs::path& folder) {
  if (!conversations.is_array()) return 0;
  size_t moved = 0;
  for (auto& conversation : conversations) {
    if (!conversation.is_object()) continue;
    auto messages = conversation.find("messages");
    if (messages == conversation.end() || !messages->is_array()) continue;
    for (auto& message : *messages) {
      if (!message.is_object()) continue;
      auto images = message.find("images");
      if (images == message.end() || !images->is_array()) continue;
      for (auto& image : *images) {
        if (!image.is_object()) continue;
        auto data = image.find("data");
        if (data == image.end() || !data->is_string()) continue;
        const std::string& text = data->template get_ref<const std::string&>();
        if (text.empty()) continue;
        if (text.size() > 16 && text.starts_with(kAttachmentPrefix)) continue;
        std::string id = core::sha256_hex(text);
        if (auto stored = store_attachment(folder, id, text); !stored) {
          core::log::warn(kTarget, "chat image stays inline, its file could not be written: " +
                                       stored.error().message);
          continue;
        }
        *data = std::string(kAttachmentPrefix) + id;
        ++moved;
      }
    }
  }
  return moved;
}

struct ScannedFile {
  fs::file_time_type modified;
  uintmax_t size = 0;
  std::set<std::string> ids;
};

std::mutex& cache_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<fs::path, ScannedFile>& reference_cache() {
  static std::map<fs::path, ScannedFile> cache;
  return cache;
}

std::mutex& schedule_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<std::chrono::steady_clock::time_point>& last_cleanup_start() {
  static std::optional<std::chrono::steady_clock::time_point> at;
  return at;
}

// Streams a backup file in 1 MiB pieces and collects every well-formed
// reference; a reference cut by a piece boundary is found with the next piece.
core::Result<std::set<std::string>> scan_references(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return attachment_failure("could not open " + path.string(), errno ? errno : EIO);
  std::set<std::string> ids;
  std::string buffer;
  std::vector<char> piece(1 << 20);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    auto got = in.gcount();
    if (got <= 0) break;
    buffer.append(piece.data(), static_cast<size_t>(got));
    for (size_t at = buffer.find(kAttachmentPrefix); at != std::string::npos;
         at = buffer.find(kAttachmentPrefix, at + 1)) {
      if (buffer.size() - at < kReferenceLength) break;
      std::string_view id(buffer.data() + at + kAttachmentPrefix.size(), 64);
      if (is_lower_hex(id)) ids.emplace(id);
    }
    if (buffer.size() > kReferenceLength) buffer.erase(0, buffer.size() - kReferenceLength);
  }
  if (in.bad()) return attachment_failure("could not read " + path.string(), EIO);
  return ids;
}

void skipped(const core::Error& error) {
  core::log::warn(kTarget, "chat image cleanup skipped: " + core::error_text(error));
}

}  // namespace

core::Result<fs::path> chat_attachments_dir() {
  auto folder = TRY(core::appdata_product_dir());
  return folder / "chat-attachments";
}

core::Result<fs::path> attachment_file_path(const fs::path& folder, std::string_view id) {
  if (!is_attachment_id(id)) return core::fail(ErrorKind::kInvalidArgument, "Invalid attachment id");
  return folder / std::string(id);
}

core::Result<std::string> read_verified_attachment(const fs::path& folder, std::string_view id) {
  auto path = TRY(attachment_file_path(folder, id));
  auto text = core::read_whole_file(path);
  if (!text || process::lossy_utf8(*text) != *text) {
    return core::fail(ErrorKind::kNotFound, kMissing);
  }
  if (core::sha256_hex(*text) != id) return core::fail(ErrorKind::kOther, kDamaged);
  return std::move(*text);
}

core::Status store_attachment(const fs::path& folder, std::string_view id, std::string_view text) {
  auto path = TRY(attachment_file_path(folder, id));
  if (core::sha256_hex(text) != id) {
    return core::fail(ErrorKind::kInvalidArgument, "Attachment checksum mismatch");
  }
  if (read_verified_attachment(folder, id)) return {};  // already stored and valid
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return core::fail(ErrorKind::kIo,
                      core::error_text(core::os_failure("could not create " + folder.string(), ec)),
                      ec.value());
  }
  if (auto written = write_through_temp(folder, path, text); !written) {
    return core::fail(ErrorKind::kIo, core::error_text(written.error()), written.error().os_code);
  }
  return {};
}

size_t migrate_inline_chat_images(nlohmann::ordered_json& conversations, const fs::path& folder) {
  return migrate_images(conversations, folder);
}

size_t migrate_inline_chat_images(nlohmann::json& conversations, const fs::path& folder) {
  return migrate_images(conversations, folder);
}

bool schedule_attachment_cleanup(const fs::path& data_folder) {
  {
    std::lock_guard hold(schedule_mutex());
    auto now = std::chrono::steady_clock::now();
    auto& last = last_cleanup_start();
    if (last && now - *last <= std::chrono::seconds(599)) return false;
    last = now;
  }
  std::thread([data_folder] { clean_chat_attachments(data_folder); }).detach();
  return true;
}

size_t clean_chat_attachments(const fs::path& data_folder) {
  fs::path folder = data_folder / "chat-attachments";
  auto main_text = core::read_whole_file(data_folder / "store_backup.json");
  if (!main_text) {
    skipped(main_text.error());
    return 0;
  }
  if (main_text->find("\"chat-conversations\"") == std::string::npos) return 0;

  std::set<std::string> referenced;
  const char* names[] = {"store_backup.json", "store_backup.1.json", "store_backup.2.json",
                         "store_backup.3.json", "store_backup.prev.json"};
  for (const char* name : names) {
    fs::path path = data_folder / name;
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (!ec && !fs::exists(status)) continue;
    auto modified = fs::last_write_time(path, ec);
    auto size = ec ? 0 : fs::file_size(path, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) continue;
      skipped(core::os_failure("could not read " + path.string(), ec));
      return 0;
    }
    std::set<std::string> ids;
    bool cached = false;
    {
      std::lock_guard hold(cache_mutex());
      auto found = reference_cache().find(path);
      if (found != reference_cache().end() && found->second.modified == modified &&
          found->second.size == size) {
        ids = found->second.ids;
        cached = true;
      }
    }
    if (!cached) {
      auto scanned = scan_references(path);
      if (!scanned) {
        skipped(scanned.error());
        return 0;
      }
      ids = std::move(*scanned);
      std::lock_guard hold(cache_mutex());
      reference_cache()[path] = ScannedFile{modified, size, ids};
    }
    referenced.insert(ids.begin(), ids.end());
  }

  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) {
      skipped(core::os_failure("could not list " + folder.string(), ec));
    }
    return 0;
  }
  size_t removed = 0;
  auto now = fs::file_time_type::clock::now();
  for (const auto& entry : entries) {
    std::error_code entry_ec;
    auto modified = entry.last_write_time(entry_ec);
    if (entry_ec || now - modified < std::chrono::hours(1)) continue;
    std::string name = entry.path().filename().string();
    bool orphan = is_attachment_id(name) && !referenced.contains(name);
    if (!orphan && !name.starts_with(".tmp")) continue;
    if (fs::remove(entry.path(), entry_ec) && !entry_ec) ++removed;
  }
  if (removed > 0) {
    core::log::info(kTarget, "removed " + std::to_string(removed) +
                                 " chat images that no chat refers to any more");
  }
  return removed;
}

namespace testing {
void reset_cleanup_schedule() {
  std::lock_guard hold(schedule_mutex());
  last_cleanup_start().reset();
}
}  // namespace testing

}  // namespace velto::files
