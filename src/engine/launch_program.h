// Where the engine program and its backend libraries are found.
//
// engine_program_path: the first existing "kh-llama-server" among the running
//   executable's folder and the helper-program folder of the program's
//   resource layout (platform/resource_paths.h: ../lib/velto-ai beside an
//   installed executable's folder, the build folder in a build tree).
// Nothing is ever taken from the current working folder.
// engine_backend_dir: the helper-program folder when it holds a regular file
// "libggml-base.so"; our engine is one binary, so installs normally answer
// nothing and the engine starts in our own folder.
//
// The locations are process-wide and may be replaced (tests point them at a
// temporary folder). Thread-safe.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/resource_paths.h"
#include "process/child_command.h"

namespace velto::engine {

inline constexpr const char* kEngineProgramName = "kh-llama-server";

using EngineLocations = platform::ResourceLayout;

EngineLocations default_engine_locations();
EngineLocations engine_locations();
void set_engine_locations(EngineLocations locations);

std::optional<std::filesystem::path> engine_program_path();
std::optional<std::filesystem::path> engine_backend_dir();

// The backend folder, when there is one, becomes the child's working folder.
void set_engine_current_dir(process::ChildCommand& command,
                            const std::optional<std::filesystem::path>& backend_dir);

}  // namespace velto::engine
