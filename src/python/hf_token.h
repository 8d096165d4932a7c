// The user's Hugging Face token, held in memory only (never written to disk,
// never logged), and the texts given when the hub refuses a download.
//
//   set_hf_token        reads "token" of the call's argument object (absent or
//                       not a text counts as empty), trims it; empty clears
//                       the slot. Answers {"ok": true, "present": bool}.
//   hf_token_present    {"present": bool}.
//   hf_token            a copy of the held token, or nothing.
//   apply_hf_token_env  sets "HF_TOKEN" of a child when a token is held.
//   is_hf_token_message whether an error text is one of the two token texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/guarded.h"
#include "process/child_command.h"

namespace velto::python {

using HfTokenSlot = core::SharedGuarded<std::optional<std::string>>;

// The host of the Hugging Face website, as the token texts name it.
inline constexpr std::string_view kHfWebsiteHost = "huggingface.co";

inline constexpr std::string_view HF_NEEDS_TOKEN_TEXT =
    "This model needs a Hugging Face token. Add a free token under Hugging Face token in Settings, AI Backends, "
    "accept the model's terms on its Hugging Face page, then start the download again.";

// "Your Hugging Face token has no access to this model. Open the model's page
// on huggingface.co, accept its terms ..." (180 characters).
std::string hf_token_no_access_text();

nlohmann::json set_hf_token(core::Guarded<std::optional<std::string>>& slot, const nlohmann::json& args);
nlohmann::json hf_token_present(core::Guarded<std::optional<std::string>>& slot);
std::optional<std::string> hf_token(core::Guarded<std::optional<std::string>>& slot);
void apply_hf_token_env(process::ChildCommand& command, const std::optional<std::string>& token);
bool is_hf_token_message(std::string_view text);

}  // namespace velto::python
