// Where the engine program and its backend libraries are found.
//
// engine_program_path: the first existing "kh-llama-server" among
//   1. the running executable's folder,
//   2. the application's resource folder (../lib/velto-ai beside the
//      executable's folder, where an install puts its helper programs),
//   3. only in builds from a source tree, the build tree's output folder.
// Nothing is ever taken from the current working folder.
// engine_backend_dir: the first of the resource folder and the build folder
// that holds a regular file "libggml-base.so"; our engine is one binary, so
// installs normally answer nothing and the engine starts in our own folder.
//
// The locations are process-wide and may be replaced (tests point the
// resource folder at a temporary folder). Thread-safe.
#pragma once

#include <filesystem>
#include <optional>

#include "process/child_command.h"

namespace velto::engine {

inline constexpr const char* kEngineProgramName = "kh-llama-server";

struct EngineLocations {
  std::optional<std::filesystem::path> exe_dir;
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> build_dir;
};

EngineLocations default_engine_locations();
EngineLocations engine_locations();
void set_engine_locations(EngineLocations locations);

std::optional<std::filesystem::path> engine_program_path();
std::optional<std::filesystem::path> engine_backend_dir();

// The backend folder, when there is one, becomes the child's working folder.
void set_engine_current_dir(process::ChildCommand& command,
                            const std::optional<std::filesystem::path>& backend_dir);

}  // namespace velto::engine
