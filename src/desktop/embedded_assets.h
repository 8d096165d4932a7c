// The interface files compiled into the program (generated at build time from
// web/dist by cmake/pack_web_assets.py). Each entry is brotli-compressed inside
// one read-only blob; nothing here touches the file system.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velto::desktop {

struct EmbeddedAsset {
  std::string_view path;        // absolute, e.g. "/index.html"
  std::uint32_t offset;         // into embedded_blob()
  std::uint32_t compressed_size;
  std::uint32_t size;           // after decompression
  std::string_view media_type;
};

// Sorted by path.
std::span<const EmbeddedAsset> embedded_assets();
// The "'sha256-<base64>'" source of every script asset.
std::span<const std::string_view> embedded_script_hashes();
// The page-side shell script (web/shell/velto_shell.js).
EmbeddedAsset embedded_shell_script();
// The content-security policy before script hashes are appended.
std::string_view embedded_csp_base();
std::string_view embedded_blob();

}  // namespace velto::desktop
