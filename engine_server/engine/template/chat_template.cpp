#include "engine/template/chat_template.h"

#include "engine/template/jinja.h"

namespace velto::engine_server {

ChatTemplate::~ChatTemplate() = default;
ChatTemplate::ChatTemplate(ChatTemplate&&) noexcept = default;
ChatTemplate& ChatTemplate::operator=(ChatTemplate&&) noexcept = default;

std::string render_chatml(const nlohmann::ordered_json& messages, bool add_generation_prompt) {
  std::string out;
  for (const auto& message : messages) {
    std::string content = message.contains("content") && message["content"].is_string()
                              ? message["content"].get<std::string>() : std::string();
    out += "<|im_start|>" + message.value("role", "user") + "\n" + content + "<|im_end|>\n";
  }
  if (add_generation_prompt) out += "<|im_start|>assistant\n";
  return out;
}

ChatTemplate ChatTemplate::for_model(const gguf::GgufFile& file, const Tokenizer& tokenizer) {
  ChatTemplate t;
  if (auto bos = tokenizer.bos()) t.bos_ = tokenizer.text(*bos);
  if (auto eos = tokenizer.eos()) t.eos_ = tokenizer.text(*eos);
  auto source = file.string("tokenizer.chat_template");
  if (!source || source->empty()) return t;
  auto parsed = jinja::Template::parse(*source);
  if (!parsed) {
    t.fallback_reason = parsed.error().message;
    return t;
  }
  t.jinja_ = std::move(*parsed);
  return t;
}

core::Result<std::string> ChatTemplate::render(const nlohmann::ordered_json& messages,
                                               const nlohmann::ordered_json& tools, bool add_generation_prompt,
                                               const nlohmann::ordered_json& extra) const {
  if (jinja_ == nullptr) return render_chatml(messages, add_generation_prompt);
  jinja::Json variables = jinja::Json::object();
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) variables[key] = value;
  }
  variables["messages"] = messages;
  if (!tools.is_null()) variables["tools"] = tools;
  variables["add_generation_prompt"] = add_generation_prompt;
  variables["bos_token"] = bos_;
  variables["eos_token"] = eos_;
  auto rendered = jinja_->render(variables);
  if (!rendered) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "The chat template refused the conversation: " + rendered.error().message);
  }
  return rendered;
}

}  // namespace velto::engine_server
