#include "voice/voice_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "core/logging.h"
#include "core/sha256_file.h"
#include "core/version.h"
#include "net/http_client.h"
#include "net/url.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Kind = net::HttpStream::EventKind;

constexpr const char* kDownloadLogTarget = "velto_ai::voice::download";
constexpr std::chrono::milliseconds kSlice{100};
constexpr int kMaxAttempts = 4;

std::unexpected<FetchError> failed(FetchError error) { return std::unexpected(std::move(error)); }
std::unexpected<FetchError> disk(int code) { return failed(FetchError::disk(core::os_error_text(code))); }

bool retryable(const FetchError& error) {
  if (error.kind == FetchError::Kind::kNetwork) return true;
  if (error.kind != FetchError::Kind::kHttp) return false;
  return error.status == 408 || error.status == 429 || error.status >= 500;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether "Content-Range" says the answer continues at `position`.
bool continues_at(const std::optional<std::string>& content_range, uint64_t position) {
  if (!content_range) return false;
  for (char c : *content_range) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  std::string_view value = trim(*content_range);
  if (!value.starts_with("bytes ")) return false;
  value.remove_prefix(6);
  value = trim(value.substr(0, value.find('-')));
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.size() > 20) return false;
  uint64_t start = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    start = start * 10 + static_cast<uint64_t>(c - '0');
  }
  return start == position;
}

// Waits out `pause` in slices, answering false when the cancel flag is seen.
bool pause_unless_cancelled(std::chrono::milliseconds pause, const std::atomic<bool>& cancel) {
  auto end = Clock::now() + pause;
  while (Clock::now() < end) {
    if (cancel.load()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, end - Clock::now()));
  }
  return !cancel.load();
}

// The next event of the stream, waiting at most `read_timeout` for it and
// watching the cancel flag every 100 ms. Answers nothing on a cancel.
std::optional<net::HttpStream::Event> next_event(net::HttpStream& stream, const DownloadClient& client,
                                                 const std::atomic<bool>& cancel) {
  auto limit = Clock::now() + client.read_timeout;
  for (;;) {
    if (cancel.load()) return std::nullopt;
    auto now = Clock::now();
    if (now >= limit) {
      net::HttpStream::Event timed_out;
      timed_out.kind = Kind::kFailed;
      timed_out.error = core::Error::make(core::ErrorKind::kTimedOut, "no data within the read time-out");
      return timed_out;
    }
    auto event = stream.next(std::min(limit, now + kSlice), nullptr);
    if (event.kind != Kind::kDeadline) return event;
  }
}

struct Opened {
  std::unique_ptr<net::HttpStream> stream;
  net::HttpHead head;
};

// Sends the GET, following redirects by hand, and answers the final head.
std::expected<Opened, FetchError> open_stream(const DownloadClient& client, const std::string& url,
                                              uint64_t position, const std::atomic<bool>& cancel) {
  auto target = net::parse_url(url);
  if (!target) return failed(FetchError::network("the request failed"));
  net::HttpRequest request;
  request.user_agent = client.user_agent;
  request.connect_timeout = client.connect_timeout;
  request.total_timeout = net::kNoTimeLimit;
  request.accept_compressed = false;
  request.ca_file = client.ca_file;
  if (position > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(position) + "-"});
  for (int followed = 0;; ++followed) {
    request.url = target->serialize();
    Opened opened;
    opened.stream = net::HttpStream::start(request);
    auto event = next_event(*opened.stream, client, cancel);
    if (!event) return failed(FetchError::cancelled());
    if (event->kind != Kind::kHead) return failed(FetchError::network(download_error_text(event->error)));
    opened.head = std::move(event->head);
    auto location = net::find_header(opened.head.headers, "location");
    if (!is_redirect(opened.head.status) || !location) return opened;
    if (followed >= client.max_redirects) return failed(FetchError::network("the request failed"));
    auto next = net::parse_url(*location, &*target);
    if (!next || (next->scheme != "http" && next->scheme != "https")) {
      return failed(FetchError::network("the request failed"));
    }
    target = std::move(next);
  }
}

struct FdCloser {
  void operator()(int* fd) const {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  }
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Step 12: the digest of the complete partial file, then the move.
// A file without a digest has been checked by its exact size already.
FetchOutcome verify_and_place(const FileSpec& file, const fs::path& partial, const fs::path& target,
                              const ProgressSink& progress) {
  if (!file.sha256.empty()) {
    auto digest = core::sha256_file(partial);
    if (!digest) return failed(FetchError::disk(digest.error().message));
    if (!core::sha256_hex_equal(*digest, file.sha256)) {
      TRY(remove_file_if_present(partial));
      return failed(FetchError::checksum());
    }
  }
  if (std::rename(partial.c_str(), target.c_str()) != 0) return disk(errno);
  if (progress) progress(file.size);
  return {};
}

FetchOutcome attempt_once(const DownloadClient& client, const FileSpec& file, const fs::path& target,
                          const std::atomic<bool>& cancel, const ProgressSink& progress) {
  if (cancel.load()) return failed(FetchError::cancelled());
  std::error_code ec;
  // A target already in place and verified needs no request.
  auto status = fs::symlink_status(target, ec);
  if (!ec && fs::is_regular_file(status) && fs::file_size(target, ec) == file.size && !ec) {
    auto matches = [&] {
      auto digest = core::sha256_file(target);
      return digest && core::sha256_hex_equal(*digest, file.sha256);
    };
    if (file.sha256.empty() || matches()) {
      if (progress) progress(file.size);
      return {};
    }
  }
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return failed(FetchError::disk(core::os_error_text(ec.value())));
  }
  TRY(remove_file_if_present(target));

  const fs::path partial = partial_download_path(target);
  uint64_t position = 0;
  if (auto length = fs::file_size(partial, ec); !ec) position = length;
  if (position > file.size) {
    TRY(remove_file_if_present(partial));
    position = 0;
  }
  if (position == file.size) return verify_and_place(file, partial, target, progress);

  auto opened = open_stream(client, file.url, position, cancel);
  if (!opened) return failed(opened.error());
  const net::HttpHead& head = opened->head;
  if (head.status == 416) {
    TRY(remove_file_if_present(partial));
    return failed(FetchError::network("the server could not continue the partial file"));
  }
  if (head.status < 200 || head.status > 299) return failed(FetchError::http(static_cast<uint16_t>(head.status)));
  bool resumes = head.status == 206 && continues_at(net::find_header(head.headers, "content-range"), position);
  if (!resumes && position > 0 && head.status == 206) {
    TRY(remove_file_if_present(partial));
    return failed(FetchError::network("the server continued at the wrong position"));
  }
  if (!resumes) position = 0;

  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (resumes ? O_APPEND : O_TRUNC);
  std::unique_ptr<int, FdCloser> fd(new int(::open(partial.c_str(), flags, 0644)));
  if (*fd < 0) return disk(errno);
  if (progress) progress(position);

  uint64_t done = position;
  for (;;) {
    auto event = next_event(*opened->stream, client, cancel);
    if (!event) return failed(FetchError::cancelled());
    if (event->kind == Kind::kEnd) break;
    if (event->kind == Kind::kFailed) return failed(FetchError::network(download_error_text(event->error)));
    if (event->kind == Kind::kCancelled) return failed(FetchError::cancelled());
    if (event->kind != Kind::kData) continue;
    if (cancel.load()) return failed(FetchError::cancelled());
    done += event->data.size();
    if (done > file.size) {
      fd.reset();
      TRY(remove_file_if_present(partial));
      return failed(FetchError::too_large());
    }
    if (!write_all(*fd, event->data)) return disk(errno);
    if (progress) progress(done);
  }
  if (::fsync(*fd) != 0) return disk(errno);
  int descriptor = *fd;
  *fd = -1;
  if (::close(descriptor) != 0) return disk(errno);
  if (done < file.size) {
    return failed(FetchError::network("the connection closed after " + std::to_string(done) + " of " +
                                      std::to_string(file.size) + " bytes"));
  }
  return verify_and_place(file, partial, target, progress);
}

}  // namespace

core::Result<DownloadClient> voice_download_client() {
  DownloadClient client;
  client.user_agent = std::string("DuvodAV/") + core::kVersion;
#ifdef VELTO_TEST_BUILD
  if (const char* ca = std::getenv("KH_TEST_CA_FILE"); ca != nullptr && *ca != '\0') client.ca_file = ca;
#endif
  return client;
}

fs::path partial_download_path(const fs::path& target) {
  return target.parent_path() / (target.filename().string() + ".download");
}

std::string fetch_error_debug(const FetchError& error) {
  switch (error.kind) {
    case FetchError::Kind::kCancelled: return "Cancelled";
    case FetchError::Kind::kNetwork: return "Network(\"" + error.detail + "\")";
    case FetchError::Kind::kHttp: return "Http(" + std::to_string(error.status) + ")";
    case FetchError::Kind::kDisk: return "Disk(\"" + error.detail + "\")";
    case FetchError::Kind::kChecksum: return "Checksum";
    case FetchError::Kind::kTooLarge: return "TooLarge";
  }
  return "Cancelled";
}

std::string private_python_error_text(const FetchError& error, std::string_view label) {
  const std::string name(label);
  switch (error.kind) {
    case FetchError::Kind::kCancelled: return "cancelled";
    case FetchError::Kind::kNetwork:
      return "The download of " + name + " was interrupted (" + error.detail +
             "). Check your internet connection and run the setup again, it continues where it stopped.";
    case FetchError::Kind::kHttp:
      return "The download server refused " + name + " (HTTP " + std::to_string(error.status) +
             "). Try the setup again later.";
    case FetchError::Kind::kDisk:
      return name + " could not be written to disk: " + error.detail +
             ". Check the free space and the folder permissions, then run the setup again.";
    case FetchError::Kind::kChecksum:
      return "The download of " + name +
             " did not match its checksum and was deleted. Run the setup again to fetch it once more. If it "
             "keeps happening, a proxy or security program is changing the download.";
    case FetchError::Kind::kTooLarge:
      return "The download of " + name +
             " was larger than expected and was deleted. Run the setup again. If it keeps happening, a proxy or "
             "security program is changing the download.";
  }
  return "cancelled";
}

std::string download_error_text(const core::Error& error) {
  if (error.kind == core::ErrorKind::kTimedOut) return "the connection timed out";
  switch (net::failure_stage(error)) {
    case net::HttpFailureStage::kConnect: return "the server could not be reached";
    case net::HttpFailureStage::kRead: return "the transfer broke off";
    case net::HttpFailureStage::kOther: break;
  }
  return "the request failed";
}

FetchOutcome remove_file_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return disk(errno);
}

FetchOutcome fetch_voice_file(const DownloadClient& client, const FileSpec& file, const fs::path& target,
                              const std::atomic<bool>& cancel, const ProgressSink& progress,
                              std::chrono::milliseconds first_pause) {
  auto pause = first_pause;
  for (int attempt = 1;; ++attempt) {
    auto outcome = attempt_once(client, file, target, cancel, progress);
    if (outcome || !retryable(outcome.error()) || attempt >= kMaxAttempts) return outcome;
    core::log::warn(kDownloadLogTarget, "voice loop download attempt failed, retrying: " + fetch_error_debug(outcome.error()),
                    {{"attempt", attempt}});
    if (!pause_unless_cancelled(pause, cancel)) return failed(FetchError::cancelled());
    pause *= 3;
  }
}

core::Status fetch_voice_file_blocking(const std::atomic<bool>& cancel, const FileSpec& file, const fs::path& target,
                                       std::string_view label, const ProgressSink& progress) {
  auto client = voice_download_client();
  if (!client) return std::unexpected(client.error());
  return fetch_voice_file_blocking(*client, cancel, file, target, label, progress);
}

core::Status fetch_voice_file_blocking(const DownloadClient& client, const std::atomic<bool>& cancel,
                                       const FileSpec& file, const fs::path& target, std::string_view label,
                                       const ProgressSink& progress) {
  auto outcome = fetch_voice_file(client, file, target, cancel, progress);
  if (outcome) return {};
  auto kind = outcome.error().kind == FetchError::Kind::kCancelled ? core::ErrorKind::kCancelled
                                                                    : core::ErrorKind::kOther;
  return core::fail(kind, private_python_error_text(outcome.error(), label));
}

}  // namespace velto::voice
