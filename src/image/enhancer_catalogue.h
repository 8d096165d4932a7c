// The prompt enhancers: the two vision-language models that rewrite a prompt
// before a Mac picture, whether one is installed, and the interpreter they
// run on.
//
//   ENHANCER_CATALOGUE   the text-to-image enhancer, then the edit enhancer.
//   find_enhancer        the entry with that id.
//   enhancer_folder      <engine folder>/<id>; the model itself is in its
//                        variant folder ("4bit").
//   enhancer_installed   the folder holds the id's used-by marker, its pack
//                        manifest verifies, and find_enhancer_python finds an
//                        interpreter.
//   find_enhancer_python the video engine's interpreter, then the MLX image
//                        engine's: the first whose environment (the
//                        interpreter's grandparent) has a
//                        "lib/<entry>/site-packages/mlx_vlm/models/qwen3_5"
//                        folder and an installed "mlx_vlm" distribution.
// Blocking (file checks); never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::image {

struct EnhancerEntry {
  std::string_view id;
  std::string_view name;
  std::string_view repo;
  std::string_view revision;
  std::string_view variant;
  uint64_t size_bytes = 0;
  uint32_t min_ram_gb = 0;
  bool edit = false;  // i2i: reads the pictures it rewrites an edit for
  std::string_view description;
};

extern const std::span<const EnhancerEntry> ENHANCER_CATALOGUE;

const EnhancerEntry* find_enhancer(std::string_view id);

// The mflux engine folder by default (mlx_engine_dir(kImage)).
std::filesystem::path enhancer_folder(const EnhancerEntry& entry, const std::filesystem::path& engine_dir);
std::filesystem::path enhancer_model_dir(const EnhancerEntry& entry, const std::filesystem::path& engine_dir);

bool enhancer_installed(std::string_view id, const std::filesystem::path& engine_dir);
bool enhancer_installed(std::string_view id);

std::optional<std::string> find_enhancer_python();

}  // namespace velto::image
