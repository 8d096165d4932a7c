// One row of the model download table (AppState::downloads, keyed by the
// download id) and the cancel flag of the task running for an id
// (AppState::download_controls). Plain data; the download manager gives
// them meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/cancel_registry.h"

namespace velto::files {

// Statuses: "connecting", "downloading" and "pausing" (a task runs), then
// "paused", "complete" or "error".
struct DownloadEntry {
  uint64_t progress = 0;  // bytes in the partial file, kept ones included
  uint64_t total = 0;     // expected size of the finished file; 0 unknown
  double speed = 0;       // bytes per second of the current connection
  std::string filename;
  std::string status;
  std::optional<std::string> error;
  std::string dest;  // the destination path as text
};

inline bool is_active_status(std::string_view status) {
  return status == "connecting" || status == "downloading" || status == "pausing";
}

// "error" is left out when there is none.
inline void to_json(nlohmann::json& out, const DownloadEntry& entry) {
  out = nlohmann::json{{"progress", entry.progress}, {"total", entry.total},   {"speed", entry.speed},
                       {"filename", entry.filename}, {"status", entry.status}};
  if (entry.error) out["error"] = *entry.error;
  out["dest"] = entry.dest;
}

// Raised by a pause or a cancel; the task stops at its next wait for data.
struct DownloadControl {
  core::CancelToken cancel = core::make_cancel_token();
};

}  // namespace velto::files
