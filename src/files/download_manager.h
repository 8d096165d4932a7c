// The model download manager: the download table and its cancel flags
// (FilesMembers), the claim of an id, the start of a download task and the
// handling of its outcome, and the control commands.
//
// Locks: the table, the cancel flags and the remembered ComfyUI path each
// have their own lock; none is held together with another, nor across a
// network wait or a file operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "files/members.h"

namespace velto::files {

struct Claimed {};
struct Busy {};
struct BusyElsewhere {
  std::string other;  // the destination the running download writes
};
using ClaimOutcome = std::variant<Claimed, Busy, BusyElsewhere>;

// Called with the table's lock held. An active entry under the id is Busy (or
// BusyElsewhere when it writes another destination); so is an active entry
// under another id that writes the same partial file. Otherwise a fresh
// "connecting" entry replaces whatever the id held.
ClaimOutcome claim_download_entry(DownloadTable& table, const std::string& id, const std::string& file_name,
                                  const std::filesystem::path& destination, uint64_t progress);

struct DownloadJob {
  std::string id;
  std::string file_name;
  std::string url;
  std::filesystem::path destination;
  std::optional<uint64_t> expected_bytes;
  std::optional<std::string> expected_sha256;  // lower-case hex
  std::optional<std::string> token;            // the caller's (CivitAI) token
  uint64_t offset = 0;
  core::CancelToken cancel;
  // Started by download_model_to_path: fewer console lines.
  bool directed = false;
};

struct Completed {};
struct Paused {};
struct Cancelled {};
struct Failed {
  std::string text;
};
using DownloadOutcome = std::variant<Completed, Paused, Cancelled, Failed>;

// A fresh cancel flag under the id, then the task and its outcome handler on
// a thread of their own. Returns at once.
void start_download(const FilesMembers& members, DownloadJob job);
// Applies an outcome to the table, the disk and the console; removes the
// id's cancel flag while it is still the job's own.
void handle_download_outcome(const FilesMembers& members, const DownloadJob& job, const DownloadOutcome& outcome);

// The offset a start continues from: the partial file's size, else 0.
uint64_t partial_offset(const std::filesystem::path& destination);

nlohmann::json download_progress(const FilesMembers& members);
nlohmann::json pause_download(const FilesMembers& members, const std::string& id);
nlohmann::json cancel_download(const FilesMembers& members, const std::string& id);
nlohmann::json clear_download_entry(const FilesMembers& members, const std::string& id);

}  // namespace velto::files
