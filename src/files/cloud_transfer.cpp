/*
 * Downloads one file to a partial sibling and renames it over the target when complete.
 * run_cloud_transfer drives it: request_file asks the cloud with the token and returns either that
 * answer or, after a redirect, the one fetch_storage gets without it. The body then flows event by
 * event into PartialFile, with progress events paced by the clock. A cancel or a non-2xx status is
 * an outcome, not an error, and the partial file is removed on the failure and cancel paths.
 */
#include "files/cloud_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "files/download_http_client.h"
#include "net/http_client.h"

namespace velto::files {
namespace fs = std::filesystem;
namespace {

using Kind = net::HttpStream::EventKind;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kConnectTimeout{15};
// Bounds the wait for each single event, not the whole download: the 60 seconds start anew with
// every next(), so a large file may take as long as it needs while data keeps coming.
constexpr std::chrono::seconds kReadTimeout{60};
constexpr std::chrono::milliseconds kProgressInterval{250};
constexpr std::string_view kUserAgent = "DuvodAV/1.5";
constexpr std::string_view kCouldNotStart = "The download could not start: ";
constexpr std::string_view kBrokeOff = "The download broke off: ";
constexpr std::string_view kNotSaved = "The file could not be saved: ";

std::unexpected<core::Error> failure(std::string text) {
  return core::fail(core::ErrorKind::kOther, std::move(text));
}

// A sentence's fixed start and its reason (built by appending, which keeps
// g++ 12's bounds warnings quiet).
std::unexpected<core::Error> failure(std::string_view start, std::string_view reason) {
  std::string text;
  text.reserve(start.size() + reason.size());
  text.append(start);
  text.append(reason);
  return failure(std::move(text));
}

// The bytes are read as unsigned, so those from 0x80 up compare as large values and are refused
// instead of turning negative.
bool is_visible_ascii_or_tab(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// A deadline is worded here; the other kinds take their text from the event's error.
std::string event_text(const net::HttpStream::Event& event) {
  if (event.kind == Kind::kDeadline) return "operation timed out";
  return core::error_text(event.error);
}

// The downloads' client words its failures "Request failed: …"; here they
// start the cloud transfer's own sentence.
std::string storage_failure_text(const core::Error& error) {
  // "Request failed: X" becomes "The download could not start: X"; a text without that start is
  // kept whole.
  std::string text = core::error_text(error);
  constexpr std::string_view kPrefix = "Request failed: ";
  if (text.starts_with(kPrefix)) text.replace(0, kPrefix.size(), kCouldNotStart);
  return text;
}

// The partial file, written with plain system calls so every failure keeps
// its errno.
class PartialFile {
 public:
  // Only stores the path; the file comes into being in open(). The destructor closes without
  // deleting, so a path that gives up must call discard() or remove the file itself.
  explicit PartialFile(fs::path path) : path_(std::move(path)) {}
  ~PartialFile() { close(); }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  core::Status open() {
    // O_TRUNC empties a leftover from an earlier try, as downloads are not resumed; O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return failure(kNotSaved, core::os_error_text(errno));
    return {};
  }
  core::Status append(std::string_view data) {
    // write() may take less than it is given: of 16384 bytes with 4096 taken, 12288 stay for the
    // next round. An interrupted call is simply repeated.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure(kNotSaved, core::os_error_text(errno));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  // fd_ is cleared first, so a later call from discard() or the destructor does nothing. The fsync
  // brings out write errors the system had held back, before the caller renames the file.
  core::Status close() {
    if (fd_ < 0) return {};
    int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0 || ::close(fd) != 0) return failure(kNotSaved, core::os_error_text(errno));
    return {};
  }
  void discard() {
    (void)close();
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

struct Response {
  std::unique_ptr<net::HttpStream> stream;
  net::HttpHead head;
};

// The storage hop: vetted by the guard, fetched without the token through the
// downloads' client, whose own redirects go through the redirect policy.
core::Result<std::variant<CloudStopped, Response>> fetch_storage(const CloudTransfer& transfer,
                                                                 const std::string& address) {
  auto client = download_http_client(static_cast<unsigned>(kConnectTimeout.count()),
                                     static_cast<unsigned>(kReadTimeout.count()), transfer.resolve);
  if (!client) return failure(core::error_text(client.error()));
  client->user_agent = std::string(kUserAgent);
  auto opened = client->open(address, "GET", {}, {}, transfer.cancel);
  if (!opened) {
    // The client reports a cancel as an error; it is turned into the stopped outcome here, so the
    // user sees no failure sentence.
    if (opened.error().kind == core::ErrorKind::kCancelled) return CloudStopped{};
    return failure(storage_failure_text(opened.error()));
  }
  return Response{std::move(opened->stream), std::move(opened->head)};
}

// Steps up to the answer whose body is the file: the cloud's, or the
// storage's after one redirect.
core::Result<std::variant<CloudStopped, Response>> request_file(const CloudTransfer& transfer,
                                                                const net::Url& parsed) {
  net::HttpRequest request;
  request.url = parsed.serialize();
  request.headers.push_back({"Authorization", "Bearer " + transfer.token});
  request.user_agent = std::string(kUserAgent);
  request.connect_timeout = kConnectTimeout;
  request.total_timeout = net::kNoTimeLimit;
  // With an uncompressed body the stated content length can be compared with the bytes counted on
  // arrival.
  request.accept_compressed = false;
  auto stream = net::HttpStream::start(std::move(request));
  auto event = stream->next(Clock::now() + kReadTimeout, transfer.cancel);
  if (event.kind == Kind::kCancelled) return CloudStopped{};
  if (event.kind != Kind::kHead) return failure(kCouldNotStart, event_text(event));
  // Anything outside 300 to 399, a 404 included, goes back with its body unread; the caller
  // decides what the status means.
  if (event.head.status < 300 || event.head.status > 399) return Response{std::move(stream), std::move(event.head)};
  stream.reset();
  auto location = net::find_header(event.head.headers, "location");
  if (!location || !is_visible_ascii_or_tab(*location)) {
    return failure(kCouldNotStart, "the server named no file address.");
  }
  // Parsed against the cloud's own address, so a relative location such as "/files/a" works too.
  auto target = net::parse_url(*location, &parsed);
  if (!target) return failure(kCouldNotStart, "the server named an address that is not valid.");
  return fetch_storage(transfer, target->serialize());
}

}  // namespace

core::Result<net::Url> check_cloud_file_url(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed) return failure("The download address is not valid.");
  const std::string host = parsed->host_text();
  if (parsed->scheme == "https" && !host.empty()) return *parsed;
  if (parsed->scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "[::1]")) return *parsed;
  return failure("The download address is not valid.");
}

// The suffix is added to the full name: clip.mp4 gives clip.mp4.part. Staying in the target's
// folder lets the final rename replace the name without copying data.
fs::path cloud_file_part_path(const fs::path& target) {
  return target.parent_path() / (target.filename().string() + ".part");
}

void emit_cloud_file_progress(core::EventSink* events, const std::string& id, uint64_t received, uint64_t total) {
  if (events == nullptr) return;
  // The keys' sorted order is the payload's order: id, received, total.
  (void)events->emit_json(kCloudFileProgressEvent, {{"id", id}, {"received", received}, {"total", total}});
}

nlohmann::json cloud_outcome_json(const CloudOutcome& outcome, const fs::path& target) {
  if (std::holds_alternative<CloudStopped>(outcome)) return {{"status", "stopped"}};
  if (const auto* refused = std::get_if<CloudRefused>(&outcome)) return {{"status", "refused"}, {"code", refused->status}};
  return {{"status", "saved"},
          {"path", process::lossy_utf8(target.string())},
          {"bytes", std::get<CloudSaved>(outcome).bytes}};
}

core::Result<CloudOutcome> run_cloud_transfer(const CloudTransfer& transfer) {
  // The injected clock only paces the progress events; the read deadlines use the real steady
  // clock.
  auto now = [&] { return transfer.now ? transfer.now() : Clock::now(); };
  core::EventSink* events = transfer.events.get();
  if (transfer.cancel && transfer.cancel->cancelled()) return CloudStopped{};
  auto parsed = check_cloud_file_url(transfer.url);
  if (!parsed) return std::unexpected(parsed.error());

  auto answer = TRY(request_file(transfer, *parsed));
  if (std::holds_alternative<CloudStopped>(answer)) return CloudStopped{};
  Response response = std::move(std::get<Response>(answer));
  // Decided before the partial file is opened, so a refusal such as 404 leaves the disk untouched.
  if (response.head.status < 200 || response.head.status > 299) return CloudRefused{response.head.status};

  // 0 means the length is unknown, and the completeness test further down is then skipped.
  const uint64_t total = response.head.content_length.value_or(0);
  PartialFile partial(cloud_file_part_path(transfer.target));
  TRY(partial.open());
  emit_cloud_file_progress(events, transfer.id, 0, total);

  uint64_t received = 0;
  auto last_event = now();
  bool stopped = false;
  for (;;) {
    auto event = response.stream->next(Clock::now() + kReadTimeout, transfer.cancel);
    if (event.kind == Kind::kCancelled) {
      stopped = true;
      break;
    }
    if (event.kind == Kind::kEnd) break;
    if (event.kind == Kind::kHead) continue;
    if (event.kind != Kind::kData) {
      partial.discard();
      return failure(kBrokeOff, event_text(event));
    }
    if (auto written = partial.append(event.data); !written) {
      partial.discard();
      return std::unexpected(written.error());
    }
    received += event.data.size();
    // With data at 100, 200 and 260 ms only the last one emits, and the next event comes no
    // earlier than 510 ms.
    if (now() - last_event >= kProgressInterval) {
      emit_cloud_file_progress(events, transfer.id, received, total);
      last_event = now();
    }
  }
  response.stream.reset();

  auto closed = partial.close();
  // Looked at before the result of close(), since a file about to be deleted need not have been
  // written well. The cancel becomes an error only if the leftover stays behind, and the sentence
  // then names its path.
  if (stopped) {
    std::error_code ec;
    fs::remove(partial.path(), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return failure("The download was cancelled, but the unfinished file " + process::lossy_utf8(partial.path().string()) +
                     " could not be removed: " + core::error_text(core::os_error(ec)));
    }
    return CloudStopped{};
  }
  if (!closed) {
    partial.discard();
    return std::unexpected(closed.error());
  }
  // With 1000 bytes stated and 990 received, the stream may have ended without an error, yet the
  // file is dropped.
  if (total != 0 && received != total) {
    partial.discard();
    return failure("The download broke off before the file was complete. Try again.");
  }
  // Sent regardless of the interval, so the last count reaches the interface even if the pacing
  // held back the final chunks.
  emit_cloud_file_progress(events, transfer.id, received, total);
  std::error_code ec;
  // Replaces a file already at the target. A caller that must not overwrite passes a temporary
  // target, as the character import does.
  fs::rename(partial.path(), transfer.target, ec);
  if (ec) {
    partial.discard();
    return failure(kNotSaved, core::error_text(core::os_error(ec)));
  }
  return CloudSaved{received};
}

}  // namespace velto::files
