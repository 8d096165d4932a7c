#include "backends/install_sources.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"
#include "core/paths.h"

#ifndef VELTO_CLOUDFLARED_VERSION
#define VELTO_CLOUDFLARED_VERSION ""
#endif
#ifndef VELTO_CLOUDFLARED_SHA256
#define VELTO_CLOUDFLARED_SHA256 ""
#endif
#ifndef VELTO_CLOUDFLARED_SIZE
#define VELTO_CLOUDFLARED_SIZE ""
#endif

namespace velto::backends {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOllamaRelease = "v0.13.0";
constexpr const char* kOllamaArchive = "ollama-linux-amd64.tgz";
constexpr const char* kCloudflaredAsset = "cloudflared-linux-amd64";

// The listing GitHub's API gives of one release of `repository`.
python::PublisherListing github_release(const std::string& repository, const std::string& tag,
                                        const std::string& asset) {
  return {python::PublisherKind::kGithubReleaseAsset,
          "https://api.github.com/repos/" + repository + "/releases/tags/" + tag, asset};
}

// The built-in table. No digest is guessed here: an entry without a pin
// takes the one its publisher lists, and one without either is refused.
ReleaseSource cloudflared_built_in() {
  const std::string version = VELTO_CLOUDFLARED_VERSION;
  ReleaseSource source;
  if (version.empty()) return source;
  source.url = "https://github.com/cloudflare/cloudflared/releases/download/" + version + "/" + kCloudflaredAsset;
  source.publisher = github_release("cloudflare/cloudflared", version, kCloudflaredAsset);
  if (std::string digest = VELTO_CLOUDFLARED_SHA256; !digest.empty()) source.sha256 = digest;
  const std::string_view size = VELTO_CLOUDFLARED_SIZE;
  uint64_t bytes = 0;
  if (!size.empty() && std::from_chars(size.data(), size.data() + size.size(), bytes).ec == std::errc()) {
    source.size = bytes;
  }
  return source;
}

ReleaseSource built_in(std::string_view product) {
  if (product == kCloudflaredProduct) return cloudflared_built_in();
  if (product == kOllamaProduct) {
    ReleaseSource source;
    source.url = std::string("https://github.com/ollama/ollama/releases/download/") + kOllamaRelease + "/" +
                 kOllamaArchive;
    source.publisher = github_release("ollama/ollama", kOllamaRelease, kOllamaArchive);
    return source;
  }
  if (product == kMusubiTunerProduct) {
    return {"https://codeload.github.com/kohya-ss/musubi-tuner/zip/refs/tags/v0.3.4", std::nullopt, std::nullopt,
            std::nullopt, std::nullopt};
  }
  return {"https://installers.lmstudio.ai/linux/x64/0.3.16-6/LM-Studio-0.3.16-6-x64.AppImage", std::nullopt,
          std::nullopt, std::nullopt, std::nullopt};
}

#ifdef VELTO_TEST_BUILD
std::optional<ReleaseSource> from_test_file(std::string_view product) {
  const char* name = std::getenv("KH_INSTALL_SOURCES");
  if (name == nullptr || *name == '\0') return std::nullopt;
  std::ifstream file(name);
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  auto table = core::parse_json_bounded(text);
  ReleaseSource source;
  const std::string key(product);
  if (table.is_discarded() || !table.contains(key) || !table[key].is_object()) return source;
  const auto& entry = table[key];
  source.url = entry.value("url", "");
  if (entry.contains("sha256") && entry["sha256"].is_string()) source.sha256 = entry["sha256"].get<std::string>();
  if (entry.contains("size") && entry["size"].is_number_unsigned()) source.size = entry["size"].get<uint64_t>();
  if (entry.contains("commit") && entry["commit"].is_string()) source.commit = entry["commit"].get<std::string>();
  if (entry.contains("publisher") && entry["publisher"].is_object()) {
    const auto& listed = entry["publisher"];
    python::PublisherListing listing;
    listing.kind = listed.value("kind", "") == "checksum-file" ? python::PublisherKind::kChecksumFile
                                                                 : python::PublisherKind::kGithubReleaseAsset;
    listing.url = listed.value("url", "");
    listing.file_name = listed.value("name", "");
    source.publisher = std::move(listing);
  }
  return source;
}
#endif

}  // namespace

ReleaseSource release_source(std::string_view product) {
#ifdef VELTO_TEST_BUILD
  if (auto source = from_test_file(product)) return *source;
#endif
  return built_in(product);
}

std::optional<std::string> pinned_digest(const ReleaseSource& source) {
  if (!source.sha256 || source.sha256->empty()) return std::nullopt;
  return source.sha256;
}

python::DigestRule digest_rule(const ReleaseSource& source) {
  python::DigestRule rule;
  rule.pinned_sha256 = pinned_digest(source);
  rule.pinned_size = source.size;
  rule.publisher = source.publisher;
  return rule;
}

fs::path ollama_install_folder() { return core::app_local_dir() / "ollama"; }

fs::path lmstudio_appimage_path() { return core::app_local_dir() / "lmstudio" / "LM-Studio.AppImage"; }

fs::path ollama_program() {
  if (const char* path = std::getenv("PATH")) {
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      if (folder.empty()) continue;
      fs::path candidate = fs::path(folder) / "ollama";
      std::error_code error;
      if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return ollama_install_folder() / "bin" / "ollama";
}

}  // namespace velto::backends
