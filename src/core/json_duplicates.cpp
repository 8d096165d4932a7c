#include "core/json_duplicates.h"

#include <algorithm>
#include <set>

#include "core/command_args.h"

namespace velto::core {
namespace {

struct Frame {
  bool object = false;
  std::set<std::string, std::less<>> keys;
  std::string current_key;
  size_t index = 0;  // arrays: the position of the element being read
};

class DuplicateWatch {
 public:
  template <typename Json>
  bool on_event(nlohmann::json::parse_event_t event, const Json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start: push(true); break;
      case Event::array_start: push(false); break;
      case Event::key: on_key(parsed.template get_ref<const std::string&>()); break;
      case Event::object_end:
      case Event::array_end:
        if (!frames_.empty()) frames_.pop_back();
        value_done();
        break;
      case Event::value: value_done(); break;
    }
    return true;
  }

  std::optional<DuplicateMember> first;

 private:
  void push(bool object) {
    frames_.emplace_back();
    frames_.back().object = object;
  }

  void on_key(const std::string& key) {
    if (frames_.empty()) return;
    Frame& top = frames_.back();
    if (!top.keys.insert(key).second && !first) {
      DuplicateMember found;
      for (size_t i = 0; i + 1 < frames_.size(); ++i) {
        const Frame& frame = frames_[i];
        found.path.push_back(frame.object ? frame.current_key : std::to_string(frame.index));
      }
      found.key = key;
      first = std::move(found);
    }
    top.current_key = key;
  }

  void value_done() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
  }

  std::vector<Frame> frames_;
};

template <typename Json>
BasicNotedJson<Json> parse_noting_duplicates(std::string_view text) {
  using Event = nlohmann::json::parse_event_t;
  DuplicateWatch watch;
  bool too_deep = false;
  BasicNotedJson<Json> out;
  // The callback sees every container start, even inside one already left
  // out, with the number of containers around it; leaving out each one at
  // the bound keeps the tree within it.
  out.value = Json::parse(
      text,
      [&watch, &too_deep](int depth, Event event, Json& parsed) {
        const auto level = static_cast<std::size_t>(depth);
        if (event == Event::object_start || event == Event::array_start) {
          if (level >= kMaxJsonDepth) {
            too_deep = true;
            return false;
          }
        } else if (event == Event::key && level > kMaxJsonDepth) {
          return true;  // a name inside a container already left out
        }
        return watch.on_event(event, parsed);
      },
      /*allow_exceptions=*/false);
  out.too_deep = too_deep;
  if (!out.value.is_discarded()) out.duplicate = std::move(watch.first);
  return out;
}

}  // namespace

std::string json_too_deep_message() {
  return "The JSON nests arrays and objects deeper than " + std::to_string(kMaxJsonDepth) + " levels.";
}

std::string json_too_deep_reason() {
  return "the JSON nests arrays and objects deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

bool json_nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

NotedJson parse_json_noting_duplicates(std::string_view text) {
  return parse_noting_duplicates<nlohmann::json>(text);
}

BasicNotedJson<nlohmann::ordered_json> parse_ordered_json_noting_duplicates(std::string_view text) {
  return parse_noting_duplicates<nlohmann::ordered_json>(text);
}

std::optional<std::string> duplicate_argument_error(std::string_view command,
                                                    const std::vector<std::string>& args_path,
                                                    const DuplicateMember& duplicate) {
  const auto& path = duplicate.path;
  if (path.size() < args_path.size() || !std::equal(args_path.begin(), args_path.end(), path.begin())) {
    return std::nullopt;
  }
  const std::string& argument = path.size() > args_path.size() ? path[args_path.size()] : duplicate.key;
  return invalid_args_message(command, argument, "duplicate field `" + duplicate.key + "`");
}

}  // namespace velto::core
