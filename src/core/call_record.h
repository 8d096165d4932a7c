// CallRecord: one call of a command from the interface, as the hosts hand it
// to the dispatcher, and the Responder that answers it.
//
// The record is moved whole into the command that handles it. A command
// answers exactly once through the responder: success is one JSON value (null
// for nothing to return), failure one English sentence that travels as a JSON
// string. A responder dropped unanswered is a bug: builds with assertions
// stop on it; other builds answer a generic error so the page never waits
// forever. The one expected drop is a runtime discarding the work still
// queued or suspended when it is destroyed at exit: it holds an
// ExpectDroppedCalls while it does, and those responders answer the error
// quietly. A responder made with a drop hook leaves its unanswered drop to the
// hook (the dispatcher's task wrapper, which knows whether the command threw).
//
// Thread safety: a record belongs to one thread at a time; Responder::answer
// may be called from any thread, once.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "core/command_args.h"
#include "core/event_sink.h"
#include "core/reply_channel.h"

namespace velto::core {


// A success value keeps its members in the order the command wrote them
// (the interface and external callers read some answers by position, and
// people read them in logs); a plain nlohmann::json converts implicitly.
using AnswerValue = nlohmann::ordered_json;
// A success value or the error text of a failed call.
using CommandAnswer = std::expected<AnswerValue, std::string>;

class Responder {
 public:
  using Sink = std::function<void(CommandAnswer)>;

  // Runs instead of the usual handling when a responder made with it is
  // dropped unanswered: the task wrapper that made it answers for it.
  using DropHook = std::function<void()>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Sink sink, DropHook on_drop) : sink_(std::move(sink)), on_drop_(std::move(on_drop)) {}
  Responder(Responder&& other) noexcept
      : sink_(std::exchange(other.sink_, nullptr)), on_drop_(std::exchange(other.on_drop_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // The first answer is delivered; there is no second one.
  void answer(CommandAnswer answer);
  void ok(AnswerValue value) { answer(CommandAnswer(std::move(value))); }
  void error(std::string message) { answer(std::unexpected(std::move(message))); }

  bool answered() const { return !sink_; }

 private:
  void drop_unanswered();
  Sink sink_;
  DropHook on_drop_;
};

// While one is alive on a thread, responders dropped unanswered on that
// thread are expected rather than a bug.
class ExpectDroppedCalls {
 public:
  ExpectDroppedCalls();
  ~ExpectDroppedCalls();
  ExpectDroppedCalls(const ExpectDroppedCalls&) = delete;
  ExpectDroppedCalls& operator=(const ExpectDroppedCalls&) = delete;
};

// The calling window or web view: its label and the sink its events go to.
struct Caller {
  std::string window;
  std::shared_ptr<EventSink> events;
};

struct CallRecord {
  std::string name;
  std::variant<nlohmann::json, BytesPayload> arguments = nlohmann::json::object();
  Caller caller;
  std::shared_ptr<ChannelResolver> channels;  // null when the host opened none
  Responder responder;

  ArgsView args() const {
    const auto* object = std::get_if<nlohmann::json>(&arguments);
    return ArgsView{name, object};
  }
};

// ---- Arguments that do not come from the argument object -----------------

// The reply channel named by the member under `key`.
ReadResult<std::shared_ptr<ReplyChannel>> read_reply_channel(const CallRecord& call,
                                                              std::string_view key);

}  // namespace velto::core
