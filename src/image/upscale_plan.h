// The pure rules of image enlargement: the output size for a picture and a
// scale, and the engine's command line. Standard library only.
//
//   upscale_target_size   scale 2 or 4; the shorter side at least 32 pixels,
//                         the longer side at most 4095. The result's shorter
//                         side is floor(min(4096 / longer, scale) × shorter);
//                         both output sides are scaled by target / shorter,
//                         floored and made even.
//   upscale_command_args  "-m" <the family's module> "--model" <folder>
//                         "--image-path" <picture> "--resolution" <target>
//                         ["--seed" <seed>] "--low-ram" "--no-exif" "--output"
//                         <path with every brace doubled, as the engine reads
//                         it as a format pattern>.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/mflux_packs.h"

namespace velto::image {

inline constexpr uint32_t kUpscaleMinSide = 32;
inline constexpr uint32_t kUpscaleMaxSide = 4096;

struct UpscaleSize {
  uint32_t target = 0;  // the result's shorter side
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const UpscaleSize&) const = default;
};

// "Enhance enlarges by 2x or 4x, not {}x."
std::string upscale_scale_text(uint64_t scale);

std::expected<UpscaleSize, std::string> upscale_target_size(uint32_t width, uint32_t height, uint32_t scale);

std::vector<std::string> upscale_command_args(MfluxFamily family, std::string_view model_folder,
                                              std::string_view image, uint32_t target, std::optional<uint64_t> seed,
                                              std::string_view output);

}  // namespace velto::image
