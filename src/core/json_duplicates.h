// Reading JSON that comes from outside the program: nesting bounded, and a
// member name given twice in one object noted.
//
// Every parser of outside JSON refuses text that nests arrays and objects
// deeper than kMaxJsonDepth, before a tree deeper than that exists: copying,
// comparing and writing a tree are recursive, so a deep enough one would
// overflow the stack. parse_json_bounded is the drop-in for
// `json::parse(text, nullptr, false)`, parse_json_bounded_or_reason for the
// throwing `json::parse(text)` of a reader that names the fault;
// json_nesting_within is the scan alone, for readers that parse by other
// means. Outside these files nothing in src/ calls a json type's parse
// (tests/core/json_parse_sites_test.cpp holds the list of the few that read
// the program's own text).
//
// nlohmann/json keeps the last of two equal names without a word, so a call
// whose arguments name a member twice would run with one of the values
// silently dropped. The hosts parse a call's text through
// parse_json_noting_duplicates and refuse the call with
// duplicate_argument_error when the repeated name lies inside its arguments.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::core {

// Arrays and objects nested this deep are read; one level more is refused.
inline constexpr std::size_t kMaxJsonDepth = 512;

// "The JSON nests arrays and objects deeper than 512 levels."
std::string json_too_deep_message();
// The same as a reason inside a longer text: "the JSON nests arrays and
// objects deeper than 512 levels".
std::string json_too_deep_reason();

// Whether `text` nests arrays and objects at most `max_depth` levels deep,
// judged by one scan of the brackets outside strings (exact for JSON text;
// text that is not JSON may be judged either way and fails its parse).
bool json_nesting_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The parsed value, or a discarded one when `text` is not JSON or nests
// deeper than `max_depth`.
template <typename Json = nlohmann::json>
Json parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
  if (!json_nesting_within(text, max_depth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// The parsed value, or why there is none: json_too_deep_reason(), or the
// parser's description of the first fault (its exception text, e.g.
// "[json.exception.parse_error.101] parse error at line 1, column 2: ...").
template <typename Json = nlohmann::json>
std::expected<Json, std::string> parse_json_bounded_or_reason(std::string_view text) {
  if (!json_nesting_within(text)) return std::unexpected(json_too_deep_reason());
  try {
    return Json::parse(text);
  } catch (const typename Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// The first repeated name in document order, and the path (member names,
// array positions in decimal) of the object that holds it.
struct DuplicateMember {
  std::vector<std::string> path;
  std::string key;
  friend bool operator==(const DuplicateMember&, const DuplicateMember&) = default;
};

template <typename Json>
struct BasicNotedJson {
  // Discarded when the text is not JSON. When `too_deep`, only the parts
  // within kMaxJsonDepth levels (the deeper containers are left out, so the
  // outer members such as a call's id can still be read).
  Json value;
  std::optional<DuplicateMember> duplicate;
  bool too_deep = false;
};
using NotedJson = BasicNotedJson<nlohmann::json>;

NotedJson parse_json_noting_duplicates(std::string_view text);
BasicNotedJson<nlohmann::ordered_json> parse_ordered_json_noting_duplicates(std::string_view text);

// When `duplicate` lies inside the arguments found at `args_path`, the call's
// refusal: "invalid args `<argument>` for command `<command>`: duplicate
// field `<key>`" (the argument is the top-level member the name repeats in,
// or the repeated name itself). Otherwise nothing.
std::optional<std::string> duplicate_argument_error(std::string_view command,
                                                    const std::vector<std::string>& args_path,
                                                    const DuplicateMember& duplicate);

}  // namespace velto::core
