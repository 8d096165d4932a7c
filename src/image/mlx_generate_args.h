// GenerateArgs: the one argument `args` of mlx_generate, read from a JSON
// object (snake_case keys, unknown keys ignored) or from an array holding the
// fields in their order. Null counts as absent for the optional fields;
// `images` and `loras` must be lists when present. Integer fields take whole
// JSON numbers that are not negative and fit; float fields take any JSON
// number. A LoraArg is read by core/lora_arg.h.
//
// The reader answers the reason of the first failure ("missing field
// `prompt`", "invalid type: …"); the command's argument reading turns it into
// the full "invalid args `args` for command `mlx_generate`: …" text.
// Standard library and nlohmann/json only: pure, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_args.h"
#include "image/lora_arg.h"

namespace velto::image {

struct GenerateArgs {
  std::string prompt;
  std::optional<std::string> model;
  std::optional<uint32_t> steps;
  std::optional<uint64_t> seed;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<std::string> negative_prompt;
  std::optional<float> guidance;
  std::vector<std::string> images;
  std::optional<uint32_t> resolution;
  std::optional<std::string> mask;
  std::optional<float> strength;
  std::optional<std::string> run;
  std::vector<LoraArg> loras;
};

core::ReadResult<GenerateArgs> read_generate_args(const nlohmann::json& value);

}  // namespace velto::image

namespace velto::core {

template <>
struct ArgReader<image::GenerateArgs> {
  static ReadResult<image::GenerateArgs> read(const nlohmann::json& v) { return image::read_generate_args(v); }
};

}  // namespace velto::core
