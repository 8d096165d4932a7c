#include "core/dispatcher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "core/blocking_task.h"

namespace velto::core {
namespace {

// The task wrapper's hold on one call. The command gets a responder that
// answers through this; the original waits here. When the command throws,
// the failure is logged once and answered as the call's error; when its
// responder is dropped unanswered, the original is dropped the usual way
// (call_record.h) once the command has ended without throwing.
class CallGuard : public std::enable_shared_from_this<CallGuard> {
 public:
  CallGuard(std::string name, Responder original) : name_(std::move(name)), original_(std::move(original)) {}

  // The responder the command answers through.
  Responder forwarder() {
    auto self = shared_from_this();
    return Responder([self](CommandAnswer answer) { self->take().answer(std::move(answer)); },
                     [self] { self->dropped(); });
  }

  // The command ended: `failure` holds why when it threw.
  void finish(std::optional<std::string> failure) {
    Responder original;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      if (failure || dropped_) original = std::move(original_);
    }
    if (!failure) return;  // `original`, if taken, is dropped unanswered here
    report_task_failure("the command " + name_, *failure, nullptr);
    original.error("The command " + name_ + " failed: " + *failure);
  }

 private:
  Responder take() {
    std::lock_guard lock(mutex_);
    return std::move(original_);
  }
  void dropped() {
    Responder original;
    {
      std::lock_guard lock(mutex_);
      if (!finished_) {
        dropped_ = true;
        return;
      }
      original = std::move(original_);
    }
  }

  std::string name_;
  std::mutex mutex_;
  Responder original_;
  bool finished_ = false;
  bool dropped_ = false;
};

}  // namespace

bool Dispatcher::invoke_handler(CallRecord&& record) const {
  const CommandTable::Entry* entry = table_.find(record.name);
  if (entry == nullptr) return false;

  if (entry->is_placeholder || entry->spec->mode == RunMode::kInsideCall) {
    // Placeholders answer at once and start nothing, whatever their mode.
    auto guard = std::make_shared<CallGuard>(record.name, std::move(record.responder));
    record.responder = guard->forwarder();
    const SyncHandler& handler = std::get<SyncHandler>(entry->handler);
    std::optional<std::string> failure;
    try {
      handler(std::move(record));
    } catch (...) {
      failure = current_exception_reason();
    }
    guard->finish(std::move(failure));
    return true;
  }

  auto guard = std::make_shared<CallGuard>(record.name, std::move(record.responder));
  record.responder = guard->forwarder();
  if (const auto* task = std::get_if<TaskHandler>(&entry->handler)) {
    boost::asio::co_spawn(runtime_.io(), (*task)(std::move(record)), [guard](std::exception_ptr failure) {
      std::optional<std::string> reason;
      if (failure) {
        try {
          std::rethrow_exception(failure);
        } catch (...) {
          reason = current_exception_reason();
        }
      }
      guard->finish(std::move(reason));
    });
    return true;
  }
  const SyncHandler& handler = std::get<SyncHandler>(entry->handler);
  boost::asio::post(runtime_.blocking(), [&handler, guard, call = std::move(record)]() mutable {
    std::optional<std::string> failure;
    try {
      handler(std::move(call));
    } catch (...) {
      failure = current_exception_reason();
    }
    guard->finish(std::move(failure));
  });
  return true;
}

std::string command_not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

void dispatch_call(const Dispatcher& dispatcher, CallRecord record) {
  if (dispatcher.invoke_handler(std::move(record))) return;
  // Not handled: invoke_handler moved nothing out of the record.
  record.responder.error(command_not_found_message(record.name));  // NOLINT(bugprone-use-after-move)
}

}  // namespace velto::core
