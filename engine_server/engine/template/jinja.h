// A small Jinja interpreter for chat templates: the part of the language the
// templates of the supported model families use (text, output, if/elif/else,
// for with loop variables and else, set and namespace, macros, break and
// continue, filters, tests, the usual operators, slices, string and dict
// methods, raise_exception and strftime_now), with the settings chat
// templates are written for (trim_blocks and lstrip_blocks on, tojson that
// keeps key order and does not escape non-ASCII).
//
// Templates come from model files, so neither parsing nor rendering trusts
// them: nesting is bounded while parsing, and a render stops with an error
// when it exceeds its step, text or call-depth budget, or when a value it
// stores or writes out nests arrays and objects deeper than 1024 levels.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::engine_server::jinja {

using Json = nlohmann::ordered_json;

// What one render may spend. The defaults are far above what chat templates
// use for long conversations.
struct RenderLimits {
  int64_t max_steps = 4'000'000;     // nodes rendered and loop iterations
  size_t max_text = 32u << 20;       // bytes of any one string, the output included
  size_t max_list = 1u << 20;        // elements of any one list built while rendering
  int max_call_depth = 64;           // macros calling macros
};

class Template {
 public:
  // Fails with the position and reason of the first syntax error.
  static core::Result<std::unique_ptr<Template>> parse(std::string_view source);
  ~Template();

  // Renders with `variables` (an object) as the template's globals. Fails with
  // the message of raise_exception or of an error in the template.
  core::Result<std::string> render(const Json& variables, const RenderLimits& limits = {}) const;

  struct Node;

 private:
  Template();
  std::unique_ptr<Node> root_;
};

}  // namespace velto::engine_server::jinja
