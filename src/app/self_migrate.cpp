#include "app/self_migrate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/atomic_file.h"
#include "process/child_env_scrub.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/minisign.h"
#include "app/probe_child.h"
#include "app/relaunch.h"
#include "core/sha256.h"
#include "core/version.h"
#include "core/base64_text.h"
#include "net/http_client.h"
#include "net/url.h"
#include "platform/unique_fd.h"
#include "process/child_run.h"
#include "process/error_words.h"

extern char** environ;

namespace velto::app {
using namespace velto::core;
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPlatformKey = "linux-x86_64-appimage";
constexpr const char* kInstallerManaged = "this installation updates itself through the installer, so nothing was moved";
constexpr const char* kNothingStaged = "the update was not downloaded yet, so there is nothing to install";
constexpr uint64_t kEventStep = 524'288;

struct StagedUpdate {
  fs::path path;
  std::string sha256;
};

struct Remembered {
  std::mutex mutex;
  std::optional<StagedUpdate> staged;
};

Remembered& remembered() {
  static Remembered value;
  return value;
}

nlohmann::json event(const char* phase, uint64_t downloaded, uint64_t total) {
  return {{"phase", phase}, {"downloaded", downloaded}, {"total", total}};
}

std::string getenv_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The install check: refuses installer-managed copies, answers the target.
Result<fs::path> install_check(const SelfMigrateOptions& options) {
  const InstallMethod method = options.install_probe ? options.install_probe() : probe_install_method();
  if (method.kind == "deb" || method.kind == "rpm" || method.kind == "msi") {
    return fail(ErrorKind::kUnavailable, kInstallerManaged);
  }
  if (std::string data = getenv_text("XDG_DATA_HOME"); !data.empty()) return fs::path(data);
  if (std::string home = getenv_text("HOME"); !home.empty()) return fs::path(home) / ".local" / "share";
  return fail(ErrorKind::kNotFound, "HOME is not set, so there is no home folder to install into");
}

std::string substitute(std::string text) {
  const std::pair<std::string, std::string> fields[] = {
      {"{{target}}", "linux"}, {"{{arch}}", "x86_64"}, {"{{current_version}}", kVersion}};
  for (const auto& [placeholder, value] : fields) {
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

Result<UpdateManifest> fetch_manifest(const std::string& endpoint, std::chrono::milliseconds limit) {
  auto url = net::parse_url(endpoint);
  if (!url || (url->scheme != "http" && url->scheme != "https")) {
    return fail(ErrorKind::kInvalidArgument, "could not start the update request: " +
                           (url ? std::string("the address is not an http or https address") : url.error()));
  }
  net::HttpRequest request;
  request.url = url->serialize();
  request.total_timeout = limit;
  request.headers.push_back({"Accept", "application/json"});
  auto answer = net::http_call(request);
  if (!answer) {
    return std::unexpected(process::prefixed_error("the update server could not be reached: ", answer.error()));
  }
  if (answer->head.status < 200 || answer->head.status > 299) {
    return fail(ErrorKind::kOther, "the update server answered " + std::to_string(answer->head.status));
  }
  if (!json_nesting_within(answer->body)) {
    return fail(ErrorKind::kOther, "the update server answered JSON nested deeper than " +
                                           std::to_string(kMaxJsonDepth) + " levels");
  }
  auto read = parse_json_bounded_or_reason(answer->body);
  if (!read) return fail(ErrorKind::kOther, "the update server did not answer with valid JSON: " + read.error());
  nlohmann::json& body = *read;
  UpdateManifest manifest;
  if (!body.is_object() || !body.contains("version") || !body["version"].is_string()) {
    return fail(ErrorKind::kOther, "the update manifest has no version");
  }
  manifest.version = body["version"].get<std::string>();
  const nlohmann::json* entry = nullptr;
  if (auto platforms = body.find("platforms"); platforms != body.end() && platforms->is_object()) {
    if (auto found = platforms->find(kPlatformKey); found != platforms->end() && found->is_object()) entry = &*found;
  }
  if (entry == nullptr) {
    return fail(ErrorKind::kOther, std::string("the update manifest has no ") + kPlatformKey + " download");
  }
  auto text_field = [entry](const char* key) -> std::optional<std::string> {
    auto it = entry->find(key);
    if (it == entry->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto download = text_field("url");
  if (!download) return fail(ErrorKind::kOther, std::string("the ") + kPlatformKey + " download has no url");
  auto signature = text_field("signature");
  if (!signature) return fail(ErrorKind::kOther, std::string("the ") + kPlatformKey + " download has no signature");
  manifest.url = *download;
  manifest.signature = *signature;
  // Optional texts for the interface's offer; anything else counts as absent.
  auto optional_text = [&body](const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  manifest.notes = optional_text("notes");
  manifest.pub_date = optional_text("pub_date");
  return manifest;
}

// Downloads `address` into `staged` (created new, 0600), emitting progress.
Result<uint64_t> download(const std::string& address, const fs::path& staged,
                                              std::chrono::milliseconds idle_limit, const MigrationEvents& events) {
  auto url = net::parse_url(address);
  if (!url || (url->scheme != "http" && url->scheme != "https")) {
    return fail(ErrorKind::kInvalidArgument, "could not start the download: " +
                           (url ? std::string("the address is not an http or https address") : url.error()));
  }
  platform::UniqueFd file(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return fail(ErrorKind::kIo, "could not write to " + staged.string() + ": " + os_error_text(errno));

  net::HttpRequest request;
  request.url = url->serialize();
  request.total_timeout = std::chrono::hours(6);  // large files: each wait below is bounded instead
  request.accept_compressed = false;
  auto stream = net::HttpStream::start(request);
  core::CancelToken no_cancel;
  uint64_t total = 0;
  uint64_t received = 0;
  uint64_t reported = 0;
  bool started = false;
  for (;;) {
    auto next = stream->next(Clock::now() + idle_limit, no_cancel);
    switch (next.kind) {
      case net::HttpStream::EventKind::kHead:
        started = true;
        if (next.head.status < 200 || next.head.status > 299) {
          return fail(ErrorKind::kOther, "the download answered " + std::to_string(next.head.status));
        }
        total = next.head.content_length.value_or(0);
        break;
      case net::HttpStream::EventKind::kData: {
        const char* data = next.data.data();
        size_t left = next.data.size();
        while (left > 0) {
          ssize_t written = ::write(file.get(), data, left);
          if (written < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::kIo, "could not write to " + staged.string() + ": " + os_error_text(errno));
          }
          data += written;
          left -= static_cast<size_t>(written);
        }
        received += next.data.size();
        if (received - reported >= kEventStep) {
          reported = received;
          if (events) events(event("download", received, total));
        }
        break;
      }
      case net::HttpStream::EventKind::kEnd:
        if (::fsync(file.get()) != 0 || ::close(file.release()) != 0) {
          return fail(ErrorKind::kIo, "could not finish writing " + staged.string() + ": " + os_error_text(errno));
        }
        if (events) events(event("download", received, std::max(total, received)));
        return received;
      case net::HttpStream::EventKind::kFailed:
        if (!started) return std::unexpected(process::prefixed_error("the download could not be started: ", next.error));
        return std::unexpected(process::prefixed_error("the download broke off: ", next.error));
      case net::HttpStream::EventKind::kDeadline:
      case net::HttpStream::EventKind::kCancelled:
        stream->abort();
        return fail(ErrorKind::kTimedOut,
                    std::string(started ? "the download broke off: " : "the download could not be started: ") +
                        "no data arrived for " + std::to_string(idle_limit.count() / 1000) + " seconds");
    }
  }
}

Result<std::string> file_sha256(const fs::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return fail(ErrorKind::kIo, os_error_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail(ErrorKind::kOther, "the digest could not be computed");
  }
  std::string buffer(1 << 20, '\0');
  for (;;) {
    ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::kIo, os_error_text(errno));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest, &size);
  return lower_hex(digest, size);
}

// Checks the staged file against the manifest's signature with the build's key.
Result<std::string> check_signature(const fs::path& staged, const std::string& pubkey,
                                    const std::string& signature_text) {
  auto bytes = read_whole_file(staged);
  if (!bytes) return std::unexpected(process::prefixed_error("could not read the download back: ", bytes.error()));
  auto key_text = TRY(files::decode_base64_text("public key", pubkey));
  auto key = parse_minisign_key(key_text);
  if (!key) {
    return std::unexpected(
        key.error().with_context("the public key could not be read: " + key.error().message, key.error().kind));
  }
  auto signature_file = TRY(files::decode_base64_text("signature", signature_text));
  auto signature = parse_minisign_signature(signature_file);
  if (!signature) {
    return std::unexpected(signature.error().with_context(
        "the signature could not be read: " + signature.error().message, signature.error().kind));
  }
  if (auto verified = verify_minisign(*key, *signature, *bytes); !verified) {
    return std::unexpected(verified.error().with_context(
        "the signature does not match the downloaded file: " + verified.error().message, verified.error().kind));
  }
  return sha256_hex(*bytes);
}

// The environment of the new version: scrubbed, without the AppImage runtime's variables.
std::vector<std::string> new_version_environment() {
  std::map<std::string, std::string> values;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : scrub_changes()) {
    if (value) {
      values[name] = *value;
    } else {
      values.erase(name);
    }
  }
  for (const char* name : {"APPIMAGE", "APPDIR", "OWD", "ARGV0"}) values.erase(name);
  std::vector<std::string> out;
  for (const auto& [name, value] : values) out.push_back(name + "=" + value);
  return out;
}

std::vector<fs::path> icon_sources() {
  std::vector<fs::path> sources;
  auto add = [&sources](const fs::path& path) {
    if (std::find(sources.begin(), sources.end(), path) == sources.end()) sources.push_back(path);
  };
  if (std::string appdir = getenv_text("APPDIR"); !appdir.empty()) add(fs::path(appdir) / "usr" / "share");
  std::string dirs = getenv_text("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) add(fs::path(dirs.substr(start, end - start)));
    start = end + 1;
  }
  return sources;
}

// Numeric parts of a dotted version ("v3.0.12" → 3, 0, 12); a part stops at
// its first non-digit, so "3.1.0-beta" reads as 3, 1, 0.
std::vector<uint64_t> version_parts(std::string_view text) {
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    uint64_t value = 0;
    for (size_t i = start; i < end && text[i] >= '0' && text[i] <= '9' && value < (uint64_t{1} << 48); ++i) {
      value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    parts.push_back(value);
    start = end + 1;
  }
  while (!parts.empty() && parts.back() == 0) parts.pop_back();
  return parts;
}

}  // namespace

bool is_newer_version(std::string_view candidate, std::string_view current) {
  return version_parts(candidate) > version_parts(current);
}

Result<UpdateManifest> read_update_manifest(const SelfMigrateOptions& options) {
  const nlohmann::json& updater = options.updater;
  if (!updater.is_object()) return fail(ErrorKind::kUnavailable, "this build has no updater configuration");
  auto pubkey = updater.find("pubkey");
  if (pubkey == updater.end() || !pubkey->is_string() || pubkey->get_ref<const std::string&>().empty()) {
    return fail(ErrorKind::kUnavailable, "this build has no update signing key");
  }
  std::vector<std::string> endpoints;
  if (auto list = updater.find("endpoints"); list != updater.end() && list->is_array()) {
    for (const auto& entry : *list) {
      if (entry.is_string()) endpoints.push_back(substitute(entry.get<std::string>()));
    }
  }
  if (endpoints.empty()) return fail(ErrorKind::kUnavailable, "this build has no update server configured");

  Error last_failure;
  for (const std::string& endpoint : endpoints) {
    auto answer = fetch_manifest(endpoint, options.request_timeout);
    if (answer) {
      answer->endpoint = endpoint;
      return std::move(*answer);
    }
    last_failure = answer.error();
  }
  return std::unexpected(last_failure);
}

Result<nlohmann::json> check_for_update(const SelfMigrateOptions& options) {
  const UpdateManifest manifest = TRY(read_update_manifest(options));
  if (!is_newer_version(manifest.version, kVersion)) return nlohmann::json(nullptr);
  // The feed's release page: a release feed's address ends in
  // "/download/latest.json" below the release page.
  std::string page = manifest.endpoint;
  if (constexpr std::string_view tail = "/download/latest.json"; page.ends_with(tail)) {
    page.resize(page.size() - tail.size());
  }
  return nlohmann::json{
      {"version", manifest.version}, {"notes", manifest.notes}, {"date", manifest.pub_date}, {"page", page}};
}

SelfMigrateOptions app_self_migrate_options(const nlohmann::json& updater_settings) {
  SelfMigrateOptions options = default_self_migrate_options();
  options.updater = updater_settings;
  return options;
}

SelfMigrateOptions default_self_migrate_options() {
  SelfMigrateOptions options;
  options.install_probe = [] { return probe_install_method(); };
  return options;
}

std::string desktop_entry_text(const std::string& exe) {
  std::string quoted;
  for (char c : exe) {
    if (c == '"' || c == '$' || c == '\\' || c == '`') quoted += '\\';
    if (c == '%') quoted += '%';  // a bare "%" would be read as a field code
    quoted += c;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velto AI\n"
         "Comment=Velto AI by Velto AI, private, local AI chat, image, and video generation\n"
         "Exec=\"" + quoted + "\"\n"
         "Icon=velto-ai\n"
         "Terminal=false\n"
         "Categories=Development;\n"
         "StartupWMClass=velto-ai\n";
}

void forget_staged_update_for_tests() {
  std::lock_guard lock(remembered().mutex);
  remembered().staged.reset();
}

MigrationAnswer self_migrate_stage(const SelfMigrateOptions& options, const MigrationEvents& events) {
  const fs::path target = TRY(install_check(options));

  const UpdateManifest manifest = TRY(read_update_manifest(options));
  const std::string pubkey = options.updater["pubkey"].get<std::string>();

  const fs::path folder = target / "velto-ai";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ErrorKind::kIo, "could not create " + folder.string() + ": " + os_error_text(os_error(ec)));
  const fs::path staged = folder / "Velto.AI.AppImage.part";
  {
    std::lock_guard lock(remembered().mutex);
    remembered().staged.reset();
  }
  ::unlink(staged.c_str());  // an old staged file (a link at that name is removed, not followed)
  if (events) events(event("download", 0, 0));

  auto bytes = download(manifest.url, staged, options.request_timeout, events);
  if (!bytes) {
    ::unlink(staged.c_str());
    return std::unexpected(bytes.error());
  }
  if (events) events(event("verify", *bytes, *bytes));
  auto digest = check_signature(staged, pubkey, manifest.signature);
  if (!digest) {
    ::unlink(staged.c_str());
    return std::unexpected(digest.error());
  }
  {
    std::lock_guard lock(remembered().mutex);
    remembered().staged = StagedUpdate{staged, *digest};
  }
  return nlohmann::json{{"version", manifest.version}, {"bytes", *bytes}, {"staged", staged.string()}};
}

MigrationAnswer self_migrate_finish(const SelfMigrateOptions& options, const MigrationEvents& events) {
  const fs::path target = TRY(install_check(options));
  const fs::path folder = target / "velto-ai";
  const fs::path staged = folder / "Velto.AI.AppImage.part";

  std::optional<StagedUpdate> checked;
  {
    std::lock_guard lock(remembered().mutex);
    checked = remembered().staged;
  }
  struct stat info {};
  if (::lstat(staged.c_str(), &info) != 0 || !checked || checked->path != staged) {
    return fail(ErrorKind::kNotFound, kNothingStaged);
  }
  auto digest = file_sha256(staged);
  if (!digest || *digest != checked->sha256 || !S_ISREG(info.st_mode)) {
    ::unlink(staged.c_str());
    forget_staged_update_for_tests();
    return fail(ErrorKind::kOther,
                "the downloaded update changed after it was checked, so it was not installed. Download it again.");
  }
  if (events) events(event("install", 0, 0));

  const fs::path installed = folder / "Velto.AI.AppImage";
  if (::rename(staged.c_str(), installed.c_str()) != 0) {
    return fail(ErrorKind::kIo, "could not move the download to " + installed.string() + ": " + os_error_text(errno));
  }
  forget_staged_update_for_tests();
  if (::chmod(installed.c_str(), 0755) != 0) {
    return fail(ErrorKind::kIo, "could not move the download to " + installed.string() + ": " + os_error_text(errno));
  }

  const fs::path applications = target / "applications";
  const fs::path desktop_file = applications / "Velto AI.desktop";
  std::error_code ec;
  fs::create_directories(applications, ec);
  if (ec) return fail(ErrorKind::kIo, "could not write " + desktop_file.string() + ": " + os_error_text(os_error(ec)));
  if (auto written = write_file_atomically(desktop_file, desktop_entry_text(installed.string())); !written) {
    return fail(ErrorKind::kIo, "could not write " + desktop_file.string() + ": " + os_error_text(written.error()));
  }

  nlohmann::json icons = nlohmann::json::array();
  const auto sources = icon_sources();
  for (const char* size : {"32x32", "128x128", "256x256@2", "512x512"}) {
    const fs::path relative = fs::path("icons") / "hicolor" / size / "apps" / "velto-ai.png";
    for (const fs::path& source : sources) {
      if (!fs::is_regular_file(source / relative, ec)) continue;
      const fs::path destination = target / relative;
      fs::create_directories(destination.parent_path(), ec);
      if (!ec && copy_file_atomically(source / relative, destination)) {
        icons.push_back(destination.string());
      }
      break;
    }
  }

  if (auto tool = find_in_path("update-desktop-database")) {
    process::ChildCommand command = child_command(*tool);
    command.args = {applications.string()};
    (void)process::wait_child_with_timeout(command, std::chrono::seconds(30));
  }

  if (events) events(event("start", 0, 0));
  if (auto started = relaunch_after_exit(installed, {}, new_version_environment()); !started) {
    return std::unexpected(
        process::prefixed_error("could not start the new version at " + installed.string() + ": ", started.error()));
  }
  return nlohmann::json{{"exe_path", installed.string()}, {"desktop_file", desktop_file.string()}, {"icons", icons}};
}

}  // namespace velto::app
