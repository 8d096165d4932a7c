/*
 * Reduces both JSON forms to two pointers, name and strength, so that a single run of checks and
 * conversions serves whichever form arrived.
 */
#include "core/lora_arg.h"

namespace velto::core {

ReadResult<LoraArg> read_lora_arg(const nlohmann::json& value) {
  const nlohmann::json* name = nullptr;
  const nlohmann::json* strength = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("name"); it != value.end()) name = &*it;
    if (auto it = value.find("strength"); it != value.end()) strength = &*it;
  } else if (value.is_array()) {
    if (value.size() > 2) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct LoraArg with 2 elements");
    }
    // An empty array leaves the pointer null, so [] fails with the missing-name text and not with
    // a length error.
    if (!value.empty()) name = &value[0];
    if (value.size() == 2) strength = &value[1];
  } else {
    return std::unexpected(invalid_type(value, "struct LoraArg"));
  }
  if (name == nullptr) return std::unexpected(std::string("missing field `name`"));
  auto read_name = ArgReader<std::string>::read(*name);
  if (!read_name) return std::unexpected(read_name.error());
  LoraArg lora{std::move(*read_name), 1.0};
  // The pointer is null only when no strength was given, and 1.0 then stays; a JSON null still has
  // an address and goes to the reader.
  if (strength != nullptr) {
    auto read_strength = ArgReader<float>::read(*strength);
    if (!read_strength) return std::unexpected(read_strength.error());
    lora.strength = *read_strength;
  }
  return lora;
}

}  // namespace velto::core
