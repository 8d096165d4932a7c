#include "app/store_backups.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/logging.h"
#include "core/paths.h"
#include "files/chat_attachments.h"

namespace velto::app {
using namespace velto::core;
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr auto kGenerationAge = std::chrono::minutes(30);

std::unexpected<Error> text_failure(const Error& error) {
  return fail(error.kind, error_text(error), error.os_code);
}

Result<fs::path> backup_folder(bool create) {
  auto folder = TRY(appdata_product_dir());
  if (create) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return text_failure(os_failure("could not create " + folder.string(), ec));
  }
  return folder;
}

bool has_content(const Json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

bool is_metadata_key(std::string_view key) { return key.starts_with("__"); }

Json parse_object(std::string_view text) {
  auto value = core::parse_json_bounded<Json>(text);
  return value.is_object() ? value : Json();
}

fs::path generation(const fs::path& folder, int n) {
  return folder / ("store_backup." + std::to_string(n) + ".json");
}

// Shifts generations 2->3 and 1->2 and copies the main file to 1, when
// generation 1 is missing, 30 minutes old or from the future. Each step
// replaces one whole file (a copy through a temporary file and a rename; a
// rename would leave its source missing), so a kill at any point leaves every
// generation with its old or its new content. Errors ignored.
void rotate_generations(const fs::path& folder, const fs::path& main) {
  std::error_code ec;
  if (!fs::exists(main, ec)) return;
  fs::path first = generation(folder, 1);
  auto modified = fs::last_write_time(first, ec);
  if (!ec) {
    auto now = fs::file_time_type::clock::now();
    bool due = modified > now || now - modified >= kGenerationAge;
    if (!due) return;
  }
  for (int n : {2, 1}) {
    fs::path source = generation(folder, n);
    if (fs::exists(source, ec)) (void)copy_file_atomically(source, generation(folder, n + 1));
  }
  (void)copy_file_atomically(main, first);
}

}  // namespace

std::array<fs::path, 5> store_backup_path(const fs::path& folder) {
  return {folder / "store_backup.json", generation(folder, 1), generation(folder, 2),
          generation(folder, 3), folder / "store_backup.prev.json"};
}

Result<std::optional<std::string>> read_store_backup() {
  auto folder = TRY(backup_folder(false));
  std::optional<std::string> first_readable;
  for (const auto& path : store_backup_path(folder)) {
    auto text = read_whole_file(path);
    if (!text) continue;
    Json snapshot = parse_object(*text);
    if (snapshot.is_object()) {
      for (const auto& [key, value] : snapshot.items()) {
        if (!is_metadata_key(key) && has_content(value)) return std::optional(std::move(*text));
      }
    }
    if (!first_readable) first_readable = std::move(*text);
  }
  return first_readable;
}

Status backup_stores(std::string_view data) {
  // One snapshot at a time: the temporary files have fixed names.
  static std::mutex writing;
  std::lock_guard<std::mutex> hold(writing);
  fs::path folder = TRY(backup_folder(true));
  fs::path main = folder / "store_backup.json";
  std::string old_text = read_whole_file(main).value_or("");

  // Stores that had content before and have none now are put back.
  std::string text(data);
  Json old_snapshot = parse_object(old_text);
  Json new_snapshot = parse_object(data);
  bool lost_any = false;
  if (old_snapshot.is_object() && new_snapshot.is_object()) {
    std::vector<std::string> lost;
    for (const auto& [key, value] : old_snapshot.items()) {
      if (!has_content(value)) continue;
      auto now = new_snapshot.find(key);
      if (now == new_snapshot.end() || !has_content(*now)) lost.push_back(key);
    }
    if (!lost.empty()) {
      lost_any = true;
      log::warn("velto_ai::commands::system",
                "backup snapshot lost " + Json(lost).dump() + ", keeping the previous values");
      fs::path prev = folder / "store_backup.prev.json";
      std::error_code ec;
      if (!fs::exists(prev, ec)) (void)write_file_atomically(prev, old_text);
      for (const auto& key : lost) new_snapshot[key] = old_snapshot[key];
      text = new_snapshot.dump();
    }
  }

  rotate_generations(folder, main);
  if (auto written = write_file_atomically(main, text, folder / "store_backup.tmp"); !written) {
    return text_failure(written.error());
  }
  if (!lost_any) files::schedule_attachment_cleanup(folder);
  return {};
}

Result<std::optional<std::string>> restore_stores() {
  auto snapshot = TRY(read_store_backup());
  if (!snapshot) return std::optional<std::string>();
  auto folder = files::chat_attachments_dir();
  if (!folder) return text_failure(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return text_failure(os_failure("could not create " + folder->string(), ec));

  if (snapshot->find("\\\"images\\\"") == std::string::npos) return snapshot;
  Json outer = parse_object(*snapshot);
  if (!outer.is_object()) return snapshot;
  auto chats = outer.find("chat-conversations");
  if (chats == outer.end() || !chats->is_string()) return snapshot;
  Json inner = core::parse_json_bounded<Json>(chats->get_ref<const std::string&>());
  if (inner.is_discarded()) return snapshot;
  auto pointer = Json::json_pointer("/state/conversations");
  if (!inner.contains(pointer)) return snapshot;
  size_t moved = files::migrate_inline_chat_images(inner.at(pointer), *folder);
  if (moved == 0) return snapshot;
  log::info("velto_ai::commands::chat_attachments",
            "moved " + std::to_string(moved) + " chat images out of the store backup");
  *chats = inner.dump();
  return std::optional(outer.dump());
}

Status backup_rag_chunks(std::string_view data) {
  fs::path folder = TRY(backup_folder(true));
  // Flushed before the rename, so a power cut never leaves an empty file.
  if (auto written = write_file_atomically(folder / "rag_chunks_backup.json", data,
                                           folder / "rag_chunks_backup.tmp");
      !written) {
    return text_failure(written.error());
  }
  return {};
}

Result<std::optional<std::string>> restore_rag_chunks() {
  fs::path folder = TRY(backup_folder(false));
  auto text = read_whole_file(folder / "rag_chunks_backup.json");
  if (!text) {
    if (text.error().kind == ErrorKind::kNotFound) return std::optional<std::string>();
    return text_failure(text.error());
  }
  return std::optional(std::move(*text));
}

}  // namespace velto::app
