#include "core/dispatcher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <memory>

namespace velto::core {
namespace {

// A task that throws broke an invariant of its command: end the program
// through the crash hook rather than leave the call hanging.
void rethrow_task_failure(std::exception_ptr failure) {
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

bool Dispatcher::invoke_handler(CallRecord&& record) const {
  const CommandTable::Entry* entry = table_.find(record.name);
  if (entry == nullptr) return false;

  if (entry->is_placeholder || entry->spec->mode == RunMode::kInsideCall) {
    // Placeholders answer at once and start nothing, whatever their mode.
    std::get<SyncHandler>(entry->handler)(std::move(record));
    return true;
  }

  if (const auto* task = std::get_if<TaskHandler>(&entry->handler)) {
    boost::asio::co_spawn(runtime_.io(), (*task)(std::move(record)), &rethrow_task_failure);
    return true;
  }
  const SyncHandler& handler = std::get<SyncHandler>(entry->handler);
  boost::asio::post(runtime_.blocking(), [&handler, call = std::move(record)]() mutable {
    handler(std::move(call));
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
