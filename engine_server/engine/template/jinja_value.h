// The values of the chat template interpreter and the Python-like operations
// on them (truthiness, text and JSON forms, numbers, comparison, membership,
// arithmetic, slicing by code points), with the render's budgets that they
// check. A template error is thrown as Error and becomes the error of
// Template::parse or render. Internal to the interpreter (see jinja.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/template/jinja.h"
#include "engine/template/json_depth.h"

namespace velto::engine_server::jinja::detail {

struct Error {
  std::string message;
};

[[noreturn]] void fail(std::string message);

// Deepest nesting of arrays and objects a value may have when the template
// stores it or writes it out. Copying, comparing and writing values are
// recursive, and a loop that wraps a value in itself would otherwise nest
// without end. Twice what a request may nest, as request values sit inside
// the conversation.
inline constexpr size_t kMaxValueDepth = 2 * kMaxJsonDepth;

void check_value_depth(const Json& value);
void check_write_depth(size_t depth);

// The budget of the render running on this thread (renders do not nest).
extern constinit thread_local RenderLimits active_limits;

void check_text(size_t size);
void check_list(size_t size);

struct Value;
using Args = std::vector<Value>;
using Kwargs = std::vector<std::pair<std::string, Value>>;
using Function = std::function<Value(Args&, Kwargs&)>;

struct Value {
  bool undefined = false;
  Json data;
  std::shared_ptr<Function> function;

  Value() : undefined(true) {}
  Value(Json j) : data(std::move(j)) {}  // NOLINT: values are made from JSON everywhere
  static Value callable(Function f) {
    Value v{Json()};
    v.function = std::make_shared<Function>(std::move(f));
    return v;
  }
  bool is_string() const { return !undefined && data.is_string(); }
  const std::string& str() const { return data.get_ref<const std::string&>(); }
};

bool truthy(const Value& v);
std::string to_text(const Value& v);
// What tojson writes: json.dumps(x, ensure_ascii=False, indent=indent).
std::string to_json_text(const Value& v, std::optional<int> indent);

int64_t to_int(const Value& v);
double to_double(const Value& v);
inline bool is_number(const Value& v) { return !v.undefined && v.data.is_number(); }
inline bool is_integer(const Value& v) { return !v.undefined && (v.data.is_number_integer() || v.data.is_number_unsigned()); }
bool values_equal(const Value& a, const Value& b);
// Python's `in`.
bool contains(const Value& container, const Value& item);
// A binary operator other than comparison, and/or and in.
Value arithmetic(const std::string& op, const Value& a, const Value& b);

// Python list/str indexing with negative indices.
inline int64_t normalise_index(int64_t index, int64_t size) { return index < 0 ? index + size : index; }
std::vector<uint32_t> code_points(const std::string& s);
std::string from_code_points(const std::vector<uint32_t>& cps, size_t from, size_t to, int64_t step);
Value slice(const Value& target, std::optional<int64_t> start, std::optional<int64_t> stop, std::optional<int64_t> step_opt);
std::string strip_chars(const std::string& s, const std::string& chars, bool left, bool right);
inline const std::string kWhitespace = " \t\n\r\f\v";

Value call_value(const Value& callee, Args& args, Kwargs& kwargs);
// Positional argument `index` or the keyword argument `name` of a call, else `fallback`.
Value arg(Args& args, Kwargs& kwargs, size_t index, const char* name, Value fallback = Value());

}  // namespace velto::engine_server::jinja::detail
