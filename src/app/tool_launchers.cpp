#include "app/tool_launchers.h"

#include <unistd.h>

#include <array>
#include <utility>

#include "core/paths.h"
#include "app/probe_child.h"

namespace velto::app {
using namespace velto::core;
namespace {

namespace fs = std::filesystem;

bool is_runnable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> find_android_studio() {
  std::vector<fs::path> candidates = {"/opt/android-studio/bin/studio.sh",
                                      "/usr/local/android-studio/bin/studio.sh"};
  if (auto home = profile_folder()) candidates.push_back(*home / "android-studio/bin/studio.sh");
  for (const auto& candidate : candidates) {
    if (is_runnable_file(candidate)) return candidate;
  }
  for (const char* name : {"studio.sh", "android-studio", "studio"}) {
    if (auto found = find_in_path(name)) return fs::path(*found);
  }
  return std::nullopt;
}

bool android_studio_available() { return find_android_studio().has_value(); }

core::Status open_in_android_studio(const std::string& path) {
  const auto studio = find_android_studio();
  if (!studio) return fail(ErrorKind::kNotFound, "Android Studio was not found on this machine.");
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) {
    return fail(ErrorKind::kNotFound, "The folder '" + path + "' does not exist.");
  }
  // The absolute form can never be read as an option by the launcher.
  const fs::path folder = fs::canonical(path, ec);
  if (ec) return fail(ErrorKind::kNotFound, "The folder '" + path + "' does not exist.");
  auto started = start_detached_child({studio->string(), {folder.string()}, {}});
  if (!started) {
    return std::unexpected(started.error().with_context(
        "Could not start Android Studio: " + started.error().message, started.error().kind));
  }
  return {};
}

bool app_hub_check_installed(const std::string& id, std::chrono::milliseconds bound) {
  static const std::array<std::pair<const char*, const char*>, 3> kTools = {{
      {"openscad", "--version"},
      {"blender", "--version"},
      {"arduino-cli", "version"},
  }};
  for (const auto& [tool, argument] : kTools) {
    if (id == tool) return run_probe_child({tool, {argument}, {}}, bound).has_value();
  }
  return false;
}

}  // namespace velto::app
