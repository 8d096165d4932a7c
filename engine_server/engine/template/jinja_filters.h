// The built-ins of the chat template interpreter: filters, tests, the
// methods of strings and dicts, and the global functions (raise_exception,
// namespace, range, strftime_now). Internal to the interpreter (see jinja.h).
#pragma once

#include <map>
#include <string>

#include "engine/template/jinja_value.h"

namespace velto::engine_server::jinja::detail {

struct Context;

Value apply_filter(const std::string& name, Value target, Args& args, Kwargs& kwargs, Context& ctx);
bool apply_test(const std::string& name, const Value& target, Args& args, Context& ctx);
// A string's or dict's method by name, undefined when it has none.
Value string_method(const std::string& s, const std::string& name);
Value dict_method(const Json& object, const std::string& name);
void add_globals(std::map<std::string, Value>& globals);

}  // namespace velto::engine_server::jinja::detail
