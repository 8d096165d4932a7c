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

std::string release_url(std::string_view target) {
  std::string url = "https://github.com/astral-sh/python-build-standalone/releases/download/";
  url.append(kRelease).append("/cpython-").append(kPrivatePythonVersion).append("%2B").append(kRelease);
  url.append("-").append(target).append("-install_only_stripped.tar.gz");
  return url;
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

std::optional<PrivatePythonPin> private_python_pin() {
  auto manifest = voice::read_python_manifest(embedded_python_manifest_text());
  if (!manifest) return std::nullopt;
  auto build = voice::python_build_for_target(manifest->builds, kPrivatePythonTarget);
  if (!build) return std::nullopt;
  return PrivatePythonPin{manifest->version, build->exe};
}

std::optional<std::pair<int, int>> read_private_python_manifest() {
  auto manifest = voice::read_python_manifest(embedded_python_manifest_text());
  if (!manifest || !voice::python_build_for_target(manifest->builds, kPrivatePythonTarget)) return std::nullopt;
  int major = 0;
  int minor = 0;
  if (std::sscanf(manifest->version.c_str(), "%d.%d", &major, &minor) != 2) return std::nullopt;
  return std::make_pair(major, minor);
}

}  // namespace velto::python
