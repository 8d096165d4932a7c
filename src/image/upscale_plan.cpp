#include "image/upscale_plan.h"

#include <algorithm>
#include <cmath>

namespace velto::image {

std::string upscale_scale_text(uint64_t scale) {
  return "Enhance enlarges by 2x or 4x, not " + std::to_string(scale) + "x.";
}

std::expected<UpscaleSize, std::string> upscale_target_size(uint32_t width, uint32_t height, uint32_t scale) {
  if (scale != 2 && scale != 4) return std::unexpected(upscale_scale_text(scale));
  const uint32_t shorter = std::min(width, height);
  const uint32_t longer = std::max(width, height);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (shorter < kUpscaleMinSide) {
    return std::unexpected("The image is " + size + ". Enhance needs at least " + std::to_string(kUpscaleMinSide) +
                           " pixels on each side.");
  }
  if (longer > kUpscaleMaxSide - 1) {
    return std::unexpected("The image is " + size + " already. Enhance makes pictures up to " +
                           std::to_string(kUpscaleMaxSide) + " pixels on the longest side.");
  }
  const double factor = std::min(static_cast<double>(kUpscaleMaxSide) / longer, static_cast<double>(scale));
  const double target = std::floor(factor * shorter);
  const double ratio = target / shorter;
  auto even = [](double side) { return static_cast<uint32_t>(std::floor(side)) / 2 * 2; };
  return UpscaleSize{static_cast<uint32_t>(target), even(width * ratio), even(height * ratio)};
}

}  // namespace velto::image
