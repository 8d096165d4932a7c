// The REA plug-in's package: one fixed version of its npm tarball, fetched
// from the npm registry, checked as it streams against the integrity pinned
// in the build or, without a pin, the one the registry publishes for that
// version (asked before the download; without an answer nothing is
// downloaded), kept in the plug-in folder with the integrity it was checked
// against, and reported with the Node.js that can run it. The backend never
// unpacks or runs the package.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::agent {

inline constexpr std::string_view kReaVersion = "6.5.0";
inline constexpr uint64_t kReaSizeCap = 67108864;
inline constexpr std::string_view kNodeRange = "22.19 or newer within 22, 24.11 or newer within 24, or 26 and later";

// Where the package comes from and what it must hash to.
struct ReaSource {
  std::string registry;   // "https://registry.npmjs.org"
  std::string integrity;  // "sha512-…" pinned in the build; empty: the registry's
  // The only hosts asked, for the document and the tarball.
  std::vector<std::string> hosts = {"registry.npmjs.org"};
  std::optional<std::string> ca_file;  // test builds only
};
// The built-in source (a test build may replace the registry, and with it
// the host, through KH_REA_REGISTRY, the pin through KH_REA_INTEGRITY, and
// trust a loopback certificate named by KH_TEST_CA_FILE).
ReaSource rea_source();

// "sha512-" + base64 of the SHA-512 digest.
std::string npm_integrity(std::string_view bytes);

// The Node.js version rule.
bool node_version_ok(std::string_view version);
// Sort key of a candidate folder: (major, minor, patch) of the nearest
// component that names a version, else (0, 0, 0).
std::array<uint64_t, 3> node_dir_version_key(const std::filesystem::path& folder);

std::filesystem::path rea_plugin_dir();

struct NodeSearch {
  std::filesystem::path home;
  // Appended after the version-manager folders: home/.volta/bin, then these.
  std::vector<std::filesystem::path> fixed = {"/opt/homebrew/bin", "/usr/local/bin"};
};

// The status record (blocking: runs node for each candidate tried).
nlohmann::json rea_status(const std::filesystem::path& plugin_dir, const ReaSource& source,
                          const NodeSearch& search);

// Checks a downloaded tarball against `integrity` and writes it (".part",
// then a rename) with that integrity beside it, under one process-wide lock.
// Blocking.
core::Result<std::filesystem::path> store_rea_tarball(const std::filesystem::path& plugin_dir,
                                                      const std::string& integrity, const std::string& bytes);

// Fetches the tarball unless an intact one is there, then the status.
boost::asio::awaitable<core::Result<nlohmann::json>> plugin_rea_fetch(std::filesystem::path plugin_dir,
                                                                      ReaSource source, NodeSearch search);

}  // namespace velto::agent
