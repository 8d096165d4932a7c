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

namespace {

Status invalid_name(std::string_view event) {
  return fail(ErrorKind::kInvalidArgument,
              "The event name \"" + std::string(event) +
                  "\" is not valid: use only ASCII letters, digits, \"-\", \"/\", \":\" and \"_\".");
}

}  // namespace

EventSink::ListenerId EventSink::listen(std::string event, Listener listener) {
  auto callable = std::make_shared<Listener>(std::move(listener));
  std::lock_guard hold(mutex_);
  const ListenerId id = next_id_++;
  auto next = std::make_shared<Entries>(*listeners_);
  next->push_back(Entry{id, std::move(event), std::move(callable)});
  listeners_ = std::move(next);
  return id;
}

void EventSink::unlisten(ListenerId id) {
  std::lock_guard hold(mutex_);
  auto next = std::make_shared<Entries>(*listeners_);
  std::erase_if(*next, [id](const Entry& e) { return e.id == id; });
  listeners_ = std::move(next);
}

void EventSink::deliver(std::string_view event, const std::string& payload) {
  std::shared_ptr<const Entries> entries;
  {
    std::lock_guard hold(mutex_);
    entries = listeners_;
  }
  deliver_to_pages(event, payload);
  for (const auto& entry : *entries) {
    if (entry.event == event) (*entry.listener)(event, payload);
  }
}

template <typename Json>
Status EventSink::emit_value(std::string_view event, const Json& value) {
  if (!is_valid_event_name(event)) return invalid_name(event);
  std::string payload;
  try {
    payload = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(ErrorKind::kInvalidArgument, "The value of the event \"" + std::string(event) +
                                                 "\" could not be written as JSON: " + e.what() +
                                                 ".");
  }
  deliver(event, payload);
  return {};
}

Status EventSink::emit_json(std::string_view event, const nlohmann::json& value) { return emit_value(event, value); }

Status EventSink::emit_ordered_json(std::string_view event, const nlohmann::ordered_json& value) {
  return emit_value(event, value);
}

Status EventSink::emit_serialized(std::string_view event, const std::string& payload) {
  if (!is_valid_event_name(event)) return invalid_name(event);
  deliver(event, payload);
  return {};
}

void EventSink::deliver_to_pages(std::string_view, const std::string&) {}

bool EventSink::wait_for_room(std::chrono::milliseconds) { return true; }

}  // namespace velto::core
