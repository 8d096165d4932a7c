#include "python/hf_token.h"

#include <spdlog/spdlog.h>

#include "core/text.h"

namespace velto::python {

std::string hf_token_no_access_text() {
  return "Your Hugging Face token has no access to this model. Open the model's page on " +
         std::string(kHfWebsiteHost) +
         ", accept its terms with the account the token belongs to, then start the download again.";
}

bool is_hf_token_message(std::string_view text) {
  return text == HF_NEEDS_TOKEN_TEXT || text == hf_token_no_access_text();
}

nlohmann::json set_hf_token(core::Guarded<std::optional<std::string>>& slot, const nlohmann::json& args) {
  std::string token;
  if (args.is_object()) {
    auto found = args.find("token");
    if (found != args.end() && found->is_string()) token = core::trim(found->get_ref<const std::string&>());
  }
  const bool present = !token.empty();
  slot.set(present ? std::optional<std::string>(std::move(token)) : std::nullopt);
  spdlog::info(present ? "Hugging Face token set" : "Hugging Face token cleared");
  return {{"ok", true}, {"present", present}};
}

nlohmann::json hf_token_present(core::Guarded<std::optional<std::string>>& slot) {
  return {{"present", hf_token(slot).has_value()}};
}

std::optional<std::string> hf_token(core::Guarded<std::optional<std::string>>& slot) {
  auto held = slot.snapshot();
  if (held && held->empty()) return std::nullopt;
  return held;
}

void apply_hf_token_env(process::ChildCommand& command, const std::optional<std::string>& token) {
  if (token) command.set_env("HF_TOKEN", *token);
}

}  // namespace velto::python
