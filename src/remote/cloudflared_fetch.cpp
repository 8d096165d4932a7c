#include "remote/cloudflared_fetch.h"

#include <sys/stat.h>

#include <boost/beast/http/status.hpp>
#include <cstdlib>

#include "backends/install_sources.h"
#include "core/atomic_file.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/sha256_file.h"
#include "net/http_client.h"

namespace velto::remote {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReleaseSite = "https://github.com/";
constexpr int kMaxRedirects = 10;
// Far above any cloudflared build; only a guard when no size is pinned.
constexpr uint64_t kDownloadCeiling = 256ull * 1024 * 1024;

core::Error failure(std::string text) { return core::Error::make(core::ErrorKind::kOther, std::move(text)); }

// "https://host[:port]/" of an https address, or empty.
std::string site_of(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (url.rfind(scheme, 0) != 0) return {};
  auto slash = url.find('/', scheme.size());
  if (slash == std::string::npos || slash == scheme.size()) return {};
  return url.substr(0, slash + 1);
}

std::string reason_phrase(int status) {
  auto text = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(static_cast<unsigned>(status)));
  return std::string(text.data(), text.size());
}

// GET with redirects followed by hand, each hop over https; the whole body.
core::Result<std::string> download(const CloudflaredRelease& release) {
  std::string url = release.url;
  const uint64_t ceiling = release.size ? *release.size + 1 : kDownloadCeiling;
  for (int hop = 0;; ++hop) {
    net::HttpRequest request;
    request.url = url;
    request.total_timeout = std::chrono::seconds(120);
    request.ca_file = release.ca_file;
    std::string body;
    bool too_large = false;
    auto reply = net::http_call(request, [&](std::string_view piece) {
      if (body.size() + piece.size() > ceiling) {
        too_large = true;
        return false;
      }
      body.append(piece);
      return true;
    });
    if (too_large) return std::unexpected(failure("Download failed: the file is larger than the release it should be"));
    if (!reply) return std::unexpected(failure("Download failed: " + core::error_text(reply.error())));
    const int status = reply->head.status;
    if (status >= 300 && status < 400) {
      auto location = net::find_header(reply->head.headers, "location");
      if (!location || hop >= kMaxRedirects) {
        return std::unexpected(failure("Download failed: too many redirects or a redirect without a target"));
      }
      std::string next = *location;
      if (!next.empty() && next.front() == '/') next = site_of(url) + next.substr(1);
      if (site_of(next).empty()) {
        return std::unexpected(failure("Download failed: the release redirected to an address that is not https"));
      }
      url = std::move(next);
      continue;
    }
    if (status < 200 || status > 299) {
      return std::unexpected(failure("Download HTTP " + std::to_string(status) + " " + reason_phrase(status)));
    }
    return body;
  }
}

// The file's age from its modification time; none when it cannot be worked
// out (no time, or one in the future).
std::optional<uint64_t> age_of(const fs::path& path, uint64_t now) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_mtim.tv_sec < 0 || static_cast<uint64_t>(info.st_mtim.tv_sec) > now) return std::nullopt;
  return now - static_cast<uint64_t>(info.st_mtim.tv_sec);
}

}  // namespace

fs::path cloudflared_path() { return core::app_local_dir() / "bin" / "cloudflared"; }

CloudflaredRelease cloudflared_release() {
  auto source = backends::release_source(backends::kCloudflaredProduct);
  CloudflaredRelease release{source.url,   backends::pinned_digest(source), source.size, kReleaseSite,
                             std::nullopt, source.publisher};
#ifdef VELTO_TEST_BUILD
  // A test table names its own loopback site, trusted through the test CA.
  if (const char* table = std::getenv("KH_INSTALL_SOURCES"); table != nullptr && *table != '\0') {
    release.site = site_of(release.url);
  }
  if (const char* ca = std::getenv("KH_TEST_CA_FILE"); ca != nullptr && *ca != '\0') release.ca_file = ca;
#endif
  return release;
}

core::Status fetch_cloudflared(const fs::path& path, const CloudflaredRelease& release) {
  python::DigestRule rule{release.sha256, release.size, release.publisher, kDownloadCeiling};
  auto expected = python::expected_file(rule);
  if (!expected) {
    if (expected.error().kind == core::ErrorKind::kNotFound) {
      return std::unexpected(failure(
          "Velto AI will not download cloudflared unchecked: no SHA-256 for it could be had from this build or from "
          "its release listing, so put a cloudflared program of your own at " + path.string() +
          " and start the tunnel again."));
    }
    return std::unexpected(expected.error());
  }
  if (!path.has_parent_path()) return std::unexpected(failure("Invalid cloudflared install path"));
  std::error_code made;
  fs::create_directories(path.parent_path(), made);
  if (made) return std::unexpected(failure("mkdir: " + core::error_text(core::os_error(made))));
  core::say("[Tunnel] Downloading cloudflared from " + release.url);
  if (release.site.empty() || release.url.rfind(release.site, 0) != 0) {
    return std::unexpected(failure("Refusing to download cloudflared from " + release.url +
                                   ": it is fetched only from " + release.site));
  }
  CloudflaredRelease checked = release;
  checked.size = expected->size;
  std::string body = TRY(download(checked));
  if (body.size() < kCloudflaredMinSize) {
    return std::unexpected(failure("cloudflared download too small (" + std::to_string(body.size()) +
                                   " bytes) — looks like an error page, not the binary"));
  }
  if (body.rfind("\x7f" "ELF", 0) != 0) {
    return std::unexpected(failure("cloudflared download failed integrity check (unexpected file header)"));
  }
  if ((expected->size && body.size() != *expected->size) ||
      !core::sha256_hex_equal(core::sha256_hex(body), expected->sha256)) {
    return std::unexpected(failure(
        expected->pinned
            ? "cloudflared download failed integrity check (its SHA-256 does not match the pinned release)"
            : "cloudflared download failed integrity check (its SHA-256 does not match the one " +
                  expected->publisher_host + " lists for the release), so it was not kept"));
  }
  fs::path temp = path;
  temp += ".download";
  if (auto written = core::write_file_atomically(temp, body, temp.string() + ".tmp"); !written) {
    return std::unexpected(failure("write: " + core::error_text(written.error())));
  }
  std::error_code changed;
  fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec, changed);
  if (!changed) fs::rename(temp, path, changed);
  if (changed) {
    fs::remove(temp, made);
    return std::unexpected(failure("write: " + core::error_text(core::os_error(changed))));
  }
  core::say("[Tunnel] Downloaded cloudflared to " + path.string());
  return {};
}

core::Status ensure_cloudflared(const fs::path& path, const CloudflaredRelease& release, uint64_t now) {
  std::error_code probe;
  if (!fs::exists(path, probe)) return fetch_cloudflared(path, release);
  auto age = age_of(path, now);
  if (age && *age <= kCloudflaredMaxAge) return {};
  // A program equal to the pinned release is that release, whatever its age.
  if (release.sha256 && !release.sha256->empty()) {
    auto digest = core::sha256_file(path);
    if (digest && core::sha256_hex_equal(*digest, *release.sha256)) return {};
  }
  core::say("[Tunnel] cloudflared is stale (>30 days) — re-downloading the latest");
  return fetch_cloudflared(path, release);
}

}  // namespace velto::remote
