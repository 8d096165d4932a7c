// The two system prompts of the prompt enhancer, read from the interface
// module that holds them (web/src/create/enhancer_prompts.ts), which the
// build embeds as ENHANCER_PROMPTS_MODULE.
//
//   read_exported_string  the first line of the module that starts with
//                         "export const <name> = "; the rest of it, trimmed at
//                         its end and without a trailing ";", must be exactly
//                         one JSON string, which is the answer. Else nothing.
//   read_enhancer_prompts both prompts of a module.
//   embedded_enhancer_prompts  those of the embedded module, read once per
//                         process (thread-safe).
//   enhancer_system_prompt the prompt of a mode (edit: the i2i prompt), or
//                         kEnhancerPromptMissingText.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::image {

extern const std::string_view ENHANCER_PROMPTS_MODULE;

inline constexpr std::string_view kT2iPromptName = "QWEN_PE_T2I_SYSTEM_PROMPT";
inline constexpr std::string_view kI2iPromptName = "QWEN_PE_I2I_SYSTEM_PROMPT";
inline constexpr std::string_view kEnhancerPromptMissingText =
    "The system prompt of the prompt enhancer is missing from this build.";

std::optional<std::string> read_exported_string(std::string_view module, std::string_view name);

struct EnhancerPrompts {
  std::optional<std::string> t2i;
  std::optional<std::string> i2i;
};

EnhancerPrompts read_enhancer_prompts(std::string_view module);
const EnhancerPrompts& embedded_enhancer_prompts();

core::Result<std::string> enhancer_system_prompt(bool edit, const EnhancerPrompts& prompts);
core::Result<std::string> enhancer_system_prompt(bool edit);

}  // namespace velto::image
