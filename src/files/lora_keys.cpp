#include "files/lora_keys.h"

#include <initializer_list>
#include <string_view>

namespace velto::files {
namespace {

bool split_has(std::string_view name, std::initializer_list<std::string_view> wanted) {
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    for (auto w : wanted) {
      if (part == w) return true;
    }
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

}  // namespace

std::string classify_lora_keys(const nlohmann::json& header) {
  if (!header.is_object()) return "unknown";
  bool any = false;
  bool any_layers = false;
  bool all_native = true;
  for (const auto& [name, value] : header.items()) {
    if (name == "__metadata__") continue;
    if (!split_has(name, {"lora_A", "lora_B", "lora_down", "lora_up"})) continue;
    any = true;
    if (name.find("layers.") != std::string::npos || name.find("layers_") != std::string::npos) any_layers = true;
    const bool native = split_has(name, {"lora_A", "lora_B"}) && name.starts_with("diffusion_model.");
    if (native) continue;
    all_native = false;
    const bool known = name.starts_with("diffusion_model.") || name.starts_with("lora_unet_") ||
                       name.starts_with("transformer.") || name.starts_with("base_model.model.");
    if (!known) return "unknown";
  }
  if (!any || !any_layers) return "unknown";
  return all_native ? "same" : "known";
}

}  // namespace velto::files
