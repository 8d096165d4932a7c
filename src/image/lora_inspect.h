// A look inside LoRA files without loading any weights: the safetensors
// header's tensor names, the key layout (PEFT "lora_A"/"lora_B", Kohya
// "lora_down"/"lora_up"), DoRA files, and whether every module is scaled
// alike (alpha ÷ rank). Only the header and one alpha scalar per module are
// read. An unreadable, truncated or oversized header is never an error: it
// shows as "unreadable" keys and a "none" profile.
//
// The *_of functions work on header text already read, so they stay free of
// the file system; the path forms read the header through
// files::read_safetensors_header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::image {

enum class LoraKeys { kPeft, kKohya, kOther, kUnreadable };
std::string_view lora_keys_text(LoraKeys keys);

struct AlphaProfile {
  enum class Kind { kNone, kUniform, kMixed };
  Kind kind = Kind::kNone;
  double scale = 0;  // for kUniform
  bool operator==(const AlphaProfile&) const = default;
};
std::string_view alpha_kind_text(AlphaProfile::Kind kind);

// Reads `size` bytes at a file offset (8 + header length + data begin).
using TensorBytesReader = std::function<std::optional<std::string>(uint64_t offset, uint64_t size)>;

// Over header text.
std::optional<std::vector<std::string>> lora_tensor_names_of(std::string_view header);
std::pair<bool, LoraKeys> classify_lora_names(const std::optional<std::vector<std::string>>& names);
AlphaProfile lora_alpha_profile_of(std::string_view header, const TensorBytesReader& read_at);

// Over a file.
std::optional<std::vector<std::string>> lora_tensor_names(const std::filesystem::path& file);
std::pair<bool, LoraKeys> classify_lora_keys(const std::filesystem::path& file);  // (DoRA, keys)
AlphaProfile lora_alpha_profile(const std::filesystem::path& file);

// Longer than ".safetensors" and ending with it, case-sensitive.
bool is_safetensors_name(std::string_view name);
// "sub/My Lora.v2.safetensors" → "My Lora.v2".
std::string lora_display_name(std::string_view name);

}  // namespace velto::image
