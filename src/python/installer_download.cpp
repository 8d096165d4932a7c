#include "python/installer_download.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "core/errors.h"
#include "core/lower_hex.h"
#include "core/sha256.h"
#include "core/logging.h"
#include "net/http_client.h"
#include "net/url.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Kind = net::HttpStream::EventKind;

constexpr uint64_t kMinimumInstallerBytes = 1'000'000;
constexpr size_t kWriteBuffer = 8 * 1024;
constexpr int kMaxRedirects = 10;
constexpr const char* kLogTarget = "velto_ai::python::installer";

std::string os_text(int code) { return core::os_error_text(code); }

}  // namespace

std::string http_reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::chrono::steady_clock::time_point far_future() { return Clock::now() + std::chrono::hours(24 * 400); }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

core::Status download_installer(const std::string& url, const fs::path& destination,
                                core::Guarded<core::InstallStatus>& record) {
  auto fetched = download_installer_hashed(url, destination, record, std::nullopt);
  if (!fetched) return std::unexpected(fetched.error());
  return {};
}

core::Result<DownloadedFile> download_installer_hashed(const std::string& url, const fs::path& destination,
                                                       core::Guarded<core::InstallStatus>& record,
                                                       std::optional<uint64_t> largest) {
  auto target = net::parse_url(url);
  if (!target) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "HTTP client error: the address " + url + " is not a valid URL");
  }
  net::HttpRequest request;
  request.url = target->serialize();
  request.user_agent = "DuvodAV/2.3";
  request.connect_timeout = std::chrono::seconds(30);
  request.total_timeout = std::chrono::seconds(7200);
  auto started = Clock::now();

  // Follow redirects by hand: curl never follows them for us.
  std::unique_ptr<net::HttpStream> stream;
  net::HttpHead head;
  for (int followed = 0;; ++followed) {
    stream = net::HttpStream::start(request);
    auto event = stream->next(far_future(), nullptr);
    if (event.kind != Kind::kHead) {
      return core::fail(core::ErrorKind::kOther, "Request failed: " + core::error_text(event.error));
    }
    head = std::move(event.head);
    auto location = net::find_header(head.headers, "location");
    if (!is_redirect(head.status) || !location) break;
    if (followed >= kMaxRedirects) {
      return core::fail(core::ErrorKind::kOther, "Request failed: error following redirect for url (" +
                                                     target->redacted() + "): too many redirects");
    }
    auto next = net::parse_url(*location, &*target);
    if (!next || (next->scheme != "http" && next->scheme != "https")) {
      return core::fail(core::ErrorKind::kOther,
                        "Request failed: the redirect target " + *location + " is not a web address");
    }
    target = std::move(next);
    request.url = target->serialize();
    stream.reset();
  }
  if (head.status < 200 || head.status > 299) {
    std::string reason = http_reason_phrase(head.status);
    return core::fail(core::ErrorKind::kOther,
                      "HTTP " + std::to_string(head.status) + (reason.empty() ? "" : " " + reason));
  }
  {
    auto locked = record.lock();
    locked->download_total = head.content_length.value_or(0);
    locked->status = "downloading";
  }

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(destination.c_str(), "wb"));
  if (!file) return core::fail(core::ErrorKind::kIo, "Create file: " + os_text(errno));
  std::setvbuf(file.get(), nullptr, _IOFBF, kWriteBuffer);

  std::unique_ptr<EVP_MD_CTX, DigestContextFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return core::fail(core::ErrorKind::kOther, "HTTP client error: SHA-256 is not available");
  }
  uint64_t received = 0;
  auto last_update = started;
  for (;;) {
    auto event = stream->next(far_future(), nullptr);
    if (event.kind == Kind::kEnd) break;
    if (event.kind == Kind::kFailed) {
      return core::fail(core::ErrorKind::kOther, "Read error: " + core::error_text(event.error));
    }
    if (event.kind != Kind::kData) continue;
    if (largest && received + event.data.size() > *largest) {
      stream.reset();
      file.reset();
      std::error_code ignored;
      fs::remove(destination, ignored);
      return core::fail(core::ErrorKind::kOther, "the download was larger than the expected " +
                                                     std::to_string(*largest) + " bytes and was deleted");
    }
    if (std::fwrite(event.data.data(), 1, event.data.size(), file.get()) != event.data.size()) {
      return core::fail(core::ErrorKind::kIo, "Write: " + os_text(errno));
    }
    EVP_DigestUpdate(digest.get(), event.data.data(), event.data.size());
    received += event.data.size();
    auto now = Clock::now();
    if (now - last_update > std::chrono::milliseconds(500)) {
      double seconds = std::max(std::chrono::duration<double>(now - started).count(), 0.001);
      auto locked = record.lock();
      locked->download_progress = received;
      locked->download_speed = static_cast<double>(received) / seconds;
      last_update = now;
    }
  }
  {
    auto locked = record.lock();
    locked->download_progress = received;
    locked->download_total = received;
    locked->download_speed = 0;
  }
  if (std::fflush(file.get()) != 0) return core::fail(core::ErrorKind::kIo, "Write: " + os_text(errno));
  if (std::fclose(file.release()) != 0) return core::fail(core::ErrorKind::kIo, "Write: " + os_text(errno));
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), bytes, &length);
  return DownloadedFile{received, core::lower_hex(bytes, length)};
}

std::string_view signature_class_name(InstallerSignatureClass value) {
  switch (value) {
    case InstallerSignatureClass::kValid: return "Valid";
    case InstallerSignatureClass::kInvalid: return "Invalid";
    case InstallerSignatureClass::kUnsigned: return "Unsigned";
    case InstallerSignatureClass::kUnknown: return "Unknown";
  }
  return "Unknown";
}

core::Status verify_installer(const fs::path& path, const std::optional<std::string>& pinned_sha256,
                              std::optional<uint64_t> pinned_size, std::string_view label,
                              const std::optional<std::string>& computed_sha256) {
  const std::string name(label);
  std::error_code error;
  uint64_t size = fs::file_size(path, error);
  if (error) {
    return core::fail(core::ErrorKind::kIo,
                      "Could not stat the downloaded " + name + " installer: " + os_text(error.value()));
  }
  if (size < kMinimumInstallerBytes) {
    return core::fail(
        core::ErrorKind::kOther,
        "The downloaded installer is only " + std::to_string(size) +
            " bytes, far too small to be one — the download was probably intercepted by a proxy or "
            "captive portal, or cut short. Velto AI will not run it. Download the installer yourself "
            "from the vendor's site instead.");
  }
  if (pinned_size) {
    if (size != *pinned_size) {
      return core::fail(
          core::ErrorKind::kOther,
          "The downloaded " + name + " installer is " + std::to_string(size) +
              " bytes; the version-pinned download URL is known to serve exactly " +
              std::to_string(*pinned_size) +
              ". Either the transfer was altered or cut short, or the vendor replaced a file at a URL "
              "that is supposed to be immutable. Velto AI will not run it — install " +
              name + " from the vendor's own site instead.");
    }
    core::log::info(kLogTarget, "installer matched its pinned size", {{"label", name}, {"bytes", size}});
  }
  // There is no code-signature check on this system: a file is run only
  // when its pinned digest matched.
  if (!pinned_sha256) {
    return core::fail(core::ErrorKind::kOther,
                      "No SHA-256 is known for the downloaded " + name +
                          " installer, so Velto AI will not run it. Install " + name +
                          " yourself from its download page; Velto AI finds an existing install.");
  }
  const std::string digest = computed_sha256 ? *computed_sha256 : TRY(sha256_file(path));
  if (!sha256_hex_equal(*pinned_sha256, digest)) {
    return core::fail(core::ErrorKind::kOther,
                      "The downloaded " + name +
                          " installer does not match its pinned SHA-256, so Velto AI "
                          "will not run it.\nexpected: " +
                          *pinned_sha256 + "\ngot:      " + digest + "\nDownload " + name +
                          " from the vendor's site by hand instead.");
  }
  core::log::info(kLogTarget, "installer matched its pinned sha-256");
  return {};
}

core::Status verify_download(const fs::path& path, const ExpectedFile& expected, const DownloadedFile& got,
                             std::string_view label) {
  core::Status checked = [&]() -> core::Status {
    if (expected.pinned) return verify_installer(path, expected.sha256, expected.size, label, got.sha256);
    const std::string name(label);
    if (got.bytes < kMinimumInstallerBytes) {
      return core::fail(core::ErrorKind::kOther,
                        "The downloaded " + name + " file is only " + std::to_string(got.bytes) +
                            " bytes, far too small to be it — the download was probably intercepted by a proxy "
                            "or captive portal, or cut short. It was deleted and Velto AI will not run it.");
    }
    if (expected.size && got.bytes != *expected.size) {
      return core::fail(core::ErrorKind::kOther,
                        "The downloaded " + name + " file is " + std::to_string(got.bytes) + " bytes, but " +
                            expected.publisher_host + " lists it at " + std::to_string(*expected.size) +
                            " bytes, so it was deleted and Velto AI will not run it.");
    }
    if (!sha256_hex_equal(expected.sha256, got.sha256)) {
      return core::fail(core::ErrorKind::kOther,
                        "The downloaded " + name + " file does not match the SHA-256 that " +
                            expected.publisher_host +
                            " lists for it, so it was deleted and Velto AI will not run it.\nexpected: " +
                            expected.sha256 + "\ngot:      " + got.sha256);
    }
    core::log::info(kLogTarget, "download matched its publisher's sha-256",
                    {{"label", name}, {"publisher", expected.publisher_host}});
    return {};
  }();
  if (!checked) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return checked;
}

}  // namespace velto::python
