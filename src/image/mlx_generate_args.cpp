#include "image/mlx_generate_args.h"

#include <array>
#include <string_view>

namespace velto::image {

namespace {

constexpr size_t kGenerateFieldCount = 14;
constexpr std::array<std::string_view, kGenerateFieldCount> kGenerateFields{
    "prompt",   "model",  "steps",      "seed", "width",    "height", "negative_prompt",
    "guidance", "images", "resolution", "mask", "strength", "run",    "loras"};

// The member named `key` of `fields`, when present.
const nlohmann::json* member(const nlohmann::json& fields, std::string_view key) {
  auto it = fields.find(key);
  return it == fields.end() ? nullptr : &*it;
}

// Reads one field into `out`; false (with the reason) on a failure. Optional
// members read null as absent; other members read null as their own type.
template <typename Member>
bool read_field(const nlohmann::json& fields, std::string_view key, Member& out, std::string& reason) {
  const nlohmann::json* value = member(fields, key);
  if (value == nullptr) return true;
  auto read = core::ArgReader<Member>::read(*value);
  if (!read) {
    reason = std::move(read).error();
    return false;
  }
  out = std::move(*read);
  return true;
}

core::ReadResult<GenerateArgs> read_generate_fields(const nlohmann::json& fields) {
  GenerateArgs args;
  std::string reason;
  if (member(fields, "prompt") == nullptr) return std::unexpected(std::string("missing field `prompt`"));
  const bool read = read_field(fields, "prompt", args.prompt, reason) &&
                    read_field(fields, "model", args.model, reason) &&
                    read_field(fields, "steps", args.steps, reason) && read_field(fields, "seed", args.seed, reason) &&
                    read_field(fields, "width", args.width, reason) &&
                    read_field(fields, "height", args.height, reason) &&
                    read_field(fields, "negative_prompt", args.negative_prompt, reason) &&
                    read_field(fields, "guidance", args.guidance, reason) &&
                    read_field(fields, "images", args.images, reason) &&
                    read_field(fields, "resolution", args.resolution, reason) &&
                    read_field(fields, "mask", args.mask, reason) &&
                    read_field(fields, "strength", args.strength, reason) &&
                    read_field(fields, "run", args.run, reason) && read_field(fields, "loras", args.loras, reason);
  if (!read) return std::unexpected(std::move(reason));
  return args;
}

}  // namespace

core::ReadResult<GenerateArgs> read_generate_args(const nlohmann::json& value) {
  if (value.is_object()) return read_generate_fields(value);
  if (!value.is_array()) return std::unexpected(core::invalid_type(value, "struct GenerateArgs"));
  if (value.size() > kGenerateFieldCount) {
    return std::unexpected("invalid length " + std::to_string(value.size()) +
                           ", expected struct GenerateArgs with 14 elements");
  }
  nlohmann::json fields = nlohmann::json::object();
  for (size_t i = 0; i < value.size(); ++i) fields[std::string(kGenerateFields[i])] = value[i];
  return read_generate_fields(fields);
}

}  // namespace velto::image
