// Parsing JSON text while noting a member name given twice in one object.
//
// nlohmann/json keeps the last of two equal names without a word, so a call
// whose arguments name a member twice would run with one of the values
// silently dropped. The hosts parse a call's text through
// parse_json_noting_duplicates and refuse the call with
// duplicate_argument_error when the repeated name lies inside its arguments.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::core {

// The first repeated name in document order, and the path (member names,
// array positions in decimal) of the object that holds it.
struct DuplicateMember {
  std::vector<std::string> path;
  std::string key;
  friend bool operator==(const DuplicateMember&, const DuplicateMember&) = default;
};

struct NotedJson {
  nlohmann::json value;  // discarded when the text is not JSON
  std::optional<DuplicateMember> duplicate;
};

NotedJson parse_json_noting_duplicates(std::string_view text);

// When `duplicate` lies inside the arguments found at `args_path`, the call's
// refusal: "invalid args `<argument>` for command `<command>`: duplicate
// field `<key>`" (the argument is the top-level member the name repeats in,
// or the repeated name itself). Otherwise nothing.
std::optional<std::string> duplicate_argument_error(std::string_view command,
                                                    const std::vector<std::string>& args_path,
                                                    const DuplicateMember& duplicate);

}  // namespace velto::core
