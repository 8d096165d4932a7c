#include "engine/template/jinja.h"
#include "engine/template/json_depth.h"
#include "engine/tokenizer/utf8_codec.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace velto::engine_server::jinja {
namespace {

struct Error {
  std::string message;
};

[[noreturn]] void fail(std::string message) { throw Error{std::move(message)}; }

// Deepest nesting of expressions or blocks, and the longest expression, a parse accepts.
constexpr int kMaxNesting = 256;
constexpr size_t kMaxExpressionTokens = 4096;

// Deepest nesting of arrays and objects a value may have when the template
// stores it or writes it out. Copying, comparing and writing values are
// recursive, and a loop that wraps a value in itself would otherwise nest
// without end. Twice what a request may nest, as request values sit inside
// the conversation.
constexpr size_t kMaxValueDepth = 2 * kMaxJsonDepth;

void check_value_depth(const Json& value) {
  if (!json_value_within(value, kMaxValueDepth)) {
    fail("the template builds a value nested deeper than " + std::to_string(kMaxValueDepth) + " levels");
  }
}

void check_write_depth(size_t depth) {
  if (depth >= kMaxValueDepth) {
    fail("the template writes a value nested deeper than " + std::to_string(kMaxValueDepth) + " levels");
  }
}

// The budget of the render running on this thread (renders do not nest).
thread_local RenderLimits active_limits;

void check_text(size_t size) {
  if (size > active_limits.max_text) fail("the template builds a text longer than its budget");
}
void check_list(size_t size) {
  if (size > active_limits.max_list) fail("the template builds a list longer than its budget");
}

// ---- values ----------------------------------------------------------------------------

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

bool truthy(const Value& v) {
  if (v.undefined) return false;
  if (v.function) return true;
  const Json& j = v.data;
  switch (j.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return j.get<int64_t>() != 0;
    case Json::value_t::number_float: return j.get<double>() != 0.0;
    case Json::value_t::string: return !j.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !j.empty();
    default: return false;
  }
}

std::string python_float(double d) {
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (std::isnan(d)) return "nan";
  std::string text = Json(d).dump();
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

std::string python_repr(const Json& j, size_t depth = 0);

std::string python_string_repr(const std::string& s) {
  char quote = s.find('\'') != std::string::npos && s.find('"') == std::string::npos ? '"' : '\'';
  std::string out(1, quote);
  for (char c : s) {
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + quote;
}

std::string python_repr(const Json& j, size_t depth) {
  if (j.is_structured()) check_write_depth(depth);
  switch (j.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return j.get<bool>() ? "True" : "False";
    case Json::value_t::number_float: return python_float(j.get<double>());
    case Json::value_t::string: return python_string_repr(j.get<std::string>());
    case Json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < j.size(); ++i) out += (i ? ", " : "") + python_repr(j[i], depth + 1);
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : j.items()) {
        out += (first ? "" : ", ") + python_string_repr(k) + ": " + python_repr(v, depth + 1);
        first = false;
      }
      return out + "}";
    }
    default: return j.dump();
  }
}

std::string to_text(const Value& v) {
  if (v.undefined) return "";
  if (v.data.is_string()) return v.str();
  return python_repr(v.data);
}

// json.dumps(x, ensure_ascii=False, indent=indent, separators=separators)
void dump_json(const Json& j, std::optional<int> indent, int depth, const std::string& item_sep,
               const std::string& key_sep, std::string& out) {
  if (j.is_structured()) check_write_depth(static_cast<size_t>(depth));
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(*indent * level), ' ');
  };
  switch (j.type()) {
    case Json::value_t::array: {
      if (j.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (size_t i = 0; i < j.size(); ++i) {
        if (i) out += item_sep;
        if (indent) newline(depth + 1);
        dump_json(j[i], indent, depth + 1, item_sep, key_sep, out);
      }
      if (indent) newline(depth);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, v] : j.items()) {
        if (!first) out += item_sep;
        first = false;
        if (indent) newline(depth + 1);
        out += Json(k).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += key_sep;
        dump_json(v, indent, depth + 1, item_sep, key_sep, out);
      }
      if (indent) newline(depth);
      out += '}';
      return;
    }
    case Json::value_t::number_float: out += python_float(j.get<double>()); return;
    default: out += j.dump(-1, ' ', false, Json::error_handler_t::replace); return;
  }
}

std::string to_json_text(const Value& v, std::optional<int> indent) {
  if (v.undefined) fail("tojson was given an undefined value");
  std::string out;
  dump_json(v.data, indent, 0, indent ? "," : ", ", ": ", out);
  return out;
}

int64_t to_int(const Value& v) {
  if (v.undefined) return 0;
  if (v.data.is_number_integer() || v.data.is_number_unsigned()) return v.data.get<int64_t>();
  if (v.data.is_number_float()) return static_cast<int64_t>(v.data.get<double>());
  if (v.data.is_boolean()) return v.data.get<bool>() ? 1 : 0;
  if (v.data.is_string()) {
    try {
      return std::stoll(v.str());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

bool is_number(const Value& v) { return !v.undefined && v.data.is_number(); }
bool is_integer(const Value& v) { return !v.undefined && (v.data.is_number_integer() || v.data.is_number_unsigned()); }

double to_double(const Value& v) {
  if (is_number(v)) return v.data.get<double>();
  if (v.is_string()) {
    try {
      return std::stod(v.str());
    } catch (...) {
      return 0;
    }
  }
  return static_cast<double>(to_int(v));
}

bool values_equal(const Value& a, const Value& b) {
  if (a.undefined || b.undefined) return a.undefined && b.undefined;
  if (a.data.is_number() && b.data.is_number()) return a.data.get<double>() == b.data.get<double>();
  if (a.data.is_boolean() != b.data.is_boolean()) return false;
  return a.data == b.data;
}

// Python list/str indexing with negative indices.
int64_t normalise_index(int64_t index, int64_t size) { return index < 0 ? index + size : index; }

std::vector<uint32_t> code_points(const std::string& s);
std::string from_code_points(const std::vector<uint32_t>& cps, size_t from, size_t to, int64_t step);

Value slice(const Value& target, std::optional<int64_t> start, std::optional<int64_t> stop, std::optional<int64_t> step_opt) {
  int64_t step = step_opt.value_or(1);
  if (step == 0) fail("slice step cannot be zero");
  auto bounds = [&](int64_t size, int64_t& s, int64_t& e) {
    if (step > 0) {
      s = start ? std::clamp(normalise_index(*start, size), int64_t{0}, size) : 0;
      e = stop ? std::clamp(normalise_index(*stop, size), int64_t{0}, size) : size;
    } else {
      s = start ? std::clamp(normalise_index(*start, size), int64_t{-1}, size - 1) : size - 1;
      e = stop ? std::clamp(normalise_index(*stop, size), int64_t{-1}, size - 1) : -1;
    }
  };
  if (target.is_string()) {
    std::vector<uint32_t> cps = code_points(target.str());
    int64_t s, e;
    bounds(static_cast<int64_t>(cps.size()), s, e);
    std::string out;
    std::vector<uint32_t> picked;
    for (int64_t i = s; step > 0 ? i < e : i > e; i += step) picked.push_back(cps[i]);
    return Json(from_code_points(picked, 0, picked.size(), 1));
  }
  if (!target.undefined && target.data.is_array()) {
    int64_t s, e;
    bounds(static_cast<int64_t>(target.data.size()), s, e);
    Json out = Json::array();
    for (int64_t i = s; step > 0 ? i < e : i > e; i += step) out.push_back(target.data[i]);
    return out;
  }
  fail("cannot slice this value");
}

std::vector<uint32_t> code_points(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string from_code_points(const std::vector<uint32_t>& cps, size_t from, size_t to, int64_t) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += encode_utf8(cps[i]);
  return out;
}

std::string strip_chars(const std::string& s, const std::string& chars, bool left, bool right) {
  size_t a = 0, b = s.size();
  if (left) while (a < b && chars.find(s[a]) != std::string::npos) ++a;
  if (right) while (b > a && chars.find(s[b - 1]) != std::string::npos) --b;
  return s.substr(a, b - a);
}

const std::string kWhitespace = " \t\n\r\f\v";

// ---- lexer -------------------------------------------------------------------------------

enum class Tok { kName, kString, kInt, kFloat, kOp, kEnd };

struct Token {
  Tok kind;
  std::string text;
  Json value;
};

std::vector<Token> lex_expression(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (kWhitespace.find(c) != std::string::npos) {
      ++i;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      out.push_back({Tok::kName, std::string(s.substr(i, j - i)), {}});
      i = j;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t j = i;
      bool real = false;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      if (j + 1 < s.size() && s[j] == '.' && std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
        real = true;
        ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        real = true;
        ++j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      std::string text(s.substr(i, j - i));
      std::erase(text, '_');
      out.push_back({real ? Tok::kFloat : Tok::kInt, text, real ? Json(std::stod(text)) : Json(std::stoll(text))});
      i = j;
      continue;
    }
    if (c == '\'' || c == '"') {
      std::string value;
      size_t j = i + 1;
      while (j < s.size() && s[j] != c) {
        if (s[j] == '\\' && j + 1 < s.size()) {
          char e = s[++j];
          switch (e) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case '\\': value += '\\'; break;
            case '\'': value += '\''; break;
            case '"': value += '"'; break;
            case '0': value += '\0'; break;
            case 'u':
              if (j + 4 < s.size()) {
                uint32_t cp = static_cast<uint32_t>(std::stoul(std::string(s.substr(j + 1, 4)), nullptr, 16));
                value += from_code_points({cp}, 0, 1, 1);
                j += 4;
              }
              break;
            default: value += '\\'; value += e; break;
          }
          ++j;
          continue;
        }
        value += s[j++];
      }
      if (j >= s.size()) fail("a string is not closed");
      out.push_back({Tok::kString, value, Json(value)});
      i = j + 1;
      continue;
    }
    static const char* ops[] = {"//", "**", "==", "!=", "<=", ">=", "+", "-", "*", "/", "%", "~", "<", ">",
                                "(", ")", "[", "]", "{", "}", ",", ".", ":", "|", "=", "?"};
    bool matched = false;
    for (const char* op : ops) {
      size_t n = std::strlen(op);
      if (s.compare(i, n, op) == 0) {
        out.push_back({Tok::kOp, op, {}});
        i += n;
        matched = true;
        break;
      }
    }
    if (!matched) fail(std::string("unexpected character '") + c + "'");
  }
  out.push_back({Tok::kEnd, "", {}});
  return out;
}

// ---- expressions --------------------------------------------------------------------------

struct Context;
struct Expr {
  virtual ~Expr() = default;
  virtual Value eval(Context& ctx) const = 0;
};
using ExprPtr = std::unique_ptr<Expr>;

struct Context {
  std::vector<std::map<std::string, Value>> frames;
  std::string out;
  int64_t steps = 0;
  int call_depth = 0;
  void tick() {
    if (++steps > active_limits.max_steps) fail("the template takes more steps than its budget");
  }
  Value lookup(const std::string& name) const {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      auto found = it->find(name);
      if (found != it->end()) return found->second;
    }
    return Value();
  }
  Value* find(const std::string& name) {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      auto found = it->find(name);
      if (found != it->end()) return &found->second;
    }
    return nullptr;
  }
  void set(const std::string& name, Value v) { frames.back()[name] = std::move(v); }
};

Value call_value(const Value& callee, Args& args, Kwargs& kwargs) {
  if (!callee.function) fail("this value cannot be called");
  return (*callee.function)(args, kwargs);
}

Value arg(Args& args, Kwargs& kwargs, size_t index, const char* name, Value fallback = Value()) {
  for (auto& [k, v] : kwargs) {
    if (k == name) return v;
  }
  return index < args.size() ? args[index] : fallback;
}

Value string_method(const std::string& s, const std::string& name);
Value dict_method(const Json& object, const std::string& name);

Value get_attribute(const Value& target, const std::string& name) {
  if (target.undefined) return Value();
  if (target.data.is_object()) {
    if (target.data.contains(name)) return target.data[name];
    return dict_method(target.data, name);
  }
  if (target.data.is_string()) return string_method(target.str(), name);
  return Value();
}

Value get_item(const Value& target, const Value& key) {
  if (target.undefined) return Value();
  if (target.data.is_object()) {
    if (key.is_string() && target.data.contains(key.str())) return target.data[key.str()];
    if (key.is_string()) return dict_method(target.data, key.str());
    return Value();
  }
  if (target.data.is_array() && is_integer(key)) {
    int64_t i = normalise_index(to_int(key), static_cast<int64_t>(target.data.size()));
    if (i < 0 || i >= static_cast<int64_t>(target.data.size())) return Value();
    return target.data[i];
  }
  if (target.data.is_string() && is_integer(key)) {
    auto cps = code_points(target.str());
    int64_t i = normalise_index(to_int(key), static_cast<int64_t>(cps.size()));
    if (i < 0 || i >= static_cast<int64_t>(cps.size())) return Value();
    return Json(from_code_points(cps, i, i + 1, 1));
  }
  if (key.is_string()) return get_attribute(target, key.str());
  return Value();
}

struct Literal : Expr {
  Json value;
  explicit Literal(Json v) : value(std::move(v)) {}
  Value eval(Context&) const override { return value; }
};

struct Name : Expr {
  std::string name;
  explicit Name(std::string n) : name(std::move(n)) {}
  Value eval(Context& ctx) const override { return ctx.lookup(name); }
};

struct ListExpr : Expr {
  std::vector<ExprPtr> items;
  Value eval(Context& ctx) const override {
    Json out = Json::array();
    for (const auto& item : items) {
      Value v = item->eval(ctx);
      out.push_back(v.undefined ? Json() : v.data);
    }
    return out;
  }
};

struct DictExpr : Expr {
  std::vector<std::pair<ExprPtr, ExprPtr>> items;
  Value eval(Context& ctx) const override {
    Json out = Json::object();
    for (const auto& [k, v] : items) {
      Value key = k->eval(ctx), value = v->eval(ctx);
      out[to_text(key)] = value.undefined ? Json() : value.data;
    }
    return out;
  }
};

struct Attribute : Expr {
  ExprPtr target;
  std::string name;
  Value eval(Context& ctx) const override { return get_attribute(target->eval(ctx), name); }
};

struct Item : Expr {
  ExprPtr target, key;
  Value eval(Context& ctx) const override { return get_item(target->eval(ctx), key->eval(ctx)); }
};

struct Slice : Expr {
  ExprPtr target, start, stop, step;
  Value eval(Context& ctx) const override {
    auto opt = [&](const ExprPtr& e) -> std::optional<int64_t> {
      if (!e) return std::nullopt;
      Value v = e->eval(ctx);
      if (v.undefined || v.data.is_null()) return std::nullopt;
      return to_int(v);
    };
    return slice(target->eval(ctx), opt(start), opt(stop), opt(step));
  }
};

struct CallArgs {
  std::vector<ExprPtr> args;
  std::vector<std::pair<std::string, ExprPtr>> kwargs;
  void eval(Context& ctx, Args& a, Kwargs& k) const {
    for (const auto& e : args) a.push_back(e->eval(ctx));
    for (const auto& [n, e] : kwargs) k.emplace_back(n, e->eval(ctx));
  }
};

struct Call : Expr {
  ExprPtr callee;
  CallArgs call;
  Value eval(Context& ctx) const override {
    Value f = callee->eval(ctx);
    Args a;
    Kwargs k;
    call.eval(ctx, a, k);
    return call_value(f, a, k);
  }
};

Value apply_filter(const std::string& name, Value target, Args& args, Kwargs& kwargs, Context& ctx);
bool apply_test(const std::string& name, const Value& target, Args& args, Context& ctx);

struct Filter : Expr {
  ExprPtr target;
  std::string name;
  CallArgs call;
  Value eval(Context& ctx) const override {
    Args a;
    Kwargs k;
    call.eval(ctx, a, k);
    return apply_filter(name, target->eval(ctx), a, k, ctx);
  }
};

struct Test : Expr {
  ExprPtr target;
  std::string name;
  CallArgs call;
  bool negated = false;
  Value eval(Context& ctx) const override {
    Args a;
    Kwargs k;
    call.eval(ctx, a, k);
    return Json(apply_test(name, target->eval(ctx), a, ctx) != negated);
  }
};

struct Unary : Expr {
  std::string op;
  ExprPtr operand;
  Value eval(Context& ctx) const override {
    Value v = operand->eval(ctx);
    if (op == "not") return Json(!truthy(v));
    if (op == "-") {
      if (is_integer(v)) return Json(-to_int(v));
      return Json(-to_double(v));
    }
    return v;
  }
};

bool contains(const Value& container, const Value& item) {
  if (container.undefined) return false;
  if (container.data.is_string()) return item.is_string() && container.str().find(item.str()) != std::string::npos;
  if (container.data.is_array()) {
    for (const auto& e : container.data) {
      if (values_equal(Value(e), item)) return true;
    }
    return false;
  }
  if (container.data.is_object()) return item.is_string() && container.data.contains(item.str());
  return false;
}

Value arithmetic(const std::string& op, const Value& a, const Value& b) {
  if (op == "~") {
    std::string left = to_text(a), right = to_text(b);
    check_text(left.size() + right.size());
    return Json(left + right);
  }
  if (op == "+") {
    if (a.is_string() && b.is_string()) {
      check_text(a.str().size() + b.str().size());
      return Json(a.str() + b.str());
    }
    if (!a.undefined && !b.undefined && a.data.is_array() && b.data.is_array()) {
      check_list(a.data.size() + b.data.size());
      Json out = a.data;
      for (const auto& e : b.data) out.push_back(e);
      return out;
    }
  }
  if (op == "*" && a.is_string() && is_integer(b)) {
    int64_t times = std::max<int64_t>(0, to_int(b));
    if (!a.str().empty() && times > 0) check_text(times > static_cast<int64_t>(active_limits.max_text) ? SIZE_MAX : a.str().size() * static_cast<size_t>(times));
    std::string out;
    for (int64_t i = 0; i < times; ++i) out += a.str();
    return Json(out);
  }
  if (!is_number(a) && !(!a.undefined && a.data.is_boolean())) fail("unsupported operand for " + op + ": " + to_text(a));
  if (!is_number(b) && !(!b.undefined && b.data.is_boolean())) fail("unsupported operand for " + op + ": " + to_text(b));
  bool ints = (is_integer(a) || a.data.is_boolean()) && (is_integer(b) || b.data.is_boolean());
  if (ints && op != "/") {
    int64_t x = to_int(a), y = to_int(b);
    if (op == "+") return Json(x + y);
    if (op == "-") return Json(x - y);
    if (op == "*") return Json(x * y);
    if (op == "**") return Json(static_cast<int64_t>(std::pow(x, y)));
    if (y == 0) fail("division by zero");
    if (op == "//") return Json(static_cast<int64_t>(std::floor(static_cast<double>(x) / y)));
    if (op == "%") return Json(((x % y) + y) % y);
  }
  double x = to_double(a), y = to_double(b);
  if (op == "+") return Json(x + y);
  if (op == "-") return Json(x - y);
  if (op == "*") return Json(x * y);
  if (op == "**") return Json(std::pow(x, y));
  if (y == 0) fail("division by zero");
  if (op == "/") return Json(x / y);
  if (op == "//") return Json(std::floor(x / y));
  if (op == "%") return Json(std::fmod(std::fmod(x, y) + y, y));
  fail("unknown operator " + op);
}

struct Binary : Expr {
  std::string op;
  ExprPtr left, right;
  Value eval(Context& ctx) const override {
    if (op == "and") {
      Value l = left->eval(ctx);
      return truthy(l) ? right->eval(ctx) : l;
    }
    if (op == "or") {
      Value l = left->eval(ctx);
      return truthy(l) ? l : right->eval(ctx);
    }
    Value l = left->eval(ctx), r = right->eval(ctx);
    if (op == "==") return Json(values_equal(l, r));
    if (op == "!=") return Json(!values_equal(l, r));
    if (op == "in") return Json(contains(r, l));
    if (op == "not in") return Json(!contains(r, l));
    if (op == "<" || op == ">" || op == "<=" || op == ">=") {
      int order;
      if (l.is_string() && r.is_string()) {
        order = l.str().compare(r.str());
      } else {
        double x = to_double(l), y = to_double(r);
        order = x < y ? -1 : x > y ? 1 : 0;
      }
      if (op == "<") return Json(order < 0);
      if (op == ">") return Json(order > 0);
      if (op == "<=") return Json(order <= 0);
      return Json(order >= 0);
    }
    return arithmetic(op, l, r);
  }
};

struct Conditional : Expr {
  ExprPtr condition, then, otherwise;
  Value eval(Context& ctx) const override {
    if (truthy(condition->eval(ctx))) return then->eval(ctx);
    return otherwise ? otherwise->eval(ctx) : Value();
  }
};

// ---- statements ----------------------------------------------------------------------------

struct LoopBreak {};
struct LoopContinue {};

}  // namespace

struct Template::Node {
  virtual ~Node() = default;
  virtual void render(Context& ctx) const = 0;
};

namespace {

using NodePtr = std::unique_ptr<Template::Node>;
using Body = std::vector<NodePtr>;

void render_body(const Body& body, Context& ctx) {
  for (const auto& node : body) {
    ctx.tick();
    node->render(ctx);
  }
}

struct TextNode : Template::Node {
  std::string text;
  void render(Context& ctx) const override {
    ctx.out += text;
    check_text(ctx.out.size());
  }
};

struct OutputNode : Template::Node {
  ExprPtr expr;
  void render(Context& ctx) const override {
    ctx.out += to_text(expr->eval(ctx));
    check_text(ctx.out.size());
  }
};

struct BodyNode : Template::Node {
  Body body;
  void render(Context& ctx) const override { render_body(body, ctx); }
};

struct IfNode : Template::Node {
  std::vector<std::pair<ExprPtr, Body>> branches;
  Body otherwise;
  void render(Context& ctx) const override {
    for (const auto& [condition, body] : branches) {
      if (truthy(condition->eval(ctx))) {
        render_body(body, ctx);
        return;
      }
    }
    render_body(otherwise, ctx);
  }
};

struct ForNode : Template::Node {
  std::vector<std::string> names;
  ExprPtr iterable, condition;
  Body body, otherwise;
  void render(Context& ctx) const override {
    Value source = iterable->eval(ctx);
    std::vector<Json> items;
    if (!source.undefined) {
      if (source.data.is_array()) {
        items.assign(source.data.begin(), source.data.end());
      } else if (source.data.is_object()) {
        for (const auto& [k, v] : source.data.items()) items.emplace_back(k);
      } else if (source.data.is_string()) {
        auto cps = code_points(source.str());
        for (size_t i = 0; i < cps.size(); ++i) items.emplace_back(from_code_points(cps, i, i + 1, 1));
      } else if (!source.data.is_null()) {
        fail("cannot loop over this value");
      }
    }
    auto bind = [&](const Json& item) {
      if (names.size() == 1) {
        ctx.set(names[0], item);
      } else {
        for (size_t k = 0; k < names.size(); ++k) ctx.set(names[k], item.is_array() && k < item.size() ? Value(item[k]) : Value());
      }
    };
    if (condition) {
      std::vector<Json> kept;
      ctx.frames.emplace_back();
      for (const auto& item : items) {
        ctx.tick();
        bind(item);
        if (truthy(condition->eval(ctx))) kept.push_back(item);
      }
      ctx.frames.pop_back();
      items = std::move(kept);
    }
    if (items.empty()) {
      render_body(otherwise, ctx);
      return;
    }
    ctx.frames.emplace_back();
    int64_t n = static_cast<int64_t>(items.size());
    for (int64_t i = 0; i < n; ++i) {
      ctx.tick();
      bind(items[i]);
      Json loop = {{"index", i + 1}, {"index0", i}, {"first", i == 0}, {"last", i == n - 1},
                   {"length", n}, {"revindex", n - i}, {"revindex0", n - i - 1}};
      if (i > 0) loop["previtem"] = items[i - 1];
      if (i + 1 < n) loop["nextitem"] = items[i + 1];
      ctx.set("loop", loop);
      try {
        render_body(body, ctx);
      } catch (const LoopBreak&) {
        break;
      } catch (const LoopContinue&) {
      }
    }
    ctx.frames.pop_back();
  }
};

struct SetNode : Template::Node {
  std::vector<std::string> names;  // one name, or several to unpack
  std::string attribute;          // set ns.attribute = …
  ExprPtr value;
  Body block;  // {% set x %}…{% endset %}
  void render(Context& ctx) const override {
    Value v;
    if (value) {
      v = value->eval(ctx);
    } else {
      std::string saved = std::move(ctx.out);
      ctx.out.clear();
      render_body(block, ctx);
      v = Json(std::move(ctx.out));
      ctx.out = std::move(saved);
    }
    if (!v.undefined) check_value_depth(v.data);
    if (!attribute.empty()) {
      Value* target = ctx.find(names[0]);
      if (target == nullptr || target->undefined || !target->data.is_object()) {
        fail("cannot set an attribute of " + names[0]);
      }
      target->data[attribute] = v.undefined ? Json() : v.data;
      return;
    }
    if (names.size() == 1) {
      ctx.set(names[0], v);
      return;
    }
    for (size_t k = 0; k < names.size(); ++k) {
      ctx.set(names[k], !v.undefined && v.data.is_array() && k < v.data.size() ? Value(v.data[k]) : Value());
    }
  }
};

struct MacroNode : Template::Node {
  std::string name;
  std::vector<std::pair<std::string, ExprPtr>> params;
  Body body;
  void render(Context& ctx) const override {
    const MacroNode* self = this;
    Context* context = &ctx;
    ctx.set(name, Value::callable([self, context](Args& args, Kwargs& kwargs) -> Value {
      Context& c = *context;
      if (++c.call_depth > active_limits.max_call_depth) fail("macros call each other too deeply");
      std::map<std::string, Value> frame;
      for (size_t i = 0; i < self->params.size(); ++i) {
        const auto& [param, fallback] = self->params[i];
        Value v = arg(args, kwargs, i, param.c_str());
        if (v.undefined && fallback) v = fallback->eval(c);
        frame[param] = v;
      }
      std::string saved = std::move(c.out);
      c.out.clear();
      c.frames.push_back(std::move(frame));
      render_body(self->body, c);
      c.frames.pop_back();
      std::string result = std::move(c.out);
      c.out = std::move(saved);
      --c.call_depth;
      return Json(result);
    }));
  }
};

struct LoopControlNode : Template::Node {
  bool is_break;
  void render(Context&) const override {
    if (is_break) throw LoopBreak{};
    throw LoopContinue{};
  }
};

// ---- parser ---------------------------------------------------------------------------------

// Counts one level of recursive descent and refuses to go deeper than kMaxNesting.
class Nesting {
 public:
  explicit Nesting(int& depth) : depth_(depth) {
    if (++depth_ > kMaxNesting) fail("the template nests too deeply");
  }
  ~Nesting() { --depth_; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

 private:
  int& depth_;
};

class ExprParser {
 public:
  explicit ExprParser(std::vector<Token> tokens) : t_(std::move(tokens)) {
    if (t_.size() > kMaxExpressionTokens) fail("an expression is too long");
  }

  const Token& peek(size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
  bool at_end() const { return peek().kind == Tok::kEnd; }
  bool is_op(const char* op, size_t ahead = 0) const { return peek(ahead).kind == Tok::kOp && peek(ahead).text == op; }
  bool is_name(const char* name, size_t ahead = 0) const { return peek(ahead).kind == Tok::kName && peek(ahead).text == name; }
  Token next() { return t_[std::min(i_++, t_.size() - 1)]; }
  void expect_op(const char* op) {
    if (!is_op(op)) fail(std::string("expected '") + op + "' but found '" + peek().text + "'");
    ++i_;
  }
  std::string expect_name() {
    if (peek().kind != Tok::kName) fail("expected a name but found '" + peek().text + "'");
    return next().text;
  }
  void expect_end() {
    if (!at_end()) fail("unexpected '" + peek().text + "'");
  }

  ExprPtr expression() {
    Nesting guard(depth_);
    ExprPtr value = or_expr();
    if (is_name("if")) {
      ++i_;
      auto node = std::make_unique<Conditional>();
      node->then = std::move(value);
      node->condition = or_expr();
      if (is_name("else")) {
        ++i_;
        node->otherwise = expression();
      }
      return node;
    }
    return value;
  }

  // A primary with its postfix parts only (for-loop targets and the like).
  ExprPtr or_expr() {
    ExprPtr left = and_expr();
    while (is_name("or")) {
      ++i_;
      left = binary("or", std::move(left), and_expr());
    }
    return left;
  }

 private:
  int depth_ = 0;

  static ExprPtr binary(std::string op, ExprPtr l, ExprPtr r) {
    auto node = std::make_unique<Binary>();
    node->op = std::move(op);
    node->left = std::move(l);
    node->right = std::move(r);
    return node;
  }

  ExprPtr and_expr() {
    ExprPtr left = not_expr();
    while (is_name("and")) {
      ++i_;
      left = binary("and", std::move(left), not_expr());
    }
    return left;
  }

  ExprPtr not_expr() {
    Nesting guard(depth_);
    if (is_name("not")) {
      ++i_;
      auto node = std::make_unique<Unary>();
      node->op = "not";
      node->operand = not_expr();
      return node;
    }
    return compare();
  }

  ExprPtr compare() {
    ExprPtr left = math1();
    for (;;) {
      std::string op;
      if (peek().kind == Tok::kOp && (peek().text == "==" || peek().text == "!=" || peek().text == "<" ||
                                      peek().text == ">" || peek().text == "<=" || peek().text == ">=")) {
        op = next().text;
      } else if (is_name("in")) {
        ++i_;
        op = "in";
      } else if (is_name("not") && is_name("in", 1)) {
        i_ += 2;
        op = "not in";
      } else {
        return left;
      }
      left = binary(op, std::move(left), math1());
    }
  }

  ExprPtr math1() {
    ExprPtr left = concat();
    while (is_op("+") || is_op("-")) {
      std::string op = next().text;
      left = binary(op, std::move(left), concat());
    }
    return left;
  }

  ExprPtr concat() {
    ExprPtr left = math2();
    while (is_op("~")) {
      ++i_;
      left = binary("~", std::move(left), math2());
    }
    return left;
  }

  ExprPtr math2() {
    ExprPtr left = power();
    while (is_op("*") || is_op("/") || is_op("//") || is_op("%")) {
      std::string op = next().text;
      left = binary(op, std::move(left), power());
    }
    return left;
  }

  ExprPtr power() {
    ExprPtr left = unary();
    while (is_op("**")) {
      ++i_;
      left = binary("**", std::move(left), unary());
    }
    return left;
  }

  ExprPtr unary() {
    Nesting guard(depth_);
    if (is_op("-") || is_op("+")) {
      std::string op = next().text;
      auto node = std::make_unique<Unary>();
      node->op = op;
      node->operand = unary();
      return filters(std::move(node));
    }
    return filters(postfix(primary()));
  }

  void call_arguments(CallArgs& call) {
    expect_op("(");
    while (!is_op(")")) {
      if (peek().kind == Tok::kName && is_op("=", 1)) {
        std::string name = next().text;
        ++i_;
        call.kwargs.emplace_back(name, expression());
      } else {
        call.args.push_back(expression());
      }
      if (!is_op(",")) break;
      ++i_;
    }
    expect_op(")");
  }

  ExprPtr filters(ExprPtr value) {
    for (;;) {
      if (is_op("|")) {
        ++i_;
        auto node = std::make_unique<Filter>();
        node->target = std::move(value);
        node->name = expect_name();
        if (is_op("(")) call_arguments(node->call);
        value = postfix(std::move(node));
      } else if (is_name("is")) {
        ++i_;
        auto node = std::make_unique<Test>();
        node->target = std::move(value);
        if (is_name("not")) {
          ++i_;
          node->negated = true;
        }
        node->name = expect_name();
        if (is_op("(")) {
          call_arguments(node->call);
        } else if (peek().kind == Tok::kString || peek().kind == Tok::kInt || peek().kind == Tok::kFloat) {
          node->call.args.push_back(primary());
        }
        value = std::move(node);
      } else {
        return value;
      }
    }
  }

  ExprPtr postfix(ExprPtr value) {
    for (;;) {
      if (is_op(".")) {
        ++i_;
        auto node = std::make_unique<Attribute>();
        node->target = std::move(value);
        Token name = next();
        if (name.kind != Tok::kName && name.kind != Tok::kInt) fail("expected an attribute name");
        node->name = name.text;
        value = std::move(node);
      } else if (is_op("[")) {
        ++i_;
        ExprPtr start, stop, step;
        bool is_slice = false;
        if (!is_op(":")) start = expression();
        if (is_op(":")) {
          is_slice = true;
          ++i_;
          if (!is_op("]") && !is_op(":")) stop = expression();
          if (is_op(":")) {
            ++i_;
            if (!is_op("]")) step = expression();
          }
        }
        expect_op("]");
        if (is_slice) {
          auto node = std::make_unique<Slice>();
          node->target = std::move(value);
          node->start = std::move(start);
          node->stop = std::move(stop);
          node->step = std::move(step);
          value = std::move(node);
        } else {
          auto node = std::make_unique<Item>();
          node->target = std::move(value);
          node->key = std::move(start);
          value = std::move(node);
        }
      } else if (is_op("(")) {
        auto node = std::make_unique<Call>();
        node->callee = std::move(value);
        call_arguments(node->call);
        value = std::move(node);
      } else {
        return value;
      }
    }
  }

  ExprPtr primary() {
    Token token = next();
    switch (token.kind) {
      case Tok::kString: {
        std::string text = token.text;
        while (peek().kind == Tok::kString) text += next().text;  // adjacent literals join
        return std::make_unique<Literal>(Json(text));
      }
      case Tok::kInt:
      case Tok::kFloat: return std::make_unique<Literal>(token.value);
      case Tok::kName: {
        const std::string& n = token.text;
        if (n == "true" || n == "True") return std::make_unique<Literal>(Json(true));
        if (n == "false" || n == "False") return std::make_unique<Literal>(Json(false));
        if (n == "none" || n == "None") return std::make_unique<Literal>(Json());
        return std::make_unique<Name>(n);
      }
      case Tok::kOp:
        if (token.text == "(") {
          ExprPtr inner = expression();
          if (is_op(",")) {  // a tuple
            auto list = std::make_unique<ListExpr>();
            list->items.push_back(std::move(inner));
            while (is_op(",")) {
              ++i_;
              if (is_op(")")) break;
              list->items.push_back(expression());
            }
            expect_op(")");
            return list;
          }
          expect_op(")");
          return inner;
        }
        if (token.text == "[") {
          auto list = std::make_unique<ListExpr>();
          while (!is_op("]")) {
            list->items.push_back(expression());
            if (!is_op(",")) break;
            ++i_;
          }
          expect_op("]");
          return list;
        }
        if (token.text == "{") {
          auto dict = std::make_unique<DictExpr>();
          while (!is_op("}")) {
            ExprPtr key = expression();
            expect_op(":");
            dict->items.emplace_back(std::move(key), expression());
            if (!is_op(",")) break;
            ++i_;
          }
          expect_op("}");
          return dict;
        }
        break;
      default: break;
    }
    fail("unexpected '" + token.text + "' in an expression");
  }

  std::vector<Token> t_;
  size_t i_ = 0;
};

// Template source -> pieces: text, {{ expression }} and {% statement %}.
struct Piece {
  enum Kind { kText, kOutput, kStatement } kind;
  std::string text;
};

std::vector<Piece> split_template(std::string_view src) {
  std::vector<Piece> pieces;
  size_t pos = 0;
  bool strip_next = false;       // a "-" closed the previous tag
  bool trim_next_newline = false;  // trim_blocks after a block tag
  while (pos <= src.size()) {
    size_t open = src.find('{', pos);
    while (open != std::string_view::npos && open + 1 < src.size() && src[open + 1] != '{' && src[open + 1] != '%' &&
           src[open + 1] != '#') {
      open = src.find('{', open + 1);
    }
    if (open + 1 >= src.size()) open = std::string_view::npos;
    std::string text(src.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos));
    if (strip_next) {
      text.erase(0, text.find_first_not_of(kWhitespace) == std::string::npos ? text.size() : text.find_first_not_of(kWhitespace));
    } else if (trim_next_newline) {
      if (text.rfind("\r\n", 0) == 0) text.erase(0, 2);
      else if (!text.empty() && text[0] == '\n') text.erase(0, 1);
    }
    strip_next = trim_next_newline = false;
    if (open == std::string_view::npos) {
      if (!text.empty()) pieces.push_back({Piece::kText, text});
      break;
    }
    char kind = src[open + 1];
    bool minus_left = open + 2 < src.size() && src[open + 2] == '-';
    bool plus_left = open + 2 < src.size() && src[open + 2] == '+';
    if (minus_left) {
      size_t keep = text.find_last_not_of(kWhitespace);
      text.erase(keep == std::string::npos ? 0 : keep + 1);
    } else if (kind != '{' && !plus_left) {
      // lstrip_blocks: spaces and tabs between a line's start and a block tag go.
      size_t k = open;
      while (k > 0 && (src[k - 1] == ' ' || src[k - 1] == '\t')) --k;
      if (k == 0 || src[k - 1] == '\n') text.erase(text.size() - std::min(text.size(), open - k));
    }
    if (!text.empty()) pieces.push_back({Piece::kText, text});
    std::string close = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
    size_t body_start = open + 2 + (minus_left || plus_left ? 1 : 0);
    size_t end = src.find(close, body_start);
    if (end == std::string_view::npos) fail("a tag is not closed");
    bool minus_right = end > body_start && src[end - 1] == '-';
    std::string body(src.substr(body_start, end - body_start - (minus_right ? 1 : 0)));
    if (kind == '{') pieces.push_back({Piece::kOutput, body});
    if (kind == '%') pieces.push_back({Piece::kStatement, body});
    strip_next = minus_right;
    trim_next_newline = kind != '{';
    pos = end + 2;
  }
  return pieces;
}

class TemplateParser {
  int depth_ = 0;

 public:
  explicit TemplateParser(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

  Body parse_all() {
    Body body = parse_until({});
    if (index_ < pieces_.size()) fail("unexpected {% " + current_keyword_ + " %}");
    return body;
  }

 private:
  // Parses nodes until a statement whose keyword is in `stops` (left unconsumed).
  Body parse_until(const std::vector<std::string>& stops) {
    Nesting guard(depth_);
    Body body;
    while (index_ < pieces_.size()) {
      const Piece& piece = pieces_[index_];
      if (piece.kind == Piece::kText) {
        auto node = std::make_unique<TextNode>();
        node->text = piece.text;
        body.push_back(std::move(node));
        ++index_;
        continue;
      }
      if (piece.kind == Piece::kOutput) {
        ExprParser p(lex_expression(piece.text));
        auto node = std::make_unique<OutputNode>();
        node->expr = p.expression();
        p.expect_end();
        body.push_back(std::move(node));
        ++index_;
        continue;
      }
      ExprParser p(lex_expression(piece.text));
      std::string keyword = p.expect_name();
      current_keyword_ = keyword;
      if (std::find(stops.begin(), stops.end(), keyword) != stops.end()) return body;
      ++index_;
      body.push_back(statement(keyword, p));
    }
    if (!stops.empty()) fail("missing {% " + stops.back() + " %}");
    return body;
  }

  // Consumes the stop statement reached by parse_until and returns its parser.
  ExprParser take_stop() {
    ExprParser p(lex_expression(pieces_[index_].text));
    p.expect_name();
    ++index_;
    return p;
  }

  NodePtr statement(const std::string& keyword, ExprParser& p) {
    if (keyword == "if") {
      auto node = std::make_unique<IfNode>();
      ExprPtr condition = p.expression();
      p.expect_end();
      for (;;) {
        Body body = parse_until({"elif", "else", "endif"});
        node->branches.emplace_back(std::move(condition), std::move(body));
        std::string stop = current_keyword_;
        ExprParser q = take_stop();
        if (stop == "elif") {
          condition = q.expression();
          q.expect_end();
          continue;
        }
        if (stop == "else") {
          node->otherwise = parse_until({"endif"});
          take_stop();
        }
        return node;
      }
    }
    if (keyword == "for") {
      auto node = std::make_unique<ForNode>();
      node->names.push_back(p.expect_name());
      while (p.is_op(",")) {
        p.next();
        node->names.push_back(p.expect_name());
      }
      if (!p.is_name("in")) fail("expected 'in' in a for loop");
      p.next();
      node->iterable = p.or_expr();
      if (p.is_name("if")) {
        p.next();
        node->condition = p.or_expr();
      }
      if (p.is_name("recursive")) fail("recursive loops are not supported");
      p.expect_end();
      node->body = parse_until({"else", "endfor"});
      if (current_keyword_ == "else") {
        take_stop();
        node->otherwise = parse_until({"endfor"});
      }
      take_stop();
      return node;
    }
    if (keyword == "set") {
      auto node = std::make_unique<SetNode>();
      node->names.push_back(p.expect_name());
      if (p.is_op(".")) {
        p.next();
        node->attribute = p.expect_name();
      }
      while (p.is_op(",")) {
        p.next();
        node->names.push_back(p.expect_name());
      }
      if (p.is_op("=")) {
        p.next();
        node->value = p.expression();
        p.expect_end();
      } else {
        p.expect_end();
        node->block = parse_until({"endset"});
        take_stop();
      }
      return node;
    }
    if (keyword == "macro") {
      auto node = std::make_unique<MacroNode>();
      node->name = p.expect_name();
      p.expect_op("(");
      while (!p.is_op(")")) {
        std::string param = p.expect_name();
        ExprPtr fallback;
        if (p.is_op("=")) {
          p.next();
          fallback = p.expression();
        }
        node->params.emplace_back(param, std::move(fallback));
        if (!p.is_op(",")) break;
        p.next();
      }
      p.expect_op(")");
      node->body = parse_until({"endmacro"});
      take_stop();
      return node;
    }
    if (keyword == "generation") {
      auto node = std::make_unique<BodyNode>();
      node->body = parse_until({"endgeneration"});
      take_stop();
      return node;
    }
    if (keyword == "break" || keyword == "continue") {
      auto node = std::make_unique<LoopControlNode>();
      node->is_break = keyword == "break";
      return node;
    }
    fail("unsupported statement {% " + keyword + " %}");
  }

  std::vector<Piece> pieces_;
  size_t index_ = 0;
  std::string current_keyword_;
};

// ---- filters, tests, methods, globals ----------------------------------------------------

Json as_list(const Value& v) {
  if (v.undefined) return Json::array();
  if (v.data.is_array()) return v.data;
  if (v.data.is_object()) {
    Json out = Json::array();
    for (const auto& [k, _] : v.data.items()) out.push_back(k);
    return out;
  }
  if (v.data.is_string()) {
    Json out = Json::array();
    auto cps = code_points(v.str());
    for (size_t i = 0; i < cps.size(); ++i) out.push_back(from_code_points(cps, i, i + 1, 1));
    return out;
  }
  fail("this value is not a sequence");
}

Value attribute_path(const Json& item, const std::string& path) {
  Value v{item};
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    v = get_attribute(v, part);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return v;
}

std::string title_case(const std::string& s) {
  std::string out = s;
  bool start = true;
  for (char& c : out) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      c = start ? static_cast<char>(std::toupper(c)) : static_cast<char>(std::tolower(c));
      start = false;
    } else {
      start = true;
    }
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Value apply_filter(const std::string& name, Value target, Args& args, Kwargs& kwargs, Context& ctx) {
  if (name == "default" || name == "d") {
    bool boolean = truthy(arg(args, kwargs, 1, "boolean", Json(false)));
    if (target.undefined || (boolean && !truthy(target))) return arg(args, kwargs, 0, "default_value", Json(""));
    return target;
  }
  if (name == "tojson") {
    Value indent = arg(args, kwargs, 0, "indent");
    std::optional<int> width;
    if (!indent.undefined && !indent.data.is_null()) width = static_cast<int>(to_int(indent));
    return Json(to_json_text(target, width));
  }
  if (name == "length" || name == "count") {
    if (target.undefined) return Json(0);
    if (target.data.is_string()) return Json(static_cast<int64_t>(code_points(target.str()).size()));
    if (target.data.is_array() || target.data.is_object()) return Json(static_cast<int64_t>(target.data.size()));
    fail("this value has no length");
  }
  if (name == "string") return Json(to_text(target));
  if (name == "safe" || name == "e" || name == "escape") return target;
  if (name == "trim") {
    Value chars = arg(args, kwargs, 0, "chars");
    return Json(strip_chars(to_text(target), chars.is_string() ? chars.str() : kWhitespace, true, true));
  }
  if (name == "upper") return Json(upper(to_text(target)));
  if (name == "lower") return Json(lower(to_text(target)));
  if (name == "title") return Json(title_case(to_text(target)));
  if (name == "capitalize") {
    std::string s = lower(to_text(target));
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return Json(s);
  }
  if (name == "replace") {
    std::string s = to_text(target), from = to_text(arg(args, kwargs, 0, "old")), to = to_text(arg(args, kwargs, 1, "new"));
    if (from.empty()) return Json(s);
    std::string out;
    size_t start = 0, at;
    while ((at = s.find(from, start)) != std::string::npos) {
      out += s.substr(start, at - start) + to;
      check_text(out.size());
      start = at + from.size();
    }
    return Json(out + s.substr(start));
  }
  if (name == "int") return Json(to_int(target));
  if (name == "float") return Json(to_double(target));
  if (name == "abs") return is_integer(target) ? Json(std::llabs(to_int(target))) : Json(std::fabs(to_double(target)));
  if (name == "round") {
    double digits = to_double(arg(args, kwargs, 0, "precision", Json(0)));
    double scale = std::pow(10.0, digits);
    return Json(std::nearbyint(to_double(target) * scale) / scale);
  }
  if (name == "list") return as_list(target);
  if (name == "first") {
    Json list = as_list(target);
    return list.empty() ? Value() : Value(list.front());
  }
  if (name == "last") {
    Json list = as_list(target);
    return list.empty() ? Value() : Value(list.back());
  }
  if (name == "reverse") {
    if (target.is_string()) {
      auto cps = code_points(target.str());
      std::reverse(cps.begin(), cps.end());
      return Json(from_code_points(cps, 0, cps.size(), 1));
    }
    Json list = as_list(target);
    std::reverse(list.begin(), list.end());
    return list;
  }
  if (name == "join") {
    std::string separator = to_text(arg(args, kwargs, 0, "d", Json("")));
    Value attribute = arg(args, kwargs, 1, "attribute");
    std::string out;
    bool first = true;
    for (const auto& item : as_list(target)) {
      out += (first ? "" : separator) + to_text(attribute.is_string() ? attribute_path(item, attribute.str()) : Value(item));
      check_text(out.size());
      first = false;
    }
    return Json(out);
  }
  if (name == "items") {
    Json out = Json::array();
    if (!target.undefined && target.data.is_object()) {
      for (const auto& [k, v] : target.data.items()) out.push_back(Json::array({k, v}));
    }
    return out;
  }
  if (name == "unique") {
    Json out = Json::array();
    for (const auto& item : as_list(target)) {
      if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
    }
    return out;
  }
  if (name == "map") {
    Value attribute = arg(args, kwargs, 99, "attribute");
    Json out = Json::array();
    for (const auto& item : as_list(target)) {
      if (attribute.is_string()) {
        Value v = attribute_path(item, attribute.str());
        out.push_back(v.undefined ? Json() : v.data);
      } else if (!args.empty()) {
        Args none;
        Kwargs no_kwargs;
        Value v = apply_filter(to_text(args[0]), Value(item), none, no_kwargs, ctx);
        out.push_back(v.undefined ? Json() : v.data);
      }
    }
    return out;
  }
  if (name == "selectattr" || name == "rejectattr" || name == "select" || name == "reject") {
    bool by_attribute = name == "selectattr" || name == "rejectattr";
    bool keep_matches = name == "selectattr" || name == "select";
    size_t test_index = by_attribute ? 1 : 0;
    Json out = Json::array();
    for (const auto& item : as_list(target)) {
      Value subject = by_attribute ? attribute_path(item, to_text(args.at(0))) : Value(item);
      bool matches;
      if (args.size() > test_index) {
        Args test_args(args.begin() + static_cast<long>(test_index) + 1, args.end());
        matches = apply_test(to_text(args[test_index]), subject, test_args, ctx);
      } else {
        matches = truthy(subject);
      }
      if (matches == keep_matches) out.push_back(item);
    }
    return out;
  }
  if (name == "dictsort") {
    Json out = Json::array();
    if (!target.undefined && target.data.is_object()) {
      std::vector<std::string> keys;
      for (const auto& [k, _] : target.data.items()) keys.push_back(k);
      std::sort(keys.begin(), keys.end());
      for (const auto& k : keys) out.push_back(Json::array({k, target.data[k]}));
    }
    return out;
  }
  if (name == "indent") {
    int64_t width = to_int(arg(args, kwargs, 0, "width", Json(4)));
    bool first = truthy(arg(args, kwargs, 1, "first", Json(false)));
    std::string pad(static_cast<size_t>(std::max<int64_t>(0, width)), ' ');
    std::string s = to_text(target), out;
    for (size_t i = 0; i < s.size(); ++i) {
      out += s[i];
      if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] != '\n') out += pad;
    }
    return Json(first ? pad + out : out);
  }
  fail("unknown filter '" + name + "'");
}

bool apply_test(const std::string& name, const Value& v, Args& args, Context&) {
  if (name == "defined") return !v.undefined;
  if (name == "undefined") return v.undefined;
  if (name == "none") return !v.undefined && v.data.is_null();
  if (name == "string") return v.is_string();
  if (name == "number") return is_number(v);
  if (name == "integer") return is_integer(v);
  if (name == "float") return !v.undefined && v.data.is_number_float();
  if (name == "boolean") return !v.undefined && v.data.is_boolean();
  if (name == "true") return !v.undefined && v.data.is_boolean() && v.data.get<bool>();
  if (name == "false") return !v.undefined && v.data.is_boolean() && !v.data.get<bool>();
  if (name == "mapping") return !v.undefined && v.data.is_object();
  if (name == "sequence") return !v.undefined && (v.data.is_array() || v.data.is_string());
  if (name == "iterable") return !v.undefined && (v.data.is_array() || v.data.is_string() || v.data.is_object());
  if (name == "callable") return static_cast<bool>(v.function);
  if (name == "odd") return to_int(v) % 2 != 0;
  if (name == "even") return to_int(v) % 2 == 0;
  if (name == "divisibleby") return !args.empty() && to_int(args[0]) != 0 && to_int(v) % to_int(args[0]) == 0;
  if (name == "equalto" || name == "eq" || name == "==" || name == "sameas") return !args.empty() && values_equal(v, args[0]);
  if (name == "ne" || name == "!=") return !args.empty() && !values_equal(v, args[0]);
  if (name == "in") return !args.empty() && contains(args[0], v);
  if (name == "lower") return v.is_string() && lower(v.str()) == v.str();
  if (name == "upper") return v.is_string() && upper(v.str()) == v.str();
  fail("unknown test '" + name + "'");
}

Value string_method(const std::string& s, const std::string& name) {
  auto method = [](auto body) { return Value::callable(body); };
  if (name == "strip" || name == "lstrip" || name == "rstrip") {
    bool left = name != "rstrip", right = name != "lstrip";
    return method([s, left, right](Args& a, Kwargs& k) {
      Value chars = arg(a, k, 0, "chars");
      return Value(Json(strip_chars(s, chars.is_string() ? chars.str() : kWhitespace, left, right)));
    });
  }
  if (name == "split" || name == "rsplit") {
    return method([s](Args& a, Kwargs& k) {
      Value sep = arg(a, k, 0, "sep");
      int64_t limit = to_int(arg(a, k, 1, "maxsplit", Json(-1)));
      Json out = Json::array();
      if (!sep.is_string()) {
        size_t pos = 0;
        while (true) {
          pos = s.find_first_not_of(kWhitespace, pos);
          if (pos == std::string::npos) break;
          size_t end = s.find_first_of(kWhitespace, pos);
          if (limit >= 0 && static_cast<int64_t>(out.size()) == limit) end = std::string::npos;
          out.push_back(s.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
          if (end == std::string::npos) break;
          pos = end;
        }
        return Value(out);
      }
      const std::string& d = sep.str();
      if (d.empty()) fail("empty separator");
      size_t start = 0, at;
      while ((limit < 0 || static_cast<int64_t>(out.size()) < limit) && (at = s.find(d, start)) != std::string::npos) {
        out.push_back(s.substr(start, at - start));
        start = at + d.size();
      }
      out.push_back(s.substr(start));
      return Value(out);
    });
  }
  if (name == "startswith" || name == "endswith") {
    bool starts = name == "startswith";
    return method([s, starts](Args& a, Kwargs&) {
      if (a.empty()) fail("startswith/endswith need an argument");
      Json options = a[0].is_string() ? Json::array({a[0].str()}) : as_list(a[0]);
      for (const auto& o : options) {
        if (!o.is_string()) continue;
        const std::string& p = o.get_ref<const std::string&>();
        if (starts ? s.rfind(p, 0) == 0 : (s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0)) {
          return Value(Json(true));
        }
      }
      return Value(Json(false));
    });
  }
  if (name == "upper") return method([s](Args&, Kwargs&) { return Value(Json(upper(s))); });
  if (name == "lower") return method([s](Args&, Kwargs&) { return Value(Json(lower(s))); });
  if (name == "title") return method([s](Args&, Kwargs&) { return Value(Json(title_case(s))); });
  if (name == "capitalize") {
    return method([s](Args&, Kwargs&) {
      std::string out = lower(s);
      if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
      return Value(Json(out));
    });
  }
  if (name == "replace") {
    return method([s](Args& a, Kwargs& k) {
      Args args = a;
      Context unused;
      return apply_filter("replace", Value(Json(s)), args, k, unused);
    });
  }
  if (name == "find") {
    return method([s](Args& a, Kwargs&) {
      size_t at = a.empty() ? std::string::npos : s.find(to_text(a[0]));
      return Value(Json(at == std::string::npos ? int64_t{-1} : static_cast<int64_t>(at)));
    });
  }
  if (name == "join") {
    return method([s](Args& a, Kwargs&) {
      std::string out;
      bool first = true;
      for (const auto& item : as_list(a.empty() ? Value() : a[0])) {
        out += (first ? "" : s) + to_text(Value(item));
        first = false;
      }
      return Value(Json(out));
    });
  }
  return Value();
}

Value dict_method(const Json& object, const std::string& name) {
  if (name == "items") {
    return Value::callable([object](Args&, Kwargs&) {
      Json out = Json::array();
      for (const auto& [k, v] : object.items()) out.push_back(Json::array({k, v}));
      return Value(out);
    });
  }
  if (name == "keys") {
    return Value::callable([object](Args&, Kwargs&) {
      Json out = Json::array();
      for (const auto& [k, _] : object.items()) out.push_back(k);
      return Value(out);
    });
  }
  if (name == "values") {
    return Value::callable([object](Args&, Kwargs&) {
      Json out = Json::array();
      for (const auto& [_, v] : object.items()) out.push_back(v);
      return Value(out);
    });
  }
  if (name == "get") {
    return Value::callable([object](Args& a, Kwargs&) {
      if (!a.empty() && a[0].is_string() && object.contains(a[0].str())) return Value(object[a[0].str()]);
      return a.size() > 1 ? a[1] : Value(Json());
    });
  }
  return Value();
}

void add_globals(std::map<std::string, Value>& globals) {
  globals["raise_exception"] = Value::callable([](Args& a, Kwargs&) -> Value {
    fail(a.empty() ? std::string("the template raised an exception") : to_text(a[0]));
  });
  globals["namespace"] = Value::callable([](Args&, Kwargs& k) {
    Json out = Json::object();
    for (auto& [name, v] : k) out[name] = v.undefined ? Json() : v.data;
    return Value(out);
  });
  globals["range"] = Value::callable([](Args& a, Kwargs&) {
    int64_t start = 0, stop = 0, step = 1;
    if (a.size() == 1) stop = to_int(a[0]);
    if (a.size() >= 2) {
      start = to_int(a[0]);
      stop = to_int(a[1]);
    }
    if (a.size() >= 3) step = to_int(a[2]);
    if (step == 0) fail("range step cannot be zero");
    Json out = Json::array();
    for (int64_t i = start; step > 0 ? i < stop : i > stop; i += step) {
      out.push_back(i);
      if (out.size() > 100000) fail("range is too long");
    }
    return Value(out);
  });
  globals["strftime_now"] = Value::callable([](Args& a, Kwargs&) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[256];
    std::string format = a.empty() ? "%Y-%m-%d" : to_text(a[0]);
    size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    return Value(Json(std::string(buffer, n)));
  });
}

}  // namespace

Template::Template() = default;
Template::~Template() = default;

core::Result<std::unique_ptr<Template>> Template::parse(std::string_view source) {
  try {
    auto body = std::make_unique<BodyNode>();
    body->body = TemplateParser(split_template(source)).parse_all();
    std::unique_ptr<Template> t(new Template());
    t->root_ = std::move(body);
    return t;
  } catch (const Error& error) {
    return core::fail(core::ErrorKind::kInvalidArgument, "the chat template does not parse: " + error.message);
  } catch (const std::exception& error) {
    return core::fail(core::ErrorKind::kInvalidArgument, std::string("the chat template does not parse: ") + error.what());
  }
}

core::Result<std::string> Template::render(const Json& variables, const RenderLimits& limits) const {
  active_limits = limits;
  Context ctx;
  ctx.frames.emplace_back();
  add_globals(ctx.frames.back());
  ctx.frames.emplace_back();
  if (variables.is_object()) {
    for (const auto& [k, v] : variables.items()) ctx.frames.back()[k] = Value(v);
  }
  try {
    root_->render(ctx);
  } catch (const Error& error) {
    return core::fail(core::ErrorKind::kInvalidArgument, error.message);
  } catch (const LoopBreak&) {
    return core::fail(core::ErrorKind::kInvalidArgument, "break outside a loop");
  } catch (const LoopContinue&) {
    return core::fail(core::ErrorKind::kInvalidArgument, "continue outside a loop");
  } catch (const std::exception& error) {
    return core::fail(core::ErrorKind::kInvalidArgument, std::string("the chat template failed: ") + error.what());
  }
  return std::move(ctx.out);
}

}  // namespace velto::engine_server::jinja
