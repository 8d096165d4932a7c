#include "engine/template/jinja_value.h"

#include <algorithm>
#include <cmath>

#include "engine/tokenizer/utf8_codec.h"

namespace velto::engine_server::jinja::detail {
namespace {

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

}  // namespace

void fail(std::string message) { throw Error{std::move(message)}; }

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

constinit thread_local RenderLimits active_limits;

void check_text(size_t size) {
  if (size > active_limits.max_text) fail("the template builds a text longer than its budget");
}
void check_list(size_t size) {
  if (size > active_limits.max_list) fail("the template builds a list longer than its budget");
}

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

std::string to_text(const Value& v) {
  if (v.undefined) return "";
  if (v.data.is_string()) return v.str();
  return python_repr(v.data);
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

Value call_value(const Value& callee, Args& args, Kwargs& kwargs) {
  if (!callee.function) fail("this value cannot be called");
  return (*callee.function)(args, kwargs);
}

Value arg(Args& args, Kwargs& kwargs, size_t index, const char* name, Value fallback) {
  for (auto& [k, v] : kwargs) {
    if (k == name) return v;
  }
  return index < args.size() ? args[index] : fallback;
}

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

}  // namespace velto::engine_server::jinja::detail
