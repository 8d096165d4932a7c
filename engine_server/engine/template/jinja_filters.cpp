/*
 * Finds built-in filters, tests, methods and globals by comparing names one after another and
 * running the matching branch. apply_filter and apply_test do their work at once and fail on an
 * unknown name, while string_method and dict_method return a callable to be run later, or an
 * undefined Value. Inputs that are walked item by item mostly pass through as_list first. The map
 * filter and the select family can call back into apply_filter and apply_test for each item.
 * Nothing here keeps state between calls.
 */
#include "engine/template/jinja_filters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include "engine/template/jinja_evaluator.h"

namespace velto::engine_server::jinja::detail {
namespace {

// Turns a value into a JSON array so that filters can loop over one shape. Undefined gives an
// empty array, an object gives its keys, and a string gives one entry per code point, so "añb" has
// three entries although it takes four UTF-8 bytes. A defined number, boolean or null fails.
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

// Follows a dotted path one part at a time, feeding each result into the next get_attribute call.
// For "message.role" the dot is at 7, so the second part starts at 8.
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

// Any non-letter, digits and punctuation included, makes the next letter start a new word:
// "foo-BAR" becomes "Foo-Bar".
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
  // The cast matters because std::tolower is undefined for negative values, which bytes above 127
  // become where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Value apply_filter(const std::string& name, Value target, Args& args, Kwargs& kwargs, Context& ctx) {
  if (name == "default" || name == "d") {
    // The flag widens the check from undefined to falsy: an empty string survives default('x') but
    // becomes 'x' under default('x', true).
    bool boolean = truthy(arg(args, kwargs, 1, "boolean", Json(false)));
    if (target.undefined || (boolean && !truthy(target))) return arg(args, kwargs, 0, "default_value", Json(""));
    return target;
  }
  if (name == "tojson") {
    Value indent = arg(args, kwargs, 0, "indent");
    std::optional<int> width;
    // An absent or null indent leaves width empty, which keeps "no indent" distinct from an indent
    // of 0.
    if (!indent.undefined && !indent.data.is_null()) width = static_cast<int>(to_int(indent));
    return Json(to_json_text(target, width));
  }
  if (name == "length" || name == "count") {
    if (target.undefined) return Json(0);
    // Strings are measured in code points, not bytes, to agree with the way as_list splits them.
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
    // An empty search text would match again and again without moving start, so the loop below
    // would not end.
    if (from.empty()) return Json(s);
    std::string out;
    size_t start = 0, at;
    // The search resumes after each match, so inserted text is not searched again. Replacing "aa"
    // with "b" in "aaa" matches at 0, resumes at 2 and appends the remaining "a", giving "ba".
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
    // With precision 2, 3.14159 becomes 314.159, then 314, then 3.14. std::nearbyint follows the
    // current rounding mode, which by default sends halves to the even neighbour, so 2.5 gives 2.
    // The result is a double even for precision 0.
    return Json(std::nearbyint(to_double(target) * scale) / scale);
  }
  if (name == "list") return as_list(target);
  if (name == "first") {
    Json list = as_list(target);
    // An empty list gives an undefined Value, not null, so a following default filter can replace
    // it.
    return list.empty() ? Value() : Value(list.front());
  }
  if (name == "last") {
    Json list = as_list(target);
    return list.empty() ? Value() : Value(list.back());
  }
  if (name == "reverse") {
    // Without this branch as_list would turn the string into an array. Reversing code points
    // instead of bytes keeps multi-byte characters intact.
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
      // A linear search needs only equality, so nested arrays and objects work too, and the first
      // occurrence keeps its place: [2, 1, 2] becomes [2, 1].
      if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
    }
    return out;
  }
  if (name == "map") {
    // Position 0 holds a filter name, as in map('upper'), so the attribute is asked for far past a
    // normal argument list and is in effect keyword-only.
    Value attribute = arg(args, kwargs, 99, "attribute");
    Json out = Json::array();
    for (const auto& item : as_list(target)) {
      if (attribute.is_string()) {
        Value v = attribute_path(item, attribute.str());
        // Undefined is stored as null so that the output keeps one entry per item, in step with
        // the input.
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
    // Position of the test name. For selectattr('role', 'equalto', 'user') it is 1, because the
    // attribute path comes first, and test_args then starts at index 2 with 'user'. For select and
    // reject the test name itself comes first.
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
      // The reject pair keeps an item when the test is false. What is kept is the whole item, not
      // the attribute that was tested.
      if (matches == keep_matches) out.push_back(item);
    }
    return out;
  }
  if (name == "dictsort") {
    Json out = Json::array();
    if (!target.undefined && target.data.is_object()) {
      std::vector<std::string> keys;
      for (const auto& [k, _] : target.data.items()) keys.push_back(k);
      // Sorting explicitly makes the order independent of how Json iterates its members.
      std::sort(keys.begin(), keys.end());
      for (const auto& k : keys) out.push_back(Json::array({k, target.data[k]}));
    }
    return out;
  }
  if (name == "indent") {
    int64_t width = to_int(arg(args, kwargs, 0, "width", Json(4)));
    bool first = truthy(arg(args, kwargs, 1, "first", Json(false)));
    // A negative width is raised to 0 first, because the cast to size_t would turn it into a huge
    // length.
    std::string pad(static_cast<size_t>(std::max<int64_t>(0, width)), ' ');
    std::string s = to_text(target), out;
    for (size_t i = 0; i < s.size(); ++i) {
      out += s[i];
      // Blank lines and a final newline get no padding. With width 2, "a\n\nb" becomes "a\n\n  b".
      if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] != '\n') out += pad;
    }
    return Json(first ? pad + out : out);
  }
  fail("unknown filter '" + name + "'");
}

// Tests that read data directly first rule out an undefined value, so undefined is not none. Tests
// that need an argument are false without one, which means eq and ne can both be false.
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
  // Comparing with 0 rather than 1 also covers negative odd numbers, because -3 % 2 is -1 in C++.
  if (name == "odd") return to_int(v) % 2 != 0;
  if (name == "even") return to_int(v) % 2 == 0;
  // The zero check has to come before the modulo, since a zero divisor is undefined behaviour; it
  // gives false.
  if (name == "divisibleby") return !args.empty() && to_int(args[0]) != 0 && to_int(v) % to_int(args[0]) == 0;
  if (name == "equalto" || name == "eq" || name == "==" || name == "sameas") return !args.empty() && values_equal(v, args[0]);
  if (name == "ne" || name == "!=") return !args.empty() && !values_equal(v, args[0]);
  // The operands are swapped: the argument is the container and the tested value is what is looked
  // for in it.
  if (name == "in") return !args.empty() && contains(args[0], v);
  if (name == "lower") return v.is_string() && lower(v.str()) == v.str();
  if (name == "upper") return v.is_string() && upper(v.str()) == v.str();
  fail("unknown test '" + name + "'");
}

// The callables capture s by value because they run after this function has returned, when the
// caller's string may be gone.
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
      // Without a string separator a run of whitespace counts as one break, so no empty entries
      // appear: "a  b" gives two parts. With a separator they do: "a,,b" split on "," gives three.
      if (!sep.is_string()) {
        size_t pos = 0;
        while (true) {
          pos = s.find_first_not_of(kWhitespace, pos);
          if (pos == std::string::npos) break;
          size_t end = s.find_first_of(kWhitespace, pos);
          // Once limit parts are stored, the next one takes the rest of the string. With maxsplit
          // 1, "a b c" gives "a" and "b c".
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
      // The remainder is pushed even when it is empty, so n cuts give n + 1 parts.
      out.push_back(s.substr(start));
      return Value(out);
    });
  }
  if (name == "startswith" || name == "endswith") {
    bool starts = name == "startswith";
    return method([s, starts](Args& a, Kwargs&) {
      if (a.empty()) fail("startswith/endswith need an argument");
      // A single string is wrapped in a list, since as_list would cut it into characters and
      // "system" would then start with "sx" because of the "s". With a list argument one matching
      // string is enough.
      Json options = a[0].is_string() ? Json::array({a[0].str()}) : as_list(a[0]);
      for (const auto& o : options) {
        if (!o.is_string()) continue;
        const std::string& p = o.get_ref<const std::string&>();
        // rfind from position 0 can match only at the start. For a suffix the size check comes
        // first, because the subtraction would wrap around when p is longer than s.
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
      // Using the filter keeps both spellings of replace identical. An empty Context is enough
      // because that branch does not read it.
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
      // Here the string is the separator and the argument is the list, the reverse of the join
      // filter. A missing argument counts as undefined and so joins to an empty string.
      for (const auto& item : as_list(a.empty() ? Value() : a[0])) {
        out += (first ? "" : s) + to_text(Value(item));
        first = false;
      }
      return Value(Json(out));
    });
  }
  return Value();
}

// Each callable owns a copy of the object, so it shows the object as it was when the method was
// looked up.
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
      // A missing or non-string key gives the second argument, or else null. That null is a
      // defined value, so the result is none rather than undefined.
      return a.size() > 1 ? a[1] : Value(Json());
    });
  }
  return Value();
}

void add_globals(std::map<std::string, Value>& globals) {
  // The body only calls fail, so without the explicit return type the lambda would be deduced to
  // return void.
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
    // The comparison flips with the sign of step, so range(5, 0, -2) gives 5, 3, 1. A zero step
    // would never reach stop, hence the check above.
    for (int64_t i = start; step > 0 ? i < stop : i > stop; i += step) {
      out.push_back(i);
      // Tested after each push, so 100000 entries pass and one more fails.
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
    // strftime returns 0 when the text does not fit the buffer, so an overlong result becomes an
    // empty string.
    size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    return Value(Json(std::string(buffer, n)));
  });
}

}  // namespace velto::engine_server::jinja::detail
