// Feeds arbitrary bytes, read as JSON the way the hosts read a call, through
// the argument readers of the prompt enhancer and of image enlargement, and
// the picture sizes and scales they carry through the enlargement's size
// rule. Every input must give a value or a complete "invalid args" text, and
// an accepted size must stay within the engine's limits.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/command_args.h"
#include "core/json_duplicates.h"
#include "image/enhancer_args.h"
#include "image/upscale_plan.h"

namespace {

using namespace velto;

template <typename T>
core::ReadResult<T> read(const nlohmann::json& call) {
  const core::ArgsView args{"fuzz_command", &call};
  auto value = core::read_named<T>(args, "args");
  if (!value && value.error().rfind("invalid args `args` for command `fuzz_command`: ", 0) != 0) std::abort();
  return value;
}

void check_size(uint32_t width, uint32_t height, uint32_t scale) {
  auto size = image::upscale_target_size(width, height, scale);
  if (!size) {
    if (size.error().empty()) std::abort();
    return;
  }
  if (size->width % 2 != 0 || size->height % 2 != 0) std::abort();
  if (size->width > image::kUpscaleMaxSide || size->height > image::kUpscaleMaxSide) std::abort();
  if (size->target < std::min(width, height)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto noted = core::parse_json_noting_duplicates(text);
  if (noted.value.is_discarded()) return 0;
  const nlohmann::json call = {{"args", noted.value}};
  read<image::EnhanceArgs>(call);
  if (auto upscale = read<image::UpscaleArgs>(call)) {
    const uint32_t scale = upscale->scale.value_or(2);
    const uint32_t side = static_cast<uint32_t>(upscale->seed.value_or(1024) & 0xffffffffu);
    check_size(side, static_cast<uint32_t>(upscale->seed.value_or(768) >> 32), scale);
    check_size(side, side / 3 + 1, scale);
  }
  return 0;
}
