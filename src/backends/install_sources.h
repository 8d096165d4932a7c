// The releases the one-click installs fetch: per product the download
// address, and what proves the file: a SHA-256 digest and size pinned in the
// build, else the publisher's own listing of the file (publisher_digest.h),
// read before the download starts. A file with neither is never fetched.
//
//   ollama       the GitHub release v0.13.0 of ollama/ollama, its
//                "ollama-linux-amd64.tgz" with the digest and size the
//                release lists for it (api.github.com)
//   cloudflared  the release named by the build setting
//                VELTO_CLOUDFLARED_VERSION, its "cloudflared-linux-amd64"
//                with the digest the release lists (VELTO_CLOUDFLARED_SHA256
//                and VELTO_CLOUDFLARED_SIZE pin them instead when set)
//   lmstudio     the pinned AppImage; LM Studio publishes no digest for it,
//                so without a pin in the build it is not downloaded
//   musubi-tuner the trainer's source (address and commit)
//
// Test builds read the table from the JSON file named by KH_INSTALL_SOURCES
// instead ({"ollama": {"url", "sha256", "size", "publisher": {"kind":
// "github-release" or "checksum-file", "url", "name"}}, "lmstudio": {...},
// "cloudflared": {...}, "musubi-tuner": {..., "commit"}}); release builds
// ignore that variable. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "python/publisher_digest.h"

namespace velto::backends {

struct ReleaseSource {
  std::string url;
  std::optional<std::string> sha256;  // none or empty: not pinned
  std::optional<uint64_t> size;
  std::optional<std::string> commit;  // the git commit a source tag must name
  std::optional<python::PublisherListing> publisher;  // where the publisher lists the file
};

inline constexpr std::string_view kOllamaProduct = "ollama";
inline constexpr std::string_view kLmStudioProduct = "lmstudio";
inline constexpr std::string_view kCloudflaredProduct = "cloudflared";
inline constexpr std::string_view kMusubiTunerProduct = "musubi-tuner";

// Where people download LM Studio by hand (named in the job's messages).
inline constexpr std::string_view kLmStudioDownloadPage = "https://lmstudio.ai/download";

ReleaseSource release_source(std::string_view product);

// The digest as verify_installer takes it: none when absent or empty.
std::optional<std::string> pinned_digest(const ReleaseSource& source);

// The source's pin and publisher listing, as expected_file takes them.
python::DigestRule digest_rule(const ReleaseSource& source);

// Where the installs put their files: $XDG_DATA_HOME/velto-ai/ollama and
// $XDG_DATA_HOME/velto-ai/lmstudio/LM-Studio.AppImage.
std::filesystem::path ollama_install_folder();
std::filesystem::path lmstudio_appimage_path();

// The program `ollama serve` runs: the first "ollama" on PATH, else the one
// the install placed (<ollama_install_folder>/bin/ollama).
std::filesystem::path ollama_program();

}  // namespace velto::backends
