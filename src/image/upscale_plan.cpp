#include "image/upscale_plan.h"

#include <algorithm>
#include <cmath>

#include "image/mflux_run_args.h"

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

std::vector<std::string> upscale_command_args(MfluxFamily family, std::string_view model_folder,
                                              std::string_view image, uint32_t target, std::optional<uint64_t> seed,
                                              std::string_view output) {
  std::vector<std::string> args{"-m",           std::string(mflux_module(family)),
                                "--model",      std::string(model_folder),
                                "--image-path", std::string(image),
                                "--resolution", std::to_string(target)};
  if (seed) {
    args.push_back("--seed");
    args.push_back(std::to_string(*seed));
  }
  for (const char* flag : {"--low-ram", "--no-exif", "--output"}) args.emplace_back(flag);
  args.push_back(escape_format_braces(output));
  return args;
}

}  // namespace velto::image
