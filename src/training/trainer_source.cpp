#include "training/trainer_source.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/sha256_file.h"
#include "net/http_client.h"
#include "net/url.h"
#include "platform/installer_layer.h"
#include "python/installer_download.h"
#include "training/trainer_child.h"
#include "training/trainer_setup.h"

namespace velto::training {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Kind = net::HttpStream::EventKind;

namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr int kMaxRedirects = 10;
constexpr auto kPoll = std::chrono::milliseconds(300);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string write_failure(int error) { return "could not write the archive: " + core::os_error_text(error); }

// The next event of the stream, testing the cancel flag while none comes.
std::optional<net::HttpStream::Event> next_event(net::HttpStream& stream, const std::atomic<bool>& cancel,
                                                 Clock::time_point deadline) {
  for (;;) {
    if (cancel.load()) return std::nullopt;
    auto event = stream.next(std::min(deadline, Clock::now() + kPoll), nullptr);
    if (event.kind != Kind::kDeadline || Clock::now() >= deadline) return event;
  }
}

}  // namespace

std::expected<uint64_t, std::string> download_trainer_archive(const std::string& url, const fs::path& zip,
                                                               const std::atomic<bool>& cancel) {
  auto target = net::parse_url(url);
  if (!target) return std::unexpected("HTTP client: the address " + url + " is not a valid URL");
  net::HttpRequest request;
  request.url = target->serialize();
  request.user_agent = "DuvodAV/2.6";
  request.connect_timeout = std::chrono::seconds(30);
  request.total_timeout = std::chrono::minutes(30);
  const Clock::time_point deadline = Clock::now() + request.total_timeout;
  auto cancelled = [&]() -> std::expected<uint64_t, std::string> {
    std::error_code ec;
    fs::remove(zip, ec);
    return std::unexpected(std::string(kTrainerCancelled));
  };

  std::unique_ptr<net::HttpStream> stream;
  net::HttpHead head;
  for (int followed = 0;; ++followed) {
    stream = net::HttpStream::start(request);
    auto event = next_event(*stream, cancel, deadline);
    if (!event) return cancelled();
    if (event->kind == Kind::kDeadline) return std::unexpected("the download of " + url + " timed out");
    if (event->kind != Kind::kHead) return std::unexpected(core::error_text(event->error));
    head = std::move(event->head);
    auto location = net::find_header(head.headers, "location");
    if (!is_redirect(head.status) || !location || followed >= kMaxRedirects) break;
    auto next = net::parse_url(*location, &*target);
    if (!next || (next->scheme != "http" && next->scheme != "https")) {
      return std::unexpected("the redirect target " + *location + " is not a web address");
    }
    target = std::move(next);
    request.url = target->serialize();
  }
  if (head.status < 200 || head.status > 299) {
    const std::string reason = python::http_reason_phrase(head.status);
    return std::unexpected("HTTP " + std::to_string(head.status) + (reason.empty() ? "" : " " + reason) + " from " +
                           url);
  }

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(zip.c_str(), "wb"));
  if (!file) return std::unexpected(write_failure(errno));
  uint64_t written = 0;
  for (;;) {
    auto event = next_event(*stream, cancel, deadline);
    if (!event) {
      file.reset();
      return cancelled();
    }
    if (event->kind == Kind::kEnd) break;
    if (event->kind == Kind::kDeadline) return std::unexpected("the download broke off: it took over 30 minutes");
    if (event->kind == Kind::kFailed) return std::unexpected("the download broke off: " + core::error_text(event->error));
    if (event->kind != Kind::kData) continue;
    std::string_view data = event->data;
    while (!data.empty()) {
      if (cancel.load()) {
        file.reset();
        return cancelled();
      }
      const std::string_view piece = data.substr(0, kPiece);
      if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
        return std::unexpected(write_failure(errno));
      }
      written += piece.size();
      data.remove_prefix(piece.size());
    }
  }
  if (std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0) return std::unexpected(write_failure(errno));
  return written;
}

std::expected<void, std::string> unpack_trainer_archive(const fs::path& zip, const std::string& pinned_sha256,
                                                        const fs::path& unpack, const fs::path& source) {
  auto digest = core::sha256_file(zip);
  if (!digest) return std::unexpected("could not read the archive: " + core::error_text(digest.error()));
  if (!core::sha256_hex_equal(pinned_sha256, *digest)) {
    return std::unexpected("the archive does not match its pinned SHA-256 (got " + *digest + ")");
  }
  std::error_code ec;
  fs::remove_all(unpack, ec);
  fs::create_directories(unpack, ec);
  if (ec) return std::unexpected("the archive could not be unpacked: " + core::os_error_text(ec.value()));
  // A source archive has no use for links; refusing them keeps every file inside the unpack folder.
  if (auto unpacked = platform::extract_archive_secure(zip, unpack, true); !unpacked) {
    return std::unexpected("the archive could not be unpacked: " + core::error_text(unpacked.error()));
  }
  std::optional<fs::path> picked;
  fs::directory_iterator it(unpack, ec);
  if (ec) return std::unexpected("could not read the unpacked archive: " + core::os_error_text(ec.value()));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (it->is_directory(entry_ec) && fs::is_directory(it->path() / "src" / "musubi_tuner", entry_ec)) {
      picked = it->path();
      break;
    }
  }
  if (!picked) return std::unexpected(std::string("the archive did not contain the trainer source"));
  fs::remove_all(source, ec);
  fs::rename(*picked, source, ec);
  if (ec) return std::unexpected("could not move the trainer source into place: " + core::os_error_text(ec.value()));
  if (auto marked = core::write_file_atomically(source / ".kh-source", std::string(kMusubiTag)); !marked) {
    return std::unexpected("could not mark the trainer source: " + core::error_text(marked.error()));
  }
  fs::remove_all(unpack, ec);
  fs::remove(zip, ec);
  return {};
}

}  // namespace velto::training
