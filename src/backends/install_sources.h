// The releases the one-click installs fetch: per product the download
// address, and the SHA-256 digest and size that prove the file. A release
// without a digest is never installed.
//
// Digests and sizes are properties of the vendors' published files and are
// filled in only from a checked release; the built-in table leaves them
// empty until then. Test builds read the table from the JSON file named by
// KH_INSTALL_SOURCES instead ({"ollama": {"url", "sha256", "size"},
// "lmstudio": {...}, "cloudflared": {...}, "musubi-tuner": {..., "commit"}});
// release builds ignore that
// variable. Thread-safe.
//
// cloudflared's entry is the pinned release named by the build settings
// VELTO_CLOUDFLARED_VERSION, VELTO_CLOUDFLARED_SHA256 and
// VELTO_CLOUDFLARED_SIZE (CMake cache values; digest and size empty unless the
// release process fills them from a checked release).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::backends {

struct ReleaseSource {
  std::string url;
  std::optional<std::string> sha256;  // none or empty: not pinned
  std::optional<uint64_t> size;
  std::optional<std::string> commit;  // the git commit a source tag must name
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

// Where the installs put their files: $XDG_DATA_HOME/velto-ai/ollama and
// $XDG_DATA_HOME/velto-ai/lmstudio/LM-Studio.AppImage.
std::filesystem::path ollama_install_folder();
std::filesystem::path lmstudio_appimage_path();

// The program `ollama serve` runs: the first "ollama" on PATH, else the one
// the install placed (<ollama_install_folder>/bin/ollama).
std::filesystem::path ollama_program();

}  // namespace velto::backends
