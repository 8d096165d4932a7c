// classify_lora_keys: how the tensor names of a LoRA's safetensors header
// are laid out. "same": every LoRA tensor in the native layout
// ("diffusion_model." with a "lora_A"/"lora_B" part); "known": also other
// known prefixes ("lora_unet_", "transformer.", "base_model.model."); else
// "unknown" (also without LoRA tensors or without "layers." / "layers_" in any
// LoRA tensor's name). Pure.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velto::files {

// `header`: the parsed header (tensor name → anything).
std::string classify_lora_keys(const nlohmann::json& header);

}  // namespace velto::files
