#include "engine/launch_program.h"

#include <mutex>

namespace velto::engine {
namespace {

std::mutex locations_mutex;

EngineLocations& stored_locations() {
  static EngineLocations locations = default_engine_locations();
  return locations;
}

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

EngineLocations default_engine_locations() {
  EngineLocations locations;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    locations.exe_dir = exe.parent_path();
    locations.resource_dir = exe.parent_path().parent_path() / "lib" / "velto-ai";
  }
#ifdef VELTO_ENGINE_BUILD_DIR
  locations.build_dir = std::filesystem::path(VELTO_ENGINE_BUILD_DIR);
#endif
  return locations;
}

EngineLocations engine_locations() {
  std::lock_guard hold(locations_mutex);
  return stored_locations();
}

void set_engine_locations(EngineLocations locations) {
  std::lock_guard hold(locations_mutex);
  stored_locations() = std::move(locations);
}

std::optional<std::filesystem::path> engine_program_path() {
  auto where = engine_locations();
  for (const auto& folder : {where.exe_dir, where.resource_dir, where.build_dir}) {
    if (folder && entry_exists(*folder / kEngineProgramName)) return *folder / kEngineProgramName;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> engine_backend_dir() {
  auto where = engine_locations();
  for (const auto& folder : {where.resource_dir, where.build_dir}) {
    std::error_code ec;
    if (folder && std::filesystem::is_regular_file(*folder / "libggml-base.so", ec)) return folder;
  }
  return std::nullopt;
}

void set_engine_current_dir(process::ChildCommand& command,
                            const std::optional<std::filesystem::path>& backend_dir) {
  if (backend_dir) command.cwd = *backend_dir;
}

}  // namespace velto::engine
