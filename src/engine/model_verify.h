// Checking downloaded model files in the background: present or not, a
// partial ".download" file left behind, size, and SHA-256 where a digest is
// given. Each check is a job with a UUIDv4 id; the interface polls its
// report and may cancel it.
//
//   start_verify_job   locates every file (locate_model_file), learns a
//                      missing expected size from the URL (guarded probe),
//                      registers the job and starts it on a thread of its
//                      own; at most 7 finished jobs stay reportable.
//   verify_job_report  {id, status, current, hashedBytes, hashTotalBytes,
//                      files, error}; "This check is not running any more."
//                      for an unknown id.
//   cancel_verify_job  sets the job's cancel flag; hashing stops within one
//                      4 MiB read and the job ends "cancelled".
//   check_model_files  the blocking check itself: sizes first, then the
//                      queued files hashed one after another.
// Thread-safe: the job list has one lock, held only to prune, append or look
// up; each job guards status, current, files and error separately (status
// first), and its counters and cancel flag are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/command_args.h"
#include "engine/members.h"


namespace velto::engine {

struct VerifyFileRequest {
  std::string filename;
  std::optional<std::string> dest_dir;
  std::optional<uint64_t> expected_bytes;
  std::optional<std::string> subfolder;
  std::optional<std::string> url;
  std::optional<std::string> sha256;
};

inline auto record_fields(std::type_identity<VerifyFileRequest>) {
  return std::make_tuple(core::field("filename", &VerifyFileRequest::filename),
                         core::optional_field("destDir", &VerifyFileRequest::dest_dir),
                         core::optional_field("expectedBytes", &VerifyFileRequest::expected_bytes),
                         core::optional_field("subfolder", &VerifyFileRequest::subfolder),
                         core::optional_field("url", &VerifyFileRequest::url),
                         core::optional_field("sha256", &VerifyFileRequest::sha256));
}

// One file as the check sees it, after location and normalisation.
struct VerifyFile {
  std::string filename;
  std::optional<std::filesystem::path> path;
  std::optional<uint64_t> expected_bytes;
  std::optional<std::string> sha256;  // 64 lower-case hex digits
  std::optional<std::string> url;
};

struct VerifyJob {
  std::string id;
  std::mutex status_mutex;
  std::string status = "running";
  std::mutex current_mutex;
  std::optional<std::string> current;
  std::atomic<uint64_t> hashed_bytes{0};
  std::atomic<uint64_t> hash_total_bytes{0};
  std::mutex files_mutex;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  std::mutex error_mutex;
  std::optional<std::string> error;
  std::atomic<bool> cancel{false};
};

// A digest trimmed and lower-cased, when it is then 64 hex digits.
std::optional<std::string> normalize_sha256(const std::optional<std::string>& text);

// Results for every file, nothing when the cancel flag stopped it, or the
// failure text of an unreadable file.
struct CheckOutcome {
  std::optional<nlohmann::ordered_json> results;
  std::optional<std::string> failure;
};
CheckOutcome check_model_files(VerifyJob& job, const std::vector<VerifyFile>& files);

core::Result<nlohmann::ordered_json> start_verify_job(engine::EngineMembers state,
                                                      const std::vector<VerifyFileRequest>& files);
core::Result<nlohmann::ordered_json> verify_job_report(const std::string& id);
nlohmann::ordered_json cancel_verify_job(const std::string& id);

}  // namespace velto::engine
