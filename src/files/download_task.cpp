#include "files/download_task.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/console_line.h"
#include "core/errors.h"
#include "core/lower_hex.h"
#include "files/content_range.h"
#include "files/download_http_client.h"
#include "files/download_rules.h"
#include "files/free_space.h"
#include "files/listed_digest.h"
#include "net/host_rules.h"
#include "platform/trash.h"

namespace velto::files {
namespace {

namespace fs = std::filesystem;
using Kind = net::HttpStream::EventKind;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr uint64_t kSpaceReserve = 1ULL << 30;
constexpr size_t kHashBlock = 1 << 20;

std::string os_text(int code) { return core::error_text(core::os_error(code)); }

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

using Hasher = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Hasher new_hasher() {
  Hasher hasher(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(hasher.get(), EVP_sha256(), nullptr);
  return hasher;
}

// Sleeps `wait`, or less when the cancel flag is raised meanwhile.
void sleep_unless_cancelled(std::chrono::nanoseconds wait, const core::CancelToken& cancel) {
  struct Wake {
    std::mutex mutex;
    std::condition_variable raised;
    bool done = false;
  };
  auto wake = std::make_shared<Wake>();
  uint64_t handle = cancel->on_cancel([wake] {
    std::lock_guard hold(wake->mutex);
    wake->done = true;
    wake->raised.notify_all();
  });
  {
    std::unique_lock hold(wake->mutex);
    wake->raised.wait_for(hold, wait, [&] { return wake->done; });
  }
  cancel->forget(handle);
}

// Runs `change` on the job's entry under the table lock; a missing entry is skipped.
template <typename Change>
void update_entry(const FilesMembers& members, const std::string& id, Change change) {
  auto table = members.downloads->lock();
  auto it = table->find(id);
  if (it != table->end()) change(it->second);
}

core::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::os_error(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return {};
}

// Feeds the first `count` bytes of the partial (fewer when it is shorter).
std::optional<std::string> hash_kept_prefix(const fs::path& partial, uint64_t count, EVP_MD_CTX* hasher) {
  Fd in{::open(partial.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return "Open partial file for hashing: " + os_text(errno);
  std::vector<unsigned char> block(kHashBlock);
  while (count > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count, block.size()));
    ssize_t got = ::read(in.fd, block.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return "Read partial file for hashing: " + os_text(errno);
    }
    if (got == 0) break;
    EVP_DigestUpdate(hasher, block.data(), static_cast<size_t>(got));
    count -= static_cast<uint64_t>(got);
  }
  return std::nullopt;
}

}  // namespace

bool publication_due(SteadyTime last, SteadyTime now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() > 500;
}

DownloadOutcome download_model_task(const FilesMembers& members, const DownloadJob& job, const TaskClock& clock) {
  const TaskClock now = clock ? clock : TaskClock([] { return std::chrono::steady_clock::now(); });
  if (auto vetted = backends::vet_external_url(job.url, members.resolve); !vetted) {
    return Failed{core::error_text(vetted.error())};
  }
  auto client = download_http_client(30, 120, members.resolve);
  if (!client) return Failed{client.error().message};
  std::optional<std::string> hf_token;
  if (net::is_huggingface_host(job.url) && members.hf_token) hf_token = members.hf_token->snapshot();
  const TokenForUrl token_for = [&](const std::string& url) { return pick_auth_token(url, job.token, hf_token); };

  const std::string name = file_name_text(job.destination, "this file");
  const fs::path partial = partial_path_for(job.destination);

  // Without a digest from the catalogue, a hub file is checked against the
  // hub's own listing (exact size, and the SHA-256 of a file stored as LFS),
  // read before a byte of the file is asked for.
  std::optional<std::string> expected_sha256 = job.expected_sha256;
  std::optional<uint64_t> listed_size;
  if (!expected_sha256) {
    if (auto listed = listed_digest_for(members, job.url, name, client->ca_file)) {
      if (!*listed) return Failed{listed->error().message};
      listed_size = (*listed)->size;
      expected_sha256 = (*listed)->sha256;
    }
  }
  const bool digest_from_listing = expected_sha256 && !job.expected_sha256;
  const std::optional<uint64_t> expected_bytes = listed_size ? listed_size : job.expected_bytes;
  uint64_t offset = job.offset;
  OpenedDownload opened;
  for (;;) {
    net::HttpHeaders headers;
    if (offset != 0) {
      headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
      core::say("[Download] Resuming from byte " + std::to_string(offset));
    }
    auto answer = client->open(job.url, "GET", headers, token_for);
    if (!answer) return Failed{answer.error().message};
    opened = std::move(*answer);
    const int status = opened.head.status;
    // A ranged answer counts only when it starts where the partial ends.
    bool wrong_start = false;
    if (offset != 0 && status == 206) {
      auto range = net::find_header(opened.head.headers, "content-range");
      wrong_start = !range || content_range_start(*range) != offset;
    }
    if (offset != 0 && (status == 416 || wrong_start)) {
      opened.stream.reset();
      core::say("[Download] " + job.id + " cannot be resumed from byte " + std::to_string(offset) + " (HTTP " +
                std::to_string(status) + "), moving the partial to the Trash and starting over");
      std::error_code ec;
      if (fs::exists(fs::symlink_status(partial, ec))) {
        if (auto moved = platform::move_to_trash(partial); !moved) {
          return Failed{"The partial download " + partial.string() +
                        " cannot be continued and could not be moved to the Trash (" +
                        core::error_text(moved.error()) + "). Remove it, then start the download again."};
        }
      }
      offset = 0;
      update_entry(members, job.id, [](DownloadEntry& entry) { entry.progress = 0; });
      continue;
    }
    if (status < 200 || status > 299) {
      return Failed{explain_http_refusal(job.url, static_cast<uint16_t>(status), opened.token_sent, name)};
    }
    // Part of a file, sent to a request for all of it, would be stored as the whole.
    if (offset == 0 && status == 206) {
      return Failed{"The host answered a request for all of " + name +
                    " with only a part of it (HTTP 206), so nothing was saved. Start it again later."};
    }
    break;
  }

  const bool resuming = offset != 0 && opened.head.status == 206;
  const uint64_t base = resuming ? offset : 0;
  const bool length_known = opened.head.content_length && *opened.head.content_length != 0;
  const uint64_t total =
      length_known ? saturating_add(base, *opened.head.content_length) : expected_bytes.value_or(0);
  if (length_known && listed_size && total != *listed_size) {
    return Failed{name + " was not downloaded: the host sends " + std::to_string(total) +
                  " bytes, but the hub's file listing gives " + std::to_string(*listed_size) +
                  ". Start it again later."};
  }
  if (!length_known) {
    core::say("[Download] " + job.id +
              " — the host states no Content-Length. Truncation cannot be detected by size; the space check falls "
              "back to the catalog estimate (" +
              std::to_string(total) + " bytes).");
  }
  if (total != 0) {
    auto free = members.free_space ? members.free_space(job.destination) : free_space_for_path(job.destination);
    if (free) {
      const uint64_t needed = total > base ? total - base : 0;
      const uint64_t required = saturating_add(needed, kSpaceReserve);
      if (*free < required) {
        return Failed{"Not enough free space for " + file_name_text(job.destination, "this download") +
                      ". It still needs " + gigabytes_text(required) + " and the drive has " +
                      gigabytes_text(*free) +
                      " free. Free up some space and start it again, the part already downloaded is kept."};
      }
    }
  }
  update_entry(members, job.id, [&](DownloadEntry& entry) {
    entry.total = total;
    if (entry.status != "pausing") entry.status = "downloading";
  });

  Fd out;
  if (resuming) {
    out.fd = ::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (out.fd < 0) return Failed{"Open file for resume: " + os_text(errno)};
  } else {
    out.fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out.fd < 0) return Failed{"Create file: " + os_text(errno)};
  }
  Hasher hasher(nullptr, &EVP_MD_CTX_free);
  if (!expected_sha256) {
    core::say("[Download] " + job.id + " — no sha256 in the catalog entry, content will NOT be verified (size only)");
  } else {
    hasher = new_hasher();
    if (resuming) {
      if (auto failed = hash_kept_prefix(partial, base, hasher.get())) return Failed{*failed};
    }
  }

  const SteadyTime started = now();
  SteadyTime last_publication = started;
  uint64_t downloaded = base;
  for (bool streaming = true; streaming;) {
    auto event = opened.stream->next(client->read_deadline(), job.cancel);
    switch (event.kind) {
      case Kind::kCancelled: {
        ::fdatasync(out.fd);
        out.close();
        bool paused = false;
        update_entry(members, job.id, [&](DownloadEntry& entry) {
          if (entry.status == "pausing") {
            entry.status = "paused";
            entry.progress = downloaded;
            paused = true;
          }
        });
        if (paused) return Paused{};
        return Cancelled{};
      }
      case Kind::kDeadline:
        return Failed{"Stream error: operation timed out after " + std::to_string(client->read.count()) +
                      " seconds with no data"};
      case Kind::kFailed:
        // curl reports a body that stopped short of its stated length as a
        // failure ("transfer closed with N bytes remaining to read"); that is
        // the early end the size check below explains.
        if (length_known && downloaded < total &&
            event.error.message.find("bytes remaining to read") != std::string::npos) {
          streaming = false;
          break;
        }
        return Failed{"Stream error: " + event.error.message};
      case Kind::kEnd:
        streaming = false;
        break;
      case Kind::kHead:
        break;
      case Kind::kData: {
        // Without a stated length the expected size is the only bound: a body
        // that goes past it is not the file asked for.
        if (!length_known && expected_bytes && *expected_bytes != 0 &&
            event.data.size() > *expected_bytes - std::min(downloaded, *expected_bytes)) {
          out.close();
          std::error_code ec;
          fs::remove(partial, ec);
          return Failed{"The host sent more of " + name + " than the " + std::to_string(*expected_bytes) +
                        " bytes it was expected to have, without stating its size, so the download was stopped "
                        "and the part received was removed."};
        }
        if (auto wrote = write_all(out.fd, event.data); !wrote) {
          return Failed{"Write: " + core::error_text(wrote.error())};
        }
        if (hasher) EVP_DigestUpdate(hasher.get(), event.data.data(), event.data.size());
        downloaded += event.data.size();
        auto wait = members.limiter->admit(event.data.size());
        if (wait.count() > 0) sleep_unless_cancelled(wait, job.cancel);
        const SteadyTime at = now();
        if (publication_due(last_publication, at)) {
          last_publication = at;
          const double elapsed = std::chrono::duration<double>(at - started).count();
          const double speed = elapsed > 0 ? static_cast<double>(downloaded - base) / elapsed : 0;
          update_entry(members, job.id, [&](DownloadEntry& entry) {
            entry.progress = downloaded;
            entry.speed = speed;
          });
        }
        break;
      }
    }
  }
  opened.stream.reset();
  if (::fdatasync(out.fd) != 0 && errno != EINVAL) return Failed{"Flush: " + os_text(errno)};
  out.close();

  if (!length_known) {
    core::say("[Download] " + job.id + " finished at " + std::to_string(downloaded) +
              " bytes with no size stated by the host — completeness unchecked");
  } else if (downloaded < total) {
    return Failed{"Download ended early: " + std::to_string(downloaded) + " of " + std::to_string(total) +
                  " bytes received. Start it again to resume."};
  }
  if (listed_size && downloaded != *listed_size) {
    std::error_code ec;
    fs::remove(partial, ec);
    return Failed{file_name_text(job.destination, "The file") + " does not have the size the hub's file listing gives for it (" +
                  std::to_string(*listed_size) + " bytes expected, " + std::to_string(downloaded) +
                  " received). The file was discarded. Start it again."};
  }
  if (hasher) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(hasher.get(), digest, &length);
    const std::string actual = core::lower_hex(digest, length);
    if (actual != *expected_sha256) {
      std::error_code ec;
      fs::remove(partial, ec);
      const char* source = digest_from_listing ? " does not match the checksum the hub's file listing gives for it"
                                               : " does not match the checksum the catalog lists for it";
      return Failed{file_name_text(job.destination, "The file") + source + " (expected sha256 " + *expected_sha256 +
                    ", got " + actual +
                    "). The file was discarded — the download was corrupted in transit or the host is serving "
                    "different content. Start it again."};
    }
    core::say("[Download] " + job.id + " verified against sha256 " + *expected_sha256 +
              (digest_from_listing ? " (from the hub's file listing)" : ""));
  }
  std::error_code ec;
  fs::rename(partial, job.destination, ec);
  if (ec) return Failed{"Rename: " + core::error_text(core::os_error(ec))};
  update_entry(members, job.id, [&](DownloadEntry& entry) {
    entry.progress = downloaded;
    entry.total = downloaded;
    entry.status = "complete";
  });
  return Completed{};
}

}  // namespace velto::files
