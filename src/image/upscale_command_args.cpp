#include "image/mflux_run_args.h"
#include "image/upscale_plan.h"

namespace velto::image {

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
