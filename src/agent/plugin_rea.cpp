#include "agent/plugin_rea.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/atomic_file.h"
#include "core/base64_text.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "net/async_http.h"
#include "net/url.h"
#include "process/child_run.h"
#include "python/metadata_get.h"
#include "python/npm_dist_integrity.h"

namespace velto::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRegistry = "https://registry.npmjs.org";
constexpr std::string_view kPackage = "rea-agents";
// The registry's published integrity of the pinned tarball, a build setting
// (VELTO_REA_INTEGRITY). Without one the registry's own document is asked
// for it before each download.
#ifndef VELTO_REA_INTEGRITY
#define VELTO_REA_INTEGRITY ""
#endif
constexpr std::string_view kExpectedIntegrity = VELTO_REA_INTEGRITY;

std::string tarball_name() { return std::string(kPackage) + "-" + std::string(kReaVersion) + ".tgz"; }
fs::path tarball_path(const fs::path& plugin_dir) { return plugin_dir / tarball_name(); }
fs::path work_dir(const fs::path& plugin_dir) { return plugin_dir / "work"; }
// The integrity a downloaded tarball was checked against, kept beside it so
// that a build without a pin can still tell an intact tarball from a changed one.
fs::path integrity_record_path(const fs::path& plugin_dir) { return plugin_dir / (tarball_name() + ".integrity"); }

std::mutex& store_lock() {
  static std::mutex lock;
  return lock;
}

core::Error text_error(std::string message) { return core::Error::make(core::ErrorKind::kOther, std::move(message)); }

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The pin, else the recorded integrity of the last verified download; empty
// (matching no tarball) when there is neither.
std::string rea_expected_integrity(const fs::path& plugin_dir, const ReaSource& source) {
  if (!source.integrity.empty()) return source.integrity;
  return std::string(core::trim(read_file(integrity_record_path(plugin_dir)).value_or("")));
}

bool tarball_ok(const fs::path& plugin_dir, const ReaSource& source) {
  const std::string expected = rea_expected_integrity(plugin_dir, source);
  if (expected.empty()) return false;
  const auto bytes = read_file(tarball_path(plugin_dir));
  return bytes && npm_integrity(*bytes) == expected;
}

// SHA-512 over the pieces of a body as they arrive.
class ReaStreamingIntegrity {
 public:
  ReaStreamingIntegrity() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha512(), nullptr); }
  ~ReaStreamingIntegrity() { EVP_MD_CTX_free(context_); }
  ReaStreamingIntegrity(const ReaStreamingIntegrity&) = delete;
  ReaStreamingIntegrity& operator=(const ReaStreamingIntegrity&) = delete;
  void add(std::string_view piece) { EVP_DigestUpdate(context_, piece.data(), piece.size()); }
  std::string text() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    return "sha512-" + files::encode_base64(std::string_view(reinterpret_cast<const char*>(digest), length));
  }

 private:
  EVP_MD_CTX* context_;
};

std::string rea_not_official_text() {
  return "The REA package that came down is not the official " + std::string(kReaVersion) +
         " (its checksum differs), so it was not kept.";
}

// Writes an already verified tarball and its integrity record.
core::Result<fs::path> keep_rea_tarball(const fs::path& plugin_dir, const std::string& integrity,
                                        const std::string& bytes) {
  // Two fetches never write the one partial file at once.
  std::lock_guard hold(store_lock());
  std::error_code error;
  fs::create_directories(work_dir(plugin_dir), error);
  if (error) return std::unexpected(core::os_failure("Could not create the plugin folder", error));
  const fs::path tarball = tarball_path(plugin_dir);
  const fs::path partial = plugin_dir / (tarball_name() + ".part");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      return std::unexpected(core::os_failure("Could not write the REA package", std::error_code(errno, std::generic_category())));
    }
  }
  if (auto recorded = core::write_file_atomically(integrity_record_path(plugin_dir), integrity); !recorded) {
    return std::unexpected(text_error("Could not write the REA package: " + core::error_text(recorded.error())));
  }
  fs::rename(partial, tarball, error);
  if (error) return std::unexpected(core::os_failure("Could not keep the REA package", error));
  return tarball;
}

// One number of a version text: digits only, else 0.
uint64_t version_number(std::string_view piece) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

std::array<uint64_t, 3> version_numbers(std::string_view text) {
  std::array<uint64_t, 3> numbers{0, 0, 0};
  for (size_t i = 0, start = 0; i < 3; ++i) {
    if (start > text.size()) break;
    const auto dot = text.find('.', start);
    numbers[i] = version_number(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return numbers;
}

std::string_view without_leading_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

// What `node --version` printed (trimmed) when it exited with 0.
// A candidate runs its own "node" (the spawn looks names up in this
// program's PATH, not in the child's).
std::optional<std::string> node_version(const std::optional<std::string>& path_value,
                                        const std::optional<fs::path>& folder = std::nullopt) {
  process::ChildCommand command(folder ? (*folder / "node").string() : std::string("node"));
  command.arg("--version");
  if (path_value) command.set_env("PATH", *path_value);
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kNull;
  auto output = process::wait_child_with_timeout(command, std::chrono::milliseconds(20000));
  if (!output) return std::nullopt;
  return std::string(core::trim(*output));
}

std::vector<fs::path> node_candidates(const NodeSearch& search) {
  std::vector<fs::path> managed;
  for (const char* root : {".nvm/versions/node", ".local/state/fnm_multishells", ".fnm/node-versions",
                           ".asdf/installs/nodejs"}) {
    std::error_code error;
    fs::directory_iterator it(search.home / root, error);
    if (error) continue;
    for (const auto& entry : it) {
      for (const fs::path& folder : {entry.path() / "bin", entry.path() / "installation" / "bin"}) {
        std::error_code ignored;
        if (fs::is_regular_file(folder / "node", ignored)) managed.push_back(folder);
      }
    }
  }
  std::stable_sort(managed.begin(), managed.end(), [](const fs::path& a, const fs::path& b) {
    return node_dir_version_key(a) > node_dir_version_key(b);
  });
  std::vector<fs::path> fixed = {search.home / ".volta" / "bin"};
  fixed.insert(fixed.end(), search.fixed.begin(), search.fixed.end());
  for (const auto& folder : fixed) {
    std::error_code ignored;
    if (fs::is_regular_file(folder / "node", ignored)) managed.push_back(folder);
  }
  return managed;
}

}  // namespace

ReaSource rea_source() {
  ReaSource source;
  source.registry = kRegistry;
  source.integrity = kExpectedIntegrity;
#ifdef VELTO_TEST_BUILD
  if (const char* registry = std::getenv("KH_REA_REGISTRY"); registry != nullptr && *registry != '\0') {
    source.registry = registry;
    auto parsed = net::parse_url(registry);
    source.hosts = {parsed ? parsed->host_text() : std::string()};
  }
  if (const char* integrity = std::getenv("KH_REA_INTEGRITY"); integrity != nullptr && *integrity != '\0') {
    source.integrity = integrity;
  }
  if (const char* ca = std::getenv("KH_TEST_CA_FILE"); ca != nullptr && *ca != '\0') source.ca_file = ca;
#endif
  return source;
}

std::string npm_integrity(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha512(), nullptr);
  return "sha512-" + files::encode_base64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

bool node_version_ok(std::string_view version) {
  const auto [major, minor, patch] = version_numbers(without_leading_v(core::trim(version)));
  (void)patch;
  return (major == 22 && minor >= 19) || (major == 24 && minor >= 11) || major >= 26;
}

std::array<uint64_t, 3> node_dir_version_key(const fs::path& folder) {
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    const std::string name = at.filename().string();
    const std::string_view text = without_leading_v(name);
    std::string_view major = text.substr(0, text.find('.'));
    if (major.starts_with('+')) major.remove_prefix(1);
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(major.data(), major.data() + major.size(), value);
    if (!major.empty() && error == std::errc() && end == major.data() + major.size()) {
      return version_numbers(text.starts_with('+') ? text.substr(1) : text);
    }
    if (at == at.parent_path()) break;
  }
  return {0, 0, 0};
}

fs::path rea_plugin_dir() { return core::app_data_dir() / "plugins" / "rea"; }

nlohmann::json rea_status(const fs::path& plugin_dir, const ReaSource& source, const NodeSearch& search) {
  std::optional<std::string> node = node_version(std::nullopt);
  std::optional<std::string> path;
  if (!node || !node_version_ok(*node)) {
    const char* inherited = std::getenv("PATH");
    for (const auto& folder : node_candidates(search)) {
      const std::string value = folder.string() + ":" + (inherited ? inherited : "");
      auto answer = node_version(value, folder);
      if (answer && node_version_ok(*answer)) {
        node = std::move(answer);
        path = value;
        break;
      }
    }
  }
  const fs::path tarball = tarball_path(plugin_dir);
  const bool ready = tarball_ok(plugin_dir, source);
  return nlohmann::json{{"version", kReaVersion},
                        {"ready", ready},
                        {"tarball", ready ? nlohmann::json(tarball.string()) : nlohmann::json(nullptr)},
                        {"workDir", work_dir(plugin_dir).string()},
                        {"path", path ? nlohmann::json(*path) : nlohmann::json(nullptr)},
                        {"node", node ? nlohmann::json(*node) : nlohmann::json(nullptr)},
                        {"nodeOk", node && node_version_ok(*node)},
                        {"nodeRange", kNodeRange}};
}

core::Result<fs::path> store_rea_tarball(const fs::path& plugin_dir, const std::string& integrity,
                                         const std::string& bytes) {
  if (integrity.empty() || npm_integrity(bytes) != integrity) return std::unexpected(text_error(rea_not_official_text()));
  return keep_rea_tarball(plugin_dir, integrity, bytes);
}

boost::asio::awaitable<core::Result<nlohmann::json>> plugin_rea_fetch(fs::path plugin_dir, ReaSource source,
                                                                      NodeSearch search) {
  bool intact = false;
  co_await net::run_on_helper_thread([&] { intact = tarball_ok(plugin_dir, source); });
  if (!intact) {
    const std::string version(kReaVersion);
    const std::string download_failure = "Could not download REA " + version + ": ";
    const std::string url = source.registry + "/" + std::string(kPackage) + "/-/" + tarball_name();
    if (auto refusal = python::publisher_address_refusal(url, source.hosts)) {
      co_return std::unexpected(text_error(download_failure + *refusal + ", so nothing was downloaded."));
    }
    // The integrity is known before the first byte of the tarball is asked for.
    std::expected<std::string, std::string> expected = source.integrity;
    if (source.integrity.empty()) {
      python::MetadataAccess access;
      access.hosts = source.hosts;
      access.ca_file = source.ca_file;
      co_await net::run_on_helper_thread(
          [&] { expected = python::npm_dist_integrity(source.registry, kPackage, version, access); });
      if (!expected) {
        const std::string host = net::parse_url(url)->host_text();
        co_return std::unexpected(text_error("Could not get the npm registry's checksum of REA " + version + " (" +
                                             expected.error() + "), so nothing was downloaded; check that " + host +
                                             " can be reached, then try again."));
      }
    }
    net::HttpRequest request;
    request.url = url;
    request.total_timeout = std::chrono::seconds(120);
    request.accept_compressed = false;
    request.ca_file = source.ca_file;
    net::AsyncHttpStream stream(std::move(request));
    std::string body;
    ReaStreamingIntegrity integrity;
    for (;;) {
      net::HttpStream::Event event = co_await stream.next();
      if (event.kind == net::HttpStream::EventKind::kHead) {
        if (event.head.status >= 400 && event.head.status <= 599) {
          co_return std::unexpected(text_error(download_failure + "HTTP status " + std::to_string(event.head.status)));
        }
        if (event.head.content_length && *event.head.content_length > kReaSizeCap) {
          co_return std::unexpected(
              text_error("The REA package is far larger than the official one, so it was not downloaded."));
        }
      } else if (event.kind == net::HttpStream::EventKind::kData) {
        body += event.data;
        integrity.add(event.data);
        if (body.size() > kReaSizeCap) {
          co_return std::unexpected(
              text_error("The REA package is far larger than the official one, so it was not kept."));
        }
      } else if (event.kind == net::HttpStream::EventKind::kEnd) {
        break;
      } else {
        co_return std::unexpected(text_error(download_failure + core::error_text(event.error)));
      }
    }
    if (integrity.text() != *expected) co_return std::unexpected(text_error(rea_not_official_text()));
    core::Result<fs::path> stored = std::unexpected(text_error(""));
    co_await net::run_on_helper_thread([&] { stored = keep_rea_tarball(plugin_dir, *expected, body); });
    if (!stored) co_return std::unexpected(std::move(stored).error());
  }
  std::error_code error;
  fs::create_directories(work_dir(plugin_dir), error);
  if (error) co_return std::unexpected(core::os_failure("Could not create the plugin folder", error));
  nlohmann::json status;
  co_await net::run_on_helper_thread([&] { status = rea_status(plugin_dir, source, search); });
  co_return status;
}

}  // namespace velto::agent
