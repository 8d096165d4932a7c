#include "image/enhancer_prompts.h"

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"

namespace velto::image {

std::optional<std::string> read_exported_string(std::string_view module, std::string_view name) {
  const std::string prefix = "export const " + std::string(name) + " = ";
  while (!module.empty()) {
    const size_t end = module.find('\n');
    std::string_view line = module.substr(0, end);
    module = end == std::string_view::npos ? std::string_view{} : module.substr(end + 1);
    if (!line.starts_with(prefix)) continue;
    std::string_view rest = line.substr(prefix.size());
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
    if (rest.ends_with(';')) rest.remove_suffix(1);
    const nlohmann::json value = core::parse_json_bounded(rest);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  }
  return std::nullopt;
}

EnhancerPrompts read_enhancer_prompts(std::string_view module) {
  return {read_exported_string(module, kT2iPromptName), read_exported_string(module, kI2iPromptName)};
}

const EnhancerPrompts& embedded_enhancer_prompts() {
  static const EnhancerPrompts prompts = read_enhancer_prompts(ENHANCER_PROMPTS_MODULE);
  return prompts;
}

core::Result<std::string> enhancer_system_prompt(bool edit, const EnhancerPrompts& prompts) {
  const std::optional<std::string>& prompt = edit ? prompts.i2i : prompts.t2i;
  if (!prompt) return core::fail(core::ErrorKind::kOther, std::string(kEnhancerPromptMissingText));
  return *prompt;
}

core::Result<std::string> enhancer_system_prompt(bool edit) {
  return enhancer_system_prompt(edit, embedded_enhancer_prompts());
}

}  // namespace velto::image
