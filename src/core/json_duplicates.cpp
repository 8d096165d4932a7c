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
  bool on_event(nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start: push(true); break;
      case Event::array_start: push(false); break;
      case Event::key: on_key(parsed.get_ref<const std::string&>()); break;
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

}  // namespace

NotedJson parse_json_noting_duplicates(std::string_view text) {
  DuplicateWatch watch;
  NotedJson out;
  out.value = nlohmann::json::parse(
      text,
      [&watch](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        return watch.on_event(event, parsed);
      },
      /*allow_exceptions=*/false);
  if (!out.value.is_discarded()) out.duplicate = std::move(watch.first);
  return out;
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
