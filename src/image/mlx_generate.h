// The Mac image generation commands.
//
//   mlx_generate           reads GenerateArgs, picks the catalogue entry (the
//                          first one for a missing or unknown id), refuses off
//                          macOS, then renders through the MLX image server
//                          (diffusers models) or one mflux run (packs), one
//                          picture at a time on the Mac.
//   mlx_generate_progress  {"running", "step", "steps"} of the image job.
//   mlx_generate_cancel    stops the image job and marks the server pictures
//                          of the given run id (every one without an id);
//                          tells the server to cancel only when it marked one.
//   mlx_cutout             reads its image and refuses: Remove Background runs
//                          through ComfyUI here.
// Each blocks and runs on the blocking pool.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "image/image_members.h"
#include "image/mlx_generate_args.h"

namespace velto::image {

struct CutoutArgs {
  std::string image;
};

inline constexpr std::string_view kImageCancelledText = "The image was cancelled.";
inline constexpr std::string_view kCutoutElsewhereText =
    "This Remove Background runs on a Mac only. Here it runs through ComfyUI.";

core::Result<nlohmann::json> mlx_generate(const ImageMembers& members, const GenerateArgs& args);
nlohmann::ordered_json mlx_generate_progress(const ImageMembers& members);
nlohmann::ordered_json mlx_generate_cancel(const ImageMembers& members, const std::optional<nlohmann::json>& args);
core::Result<nlohmann::json> mlx_cutout(const CutoutArgs& args);

}  // namespace velto::image

namespace velto::core {

template <>
struct ArgReader<image::CutoutArgs> {
  static ReadResult<image::CutoutArgs> read(const nlohmann::json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct CutoutArgs"));
    auto it = v.find("image");
    if (it == v.end()) return std::unexpected(std::string("missing field `image`"));
    auto image = ArgReader<std::string>::read(*it);
    if (!image) return std::unexpected(image.error());
    return image::CutoutArgs{std::move(*image)};
  }
};

}  // namespace velto::core
