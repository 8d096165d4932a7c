#include "image/enhancer_catalogue.h"

#include <array>
#include <system_error>

#include "image/mlx_engine_folders.h"
#include "image/pack_manifest.h"
#include "python/engine_envs.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

// The MLX conversions of the two official enhancers, each with a "4bit"
// folder, fetched at these revisions.
constexpr std::array<EnhancerEntry, 2> kEnhancers{{
    {"qwen-image-2.1-pe-t2i-4bit",
     "Qwen-Image 2.1 Prompt Enhancer 4-bit",
     "prithivMLmods/Qwen-Image-2.1-PE-T2I-MLX",
     "2d26ac502b16396fdd4b0cc21cc667831a7f6454",
     "4bit",
     5968249497,
     16,
     false,
     "The official Qwen prompt enhancer for Qwen-Image 2.1, quantized to 4-bit for MLX. With Improve my prompt "
     "on, it rewrites your prompt into the long description the model was trained on, on this Mac, before the "
     "picture starts. Research license, non-commercial use only."},
    {"qwen-image-2.1-pe-i2i-4bit",
     "Qwen-Image 2.1 Edit Prompt Enhancer 4-bit",
     "prithivMLmods/Qwen-Image-2.1-PE-I2I-MLX",
     "75172ef3e7b681eae8f82b9ca20f81885557018d",
     "4bit",
     5968249385,
     16,
     true,
     "The official Qwen edit prompt enhancer for Qwen-Image 2.1, quantized to 4-bit for MLX. With Improve my "
     "prompt on in Edit, it looks at the images and rewrites your instruction before the edit starts. Research "
     "license, non-commercial use only."},
}};

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool carries_enhancer_runtime(const fs::path& interpreter) {
  const auto venv = python::interpreter_venv(interpreter);
  if (!venv) return false;
  bool has_model_code = false;
  std::error_code ec;
  for (fs::directory_iterator it(*venv / "lib", ec), end; !ec && it != end; it.increment(ec)) {
    if (is_folder(it->path() / "site-packages" / "mlx_vlm" / "models" / "qwen3_5")) {
      has_model_code = true;
      break;
    }
  }
  return has_model_code && python::installed_dist_version(*venv, "mlx_vlm").has_value();
}

}  // namespace

const std::span<const EnhancerEntry> ENHANCER_CATALOGUE{kEnhancers};

const EnhancerEntry* find_enhancer(std::string_view id) {
  for (const EnhancerEntry& entry : kEnhancers) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

fs::path enhancer_folder(const EnhancerEntry& entry, const fs::path& engine_dir) {
  return engine_dir / std::string(entry.id);
}

fs::path enhancer_model_dir(const EnhancerEntry& entry, const fs::path& engine_dir) {
  return enhancer_folder(entry, engine_dir) / std::string(entry.variant);
}

bool enhancer_installed(std::string_view id, const fs::path& engine_dir) {
  const fs::path folder = engine_dir / std::string(id);
  std::error_code ec;
  if (!fs::exists(pack_user_marker_path(folder, id), ec)) return false;
  if (!pack_manifest_ok(folder)) return false;
  return find_enhancer_python().has_value();
}

bool enhancer_installed(std::string_view id) { return enhancer_installed(id, mlx_engine_dir(MlxEngineKind::kImage)); }

std::optional<std::string> find_enhancer_python() {
  std::vector<std::string> candidates;
  if (auto video = python::video_engine_python()) candidates.push_back(*video);
  candidates.push_back(mlx_venv_python().string());
  for (const std::string& candidate : candidates) {
    if (carries_enhancer_runtime(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace velto::image
