// Store backups: the interface's snapshot of all its stores, kept as files in
// the backup folder ("Velto AI") so a wiped web-view profile loses nothing.
//
//   "store_backup.json"        the newest snapshot (written through
//                              "store_backup.tmp": flushed, then renamed)
//   "store_backup.{1,2,3}.json" older generations, 1 the newest; a new
//                              generation starts at most every 30 minutes,
//                              and each is only ever replaced whole
//   "store_backup.prev.json"   the snapshot before the first one that lost
//                              stores; written once, never overwritten
//   "rag_chunks_backup.json"   the retrieval-chunk data, as sent
//
// A snapshot is a JSON object of store name -> the store's text. A store has
// content when its value is a non-empty string; keys beginning with "__" are
// metadata and never count as content. When a new snapshot lacks content that
// the previous one had, the previous values are put back (and a warning
// logged). Object key order is kept whenever a snapshot is re-serialised.
//
// Every function blocks (file work). A missing backup folder fails with
// "APPDATA not set"; other failures carry the cause's error text.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::app {

// The candidates in reading order: main, generations 1-3, ".prev".
std::array<std::filesystem::path, 5> store_backup_path(const std::filesystem::path& folder);

// The snapshot to restore: the first candidate holding a store with content,
// else the first that could be read at all, else nothing.
core::Result<std::optional<std::string>> read_store_backup();

core::Status backup_stores(std::string_view data);
// read_store_backup, with inline chat images moved into the attachment store.
core::Result<std::optional<std::string>> restore_stores();
core::Status backup_rag_chunks(std::string_view data);
core::Result<std::optional<std::string>> restore_rag_chunks();

}  // namespace velto::app
