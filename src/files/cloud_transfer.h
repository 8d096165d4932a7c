// The transfer of a file from the user's cloud account: a GET with the
// user's token to the cloud, at most one redirect from there to the storage
// address (vetted by the external-fetch guard, fetched without the token,
// its own redirects followed by hand under the downloads' redirect policy),
// the body streamed into "<target>.part" with "cloud-file-progress" events
// (at most one per 250 ms besides the fixed ones), and the partial file
// renamed over the target only once the whole body has arrived.
//
// Blocking: run on the blocking pool. The cancel token ends every wait at
// once. No shared state besides the event sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/cancel_registry.h"
#include "core/event_sink.h"
#include "core/result.h"
#include "net/external_fetch_guard.h"
#include "net/url.h"

namespace velto::files {

inline constexpr std::string_view kCloudFileProgressEvent = "cloud-file-progress";

struct CloudStopped {};
struct CloudRefused {
  int status = 0;
};
struct CloudSaved {
  uint64_t bytes = 0;
};
using CloudOutcome = std::variant<CloudStopped, CloudRefused, CloudSaved>;

struct CloudTransfer {
  std::string url;
  std::string token;
  std::string id;
  std::filesystem::path target;
  core::CancelToken cancel;
  std::shared_ptr<core::EventSink> events;  // may be null
  // How the storage address and its redirects are vetted; tests inject a lookup.
  backends::ResolveOptions resolve;
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
};

// The address parsed, or "The download address is not valid." unless it is
// https, or http to exactly localhost, 127.0.0.1 or [::1].
core::Result<net::Url> check_cloud_file_url(std::string_view url);
// The sibling named after the target's file name + ".part".
std::filesystem::path cloud_file_part_path(const std::filesystem::path& target);
// {"id","received","total"} as "cloud-file-progress"; a failed emit is ignored.
void emit_cloud_file_progress(core::EventSink* events, const std::string& id, uint64_t received, uint64_t total);
// The JSON answer of a transfer's outcome for the interface.
nlohmann::json cloud_outcome_json(const CloudOutcome& outcome, const std::filesystem::path& target);

// Errors carry the user's sentence as their message.
core::Result<CloudOutcome> run_cloud_transfer(const CloudTransfer& transfer);

}  // namespace velto::files
