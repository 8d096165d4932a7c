#include "image/mlx_engine_folders.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "core/fs_utils.h"
#include "core/paths.h"
#include "core/text.h"

namespace velto::image {
namespace fs = std::filesystem;

const std::string_view ENGINE_REQUIREMENTS =
    "# The MLX image engine's packages, pinned to exact versions.\n"
    "# These versions were run together; move them only together, never one alone.\n"
    "torch==2.12.1\n"
    "diffusers==0.38.0\n"
    "transformers==5.12.1\n"
    "accelerate==1.14.0\n"
    "safetensors==0.8.0\n"
    "huggingface_hub==1.21.0\n"
    "sentencepiece==0.2.1\n"
    "tokenizers==0.22.2\n"
    "numpy==2.4.6\n"
    "\n"
    "# The server program's web framework.\n"
    "fastapi==0.139.0\n"
    "uvicorn[standard]==0.49.0\n"
    "\n"
    "# Image encoding.\n"
    "pillow==12.3.0\n";

fs::path mlx_image_engine_dir() { return core::app_data_dir() / "mlx"; }
fs::path mlx_venv_python() { return core::mac_venv_python_path(mlx_image_engine_dir() / "venv"); }
fs::path mlx_engine_cache_dir() { return mlx_image_engine_dir() / "cache"; }
fs::path mlx_xet_cache_dir() { return mlx_engine_cache_dir() / "xet"; }

fs::path mlx_engine_dir_in(const fs::path& local_dir, MlxEngineKind kind) {
  return local_dir / (kind == MlxEngineKind::kImage ? "mflux" : "mlx-video");
}

fs::path mlx_engine_dir(MlxEngineKind kind) { return mlx_engine_dir_in(core::app_local_dir(), kind); }

namespace {

bool exists_quietly(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool has_engine_packages(const fs::path& venv) {
  static constexpr std::array<std::string_view, 4> kPackages{"torch", "diffusers", "fastapi", "uvicorn"};
  std::error_code ec;
  for (fs::directory_iterator it(venv / "lib", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("python")) continue;
    const fs::path site = it->path() / "site-packages";
    if (!fs::is_directory(site, ec)) continue;
    if (std::ranges::all_of(kPackages, [&](std::string_view name) { return exists_quietly(site / name); })) {
      return true;
    }
  }
  return false;
}

}  // namespace

MlxEngineState mlx_engine_state(const fs::path& engine_dir) {
  const fs::path venv = engine_dir / "venv";
  if (!exists_quietly(venv)) return MlxEngineState::kNotInstalled;
  if (!exists_quietly(core::mac_venv_python_path(venv))) return MlxEngineState::kIncomplete;
  if (!exists_quietly(engine_dir / "requirements.txt")) return MlxEngineState::kIncomplete;
  if (!has_engine_packages(venv)) return MlxEngineState::kIncomplete;
  return MlxEngineState::kReady;
}

}  // namespace velto::image
