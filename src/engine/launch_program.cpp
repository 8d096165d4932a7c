/*
 * Keeps one process-wide set of engine folders behind a mutex and answers each lookup from a copy
 * of it, so the file checks run without the lock.
 */
#include "engine/launch_program.h"

#include <mutex>

namespace velto::engine {
namespace {

std::mutex locations_mutex;

// Callers hold locations_mutex, since this returns a reference to the shared value itself; the
// defaults are worked out on first use.
EngineLocations& stored_locations() {
  static EngineLocations locations = default_engine_locations();
  return locations;
}

}  // namespace

EngineLocations default_engine_locations() { return platform::resource_layout().value_or(EngineLocations{}); }

EngineLocations engine_locations() {
  std::lock_guard hold(locations_mutex);
  return stored_locations();
}

void set_engine_locations(EngineLocations locations) {
  std::lock_guard hold(locations_mutex);
  stored_locations() = std::move(locations);
}

std::optional<std::filesystem::path> engine_program_path() {
  return platform::find_helper_program(engine_locations(), kEngineProgramName);
}

std::optional<std::filesystem::path> engine_backend_dir() {
  auto where = engine_locations();
  std::error_code ec;
  // With the error_code overload an unreadable folder counts as "no library" instead of throwing.
  if (!where.program_dir.empty() && std::filesystem::is_regular_file(where.program_dir / "libggml-base.so", ec)) {
    return where.program_dir;
  }
  return std::nullopt;
}

void set_engine_current_dir(process::ChildCommand& command,
                            const std::optional<std::filesystem::path>& backend_dir) {
  if (backend_dir) command.cwd = *backend_dir;
}

}  // namespace velto::engine
