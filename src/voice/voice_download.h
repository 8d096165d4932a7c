// Downloading one file whose address, exact size and SHA-256 are known.
//
// The file grows in "<target>.download" beside the target and is resumed
// from that partial file's length (next attempt, next run alike); transient
// failures (network, HTTP 408, 429, 5xx) are retried up to four attempts in
// all, after pauses of 2, 6 and 18 s; the size is checked while the body
// arrives and the digest at the end, and only then does the partial file
// become the target. The target never holds an unverified file. A file
// without a digest (one the hub lists without an LFS SHA-256) is checked by
// its exact size alone, the rule for downloads with no known digest.
//
// Everything blocks the calling thread. The cancel flag may be set from any
// thread; it is read at each attempt, each body piece and every 100 ms of a
// pause or of a wait for data.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "voice/python_manifest.h"

namespace velto::voice {

// The settings of every file download.
struct DownloadClient {
  std::string user_agent;
  int max_redirects = 10;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // The longest wait for the next data of an answer; there is no total limit.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};
  // Trusted instead of the system's store (tests with a loopback server only).
  std::optional<std::string> ca_file;
};

// "DuvodAV/3.0.11", 10 redirects, 30 s to connect, 60 s per read. In test
// builds the certificate file named by KH_TEST_CA_FILE is trusted.
core::Result<DownloadClient> voice_download_client();

// The target's name with ".download" appended, in the same folder.
std::filesystem::path partial_download_path(const std::filesystem::path& target);

// How one download failed.
struct FetchError {
  enum class Kind { kCancelled, kNetwork, kHttp, kDisk, kChecksum, kTooLarge };
  Kind kind = Kind::kCancelled;
  std::string detail;   // kNetwork and kDisk
  uint16_t status = 0;  // kHttp

  static FetchError cancelled() { return {Kind::kCancelled, {}, 0}; }
  static FetchError network(std::string text) { return {Kind::kNetwork, std::move(text), 0}; }
  static FetchError http(uint16_t code) { return {Kind::kHttp, {}, code}; }
  static FetchError disk(std::string text) { return {Kind::kDisk, std::move(text), 0}; }
  static FetchError checksum() { return {Kind::kChecksum, {}, 0}; }
  static FetchError too_large() { return {Kind::kTooLarge, {}, 0}; }
};
// The Part-named failure is the error of the outcome (the Result form with
// FetchError in place of core::Error).
using FetchOutcome = std::expected<void, FetchError>;

// "Network(\"the transfer broke off\")", "Http(503)", "Checksum" ...
std::string fetch_error_debug(const FetchError& error);

// The user text of a failed download of `label` ("cancelled" for a cancel).
std::string private_python_error_text(const FetchError& error, std::string_view label);

// The network text of a failed request or transfer.
std::string download_error_text(const core::Error& error);

// Removed, or already absent; any other failure is kDisk.
FetchOutcome remove_file_if_present(const std::filesystem::path& path);

using ProgressSink = std::function<void(uint64_t bytes_present)>;

// The pause before the first retry; later pauses are three times the last.
inline constexpr std::chrono::milliseconds kFirstRetryPause{2000};

FetchOutcome fetch_voice_file(const DownloadClient& client, const FileSpec& file,
                              const std::filesystem::path& target, const std::atomic<bool>& cancel,
                              const ProgressSink& progress,
                              std::chrono::milliseconds first_pause = kFirstRetryPause);

// Builds a client, fetches, and turns a failure into the user text of
// private_python_error_text with `label` ("cancelled" for a cancel).
core::Status fetch_voice_file_blocking(const std::atomic<bool>& cancel, const FileSpec& file,
                                       const std::filesystem::path& target, std::string_view label,
                                       const ProgressSink& progress);
// The same with a client built once for a run of several downloads.
core::Status fetch_voice_file_blocking(const DownloadClient& client, const std::atomic<bool>& cancel,
                                       const FileSpec& file, const std::filesystem::path& target,
                                       std::string_view label, const ProgressSink& progress);

}  // namespace velto::voice
