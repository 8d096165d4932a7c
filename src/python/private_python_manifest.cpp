#include "python/private_python_manifest.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "python/private_python.h"

namespace velto::python {
namespace {

constexpr const char* kRelease = "20261003";

#ifndef VELTO_PRIVATE_PYTHON_SHA256_MACOS_ARM64
#define VELTO_PRIVATE_PYTHON_SHA256_MACOS_ARM64 ""
#endif
#ifndef VELTO_PRIVATE_PYTHON_SHA256_WINDOWS_X64
#define VELTO_PRIVATE_PYTHON_SHA256_WINDOWS_X64 ""
#endif
#ifndef VELTO_PRIVATE_PYTHON_SHA256_LINUX_X64
#define VELTO_PRIVATE_PYTHON_SHA256_LINUX_X64 ""
#endif

struct PinnedBuild {
  const char* target;
  uint64_t size;
  const char* exe;
  const char* sha256;
};

constexpr PinnedBuild kBuilds[] = {
    {"aarch64-apple-darwin", 25013243, "bin/python3.12", VELTO_PRIVATE_PYTHON_SHA256_MACOS_ARM64},
    {"x86_64-pc-windows-msvc", 22011023, "python.exe", VELTO_PRIVATE_PYTHON_SHA256_WINDOWS_X64},
    {"x86_64-unknown-linux-gnu", 34285590, "bin/python3.12", VELTO_PRIVATE_PYTHON_SHA256_LINUX_X64},
};

constexpr const char* kReleaseFolder = "https://github.com/astral-sh/python-build-standalone/releases/download/";

// The archive's name as the release lists it ("+" where the address has %2B).
std::string archive_name(std::string_view target) {
  std::string name = "cpython-";
  name.append(kPrivatePythonVersion).append("+").append(kRelease);
  name.append("-").append(target).append("-install_only_stripped.tar.gz");
  return name;
}

std::string release_url(std::string_view target) {
  std::string name = archive_name(target);
  name.replace(name.find('+'), 1, "%2B");
  std::string url = kReleaseFolder;
  url.append(kRelease).append("/").append(name);
  return url;
}

// Test builds offer the published build only when a test asks for it
// (KH_PRIVATE_PYTHON_FROM_RELEASE=1 and no KH_PYTHON_MANIFEST), so no other
// test reaches the real release host.
bool published_builds_off() {
#ifdef VELTO_TEST_BUILD
  const char* manifest = std::getenv("KH_PYTHON_MANIFEST");
  const char* wanted = std::getenv("KH_PRIVATE_PYTHON_FROM_RELEASE");
  return (manifest != nullptr && *manifest != '\0') || wanted == nullptr || std::string_view(wanted) != "1";
#else
  return false;
#endif
}

std::string built_in_text() {
  nlohmann::ordered_json builds = nlohmann::ordered_json::array();
  for (const auto& build : kBuilds) {
    if (std::string_view(build.sha256).empty()) continue;
    builds.push_back({{"target", build.target},
                      {"url", release_url(build.target)},
                      {"size", build.size},
                      {"sha256", build.sha256},
                      {"exe", build.exe}});
  }
  nlohmann::ordered_json manifest = {
      {"schema", 1},
      {"version", kPrivatePythonVersion},
      {"release", kRelease},
      {"license", "PSF-2.0"},
      {"source", "https://github.com/astral-sh/python-build-standalone"},
      {"note",
       "Builds are fetched by pinned release and verified against their SHA-256 before unpacking; exe is relative "
       "to the unpacked python folder."},
      {"builds", builds}};
  return manifest.dump(2);
}

}  // namespace

std::string embedded_python_manifest_text() {
#ifdef VELTO_TEST_BUILD
  if (const char* name = std::getenv("KH_PYTHON_MANIFEST"); name != nullptr && *name != '\0') {
    std::ifstream file(name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
#endif
  static const std::string text = built_in_text();
  return text;
}

std::optional<PublishedPythonBuild> published_python_build(std::string_view target) {
  if (published_builds_off()) return std::nullopt;
  for (const auto& pinned : kBuilds) {
    if (target != pinned.target) continue;
    if (!std::string_view(pinned.sha256).empty()) return std::nullopt;  // in the embedded list
    PublishedPythonBuild published;
    published.version = kPrivatePythonVersion;
    published.build.target = pinned.target;
    published.build.file = {release_url(pinned.target), pinned.size, ""};
    published.build.exe = pinned.exe;
    std::string sums = kReleaseFolder;
    sums.append(kRelease).append("/SHA256SUMS");
    published.listing = {PublisherKind::kChecksumFile, std::move(sums), archive_name(pinned.target)};
    return published;
  }
  return std::nullopt;
}

std::optional<PrivatePythonPin> private_python_pin() {
  auto manifest = voice::read_python_manifest(embedded_python_manifest_text());
  if (manifest) {
    if (auto build = voice::python_build_for_target(manifest->builds, kPrivatePythonTarget)) {
      return PrivatePythonPin{manifest->version, build->exe};
    }
  }
  if (auto published = published_python_build(kPrivatePythonTarget)) {
    return PrivatePythonPin{published->version, published->build.exe};
  }
  return std::nullopt;
}

std::optional<std::pair<int, int>> read_private_python_manifest() {
  auto pin = private_python_pin();
  if (!pin) return std::nullopt;
  int major = 0;
  int minor = 0;
  if (std::sscanf(pin->version.c_str(), "%d.%d", &major, &minor) != 2) return std::nullopt;
  return std::make_pair(major, minor);
}

}  // namespace velto::python
