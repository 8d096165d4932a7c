#include "core/event_sink.h"

#include <algorithm>
#include <memory>

namespace velto::core {

bool is_valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  return std::all_of(event.begin(), event.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '/' || c == ':' || c == '_';
  });
}

EventSink::ListenerId EventSink::listen(std::string event, Listener listener) {
  std::lock_guard hold(mutex_);
  ListenerId id = next_id_++;
  listeners_.push_back(
      Entry{id, std::move(event), std::make_shared<Listener>(std::move(listener))});
  return id;
}

void EventSink::unlisten(ListenerId id) {
  std::lock_guard hold(mutex_);
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

template <typename Json>
Status EventSink::emit_value(std::string_view event, const Json& value) {
  if (!is_valid_event_name(event)) {
    return fail(ErrorKind::kInvalidArgument,
                "The event name \"" + std::string(event) +
                    "\" is not valid: use only ASCII letters, digits, \"-\", \"/\", \":\" and \"_\".");
  }
  std::string payload;
  try {
    payload = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(ErrorKind::kInvalidArgument, "The value of the event \"" + std::string(event) +
                                                 "\" could not be written as JSON: " + e.what() +
                                                 ".");
  }

  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard hold(mutex_);
    for (const auto& entry : listeners_) {
      if (entry.event == event) targets.push_back(entry.listener);
    }
  }
  deliver_to_pages(event, payload);
  for (const auto& listener : targets) (*listener)(event, payload);
  return {};
}

Status EventSink::emit_json(std::string_view event, const nlohmann::json& value) { return emit_value(event, value); }

Status EventSink::emit_ordered_json(std::string_view event, const nlohmann::ordered_json& value) {
  return emit_value(event, value);
}

void EventSink::deliver_to_pages(std::string_view, const std::string&) {}

}  // namespace velto::core
