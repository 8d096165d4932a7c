// The chat template of a model: the model's own "tokenizer.chat_template"
// (a Jinja template) rendered by our Jinja-subset interpreter, or ChatML when
// the model has none. Rendering failures (a role the template refuses, a
// raise_exception) come back as errors with the template's message.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "engine/tokenizer/tokenizer.h"
#include "gguf/gguf_reader.h"

namespace velto::engine_server {

namespace jinja {
class Template;
}

class ChatTemplate {
 public:
  // The model's template, or ChatML. A template that does not parse falls back
  // to ChatML too (with the reason in `fallback_reason`).
  static ChatTemplate for_model(const gguf::GgufFile& file, const Tokenizer& tokenizer);
  ~ChatTemplate();
  ChatTemplate(ChatTemplate&&) noexcept;
  ChatTemplate& operator=(ChatTemplate&&) noexcept;

  // Messages and tools keep their key order (templates print them as JSON).
  core::Result<std::string> render(const nlohmann::ordered_json& messages, const nlohmann::ordered_json& tools,
                                   bool add_generation_prompt, const nlohmann::ordered_json& extra) const;
  bool is_chatml() const { return jinja_ == nullptr; }
  std::string fallback_reason;

 private:
  ChatTemplate() = default;
  std::unique_ptr<jinja::Template> jinja_;
  std::string bos_, eos_;
};

// ChatML, for models without a template of their own.
std::string render_chatml(const nlohmann::ordered_json& messages, bool add_generation_prompt);

}  // namespace velto::engine_server
