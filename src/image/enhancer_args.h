// The argument records of the prompt enhancer and of image enlargement, read
// from the command's "args" by the typed record readers (core/command_args.h):
// a missing required field answers "missing field `<name>`", a wrong type its
// "invalid type" text; integers must be whole, not negative and fit their
// width; null counts as absent for the optional fields. Unknown keys are
// ignored. Standard library and nlohmann/json only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/command_args.h"

namespace velto::image {

struct EnhanceArgs {
  std::string model;
  std::string prompt;
  std::vector<std::string> images;  // staged edit pictures, edit mode only
  uint64_t seed = 0;
  std::optional<std::string> run;
};

inline auto record_fields(std::type_identity<EnhanceArgs>) {
  return std::make_tuple(core::field("model", &EnhanceArgs::model), core::field("prompt", &EnhanceArgs::prompt),
                         core::defaulted_field("images", &EnhanceArgs::images),
                         core::defaulted_field("seed", &EnhanceArgs::seed),
                         core::optional_field("run", &EnhanceArgs::run));
}

struct UpscaleArgs {
  std::string image;
  std::optional<uint32_t> scale;  // 2 when absent
  std::optional<uint64_t> seed;
  std::optional<std::string> model;
  std::optional<std::string> run;
};

inline auto record_fields(std::type_identity<UpscaleArgs>) {
  return std::make_tuple(core::field("image", &UpscaleArgs::image), core::optional_field("scale", &UpscaleArgs::scale),
                         core::optional_field("seed", &UpscaleArgs::seed),
                         core::optional_field("model", &UpscaleArgs::model),
                         core::optional_field("run", &UpscaleArgs::run));
}

}  // namespace velto::image
