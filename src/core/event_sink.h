// EventSink: where events to the interface and to backend listeners go.
//
// emit_json(event, value) checks the event name, serialises the value
// compactly once and hands the text to the pages (through the host that owns
// the sink) and to every backend listener registered for that name.
// emit_serialized does the same with a payload its caller has already written
// as compact JSON, for relays that must not build a JSON value per event. A name
// is valid when it is non-empty and made of ASCII letters, digits, "-", "/",
// ":" and "_". An invalid name or a value that cannot be written as JSON
// fails with a sentence naming the event, and nothing is delivered.
//
// The window host and the browser host derive from EventSink and override
// deliver_to_pages; the base class alone delivers to backend listeners only.
//
// Thread safety: every member may be called from any thread. Listeners run on
// the emitting thread, outside the sink's lock, so they may emit or unlisten.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::core {

bool is_valid_event_name(std::string_view event);

class EventSink {
 public:
  // Receives the event name and the compact JSON text of its value.
  using Listener = std::function<void(std::string_view event, const std::string& payload)>;
  using ListenerId = uint64_t;

  EventSink() = default;
  virtual ~EventSink() = default;
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  ListenerId listen(std::string event, Listener listener);
  void unlisten(ListenerId id);

  Status emit_json(std::string_view event, const nlohmann::json& value);
  // The same, keeping the value's keys in the order they were inserted.
  Status emit_ordered_json(std::string_view event, const nlohmann::ordered_json& value);
  // Delivers `payload`, which must already be one compact JSON value (the
  // sink does not parse it), exactly as emit_json delivers its serialisation.
  Status emit_serialized(std::string_view event, const std::string& payload);

  // For a relay's reader on a thread of its own, before it reads more: waits
  // at most `at_most` while a page of the host has a few MiB waiting to be
  // taken; answers false when the time ran out with one still behind (the
  // reader checks whether it should stop, then waits again). Default: no
  // page, so at once true.
  virtual bool wait_for_room(std::chrono::milliseconds at_most);

 protected:
  // Hands one event to every page of the host. Default: no page attached.
  virtual void deliver_to_pages(std::string_view event, const std::string& payload);

 private:
  template <typename Json>
  Status emit_value(std::string_view event, const Json& value);
  void deliver(std::string_view event, const std::string& payload);

  struct Entry {
    ListenerId id;
    std::string event;
    std::shared_ptr<Listener> listener;
  };
  using Entries = std::vector<Entry>;
  std::mutex mutex_;
  // Replaced, never changed in place, by listen and unlisten: an emit takes
  // the current list without copying it, and listeners removed meanwhile stay
  // alive until that emit is done with them.
  std::shared_ptr<const Entries> listeners_ = std::make_shared<const Entries>();
  ListenerId next_id_ = 1;
};

// The free form used by command bodies: emits through the caller's sink.
inline Status emit_json(EventSink& sink, std::string_view event, const nlohmann::json& value) {
  return sink.emit_json(event, value);
}

// An event without payload (null), to every page and listener of the sink.
inline Status emit_unit_event(EventSink& sink, std::string_view event) { return sink.emit_json(event, nullptr); }

}  // namespace velto::core
