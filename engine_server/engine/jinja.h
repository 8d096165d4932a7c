// A small Jinja interpreter for chat templates: the part of the language the
// templates of the supported model families use (text, output, if/elif/else,
// for with loop variables and else, set and namespace, macros, break and
// continue, filters, tests, the usual operators, slices, string and dict
// methods, raise_exception and strftime_now), with the settings chat
// templates are written for (trim_blocks and lstrip_blocks on, tojson that
// keeps key order and does not escape non-ASCII).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::engine_server::jinja {

using Json = nlohmann::ordered_json;

class Template {
 public:
  // Fails with the position and reason of the first syntax error.
  static core::Result<std::unique_ptr<Template>> parse(std::string_view source);
  ~Template();

  // Renders with `variables` (an object) as the template's globals. Fails with
  // the message of raise_exception or of an error in the template.
  core::Result<std::string> render(const Json& variables) const;

  struct Node;

 private:
  Template();
  std::unique_ptr<Node> root_;
};

}  // namespace velto::engine_server::jinja
