// Where the Mac engines live, whether the image engine is set up, and the
// version of an installed Python package. Paths are derived at call time.
//
//   mlx_image_engine_dir  <app data>/mlx: venv, requirements.txt, server.py,
//                         server.log, server.token, cache.
//   mlx_engine_state      NotInstalled (no venv), Incomplete (no interpreter,
//                         no requirements.txt, or no site-packages holding
//                         torch, diffusers, fastapi and uvicorn), Ready.
//   mlx_engine_dir        <app local>/mflux (image) or <app local>/mlx-video.
//   read_package_metadata the "Version:" of a distribution in a site-packages
//                         folder ("Mlx.Video-0.3.1.dist-info" is mlx_video).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "python/package_metadata.h"

namespace velto::image {

enum class MlxEngineState { kNotInstalled, kIncomplete, kReady };
enum class MlxEngineKind { kImage, kVideo };

// The exact pins of the image engine, run together; they only move together.
extern const std::string_view ENGINE_REQUIREMENTS;

std::filesystem::path mlx_image_engine_dir();
std::filesystem::path mlx_venv_python();
std::filesystem::path mlx_engine_cache_dir();
std::filesystem::path mlx_xet_cache_dir();
std::filesystem::path mlx_engine_dir(MlxEngineKind kind);
// The same from a local data folder the caller already holds.
std::filesystem::path mlx_engine_dir_in(const std::filesystem::path& local_dir, MlxEngineKind kind);

MlxEngineState mlx_engine_state(const std::filesystem::path& engine_dir);

// One reader for every engine, on the Python floor.
using python::read_package_metadata;

}  // namespace velto::image
