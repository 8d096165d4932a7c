// Guarded tasks: work that runs on a pool (the runtime's blocking pool) or a
// thread of its own runs through run_guarded, so nothing it throws escapes
// into the thread, where it would end the program. A task that throws is
// logged once ("<what> failed: <reason>") and the reason handed to
// `on_failure`, which answers the call the task served (it may be empty; what
// it throws in turn is logged and dropped). post_guarded posts such a task.
//
// Thread safety: the functions keep no state; the task runs on the thread
// that runs it.
#pragma once

#include <utility>

#include <boost/asio/post.hpp>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace velto::core {

// Why a task failed: the reason the failure gives.
using TaskFailure = std::function<void(const std::string& reason)>;

// The reason of the exception being handled (inside a catch block only).
std::string current_exception_reason();

// Logs the failure once and hands it to `on_failure`; never throws.
void report_task_failure(std::string_view what, const std::string& reason, const TaskFailure& on_failure) noexcept;

template <typename Task>
void run_guarded(std::string_view what, Task& task, const TaskFailure& on_failure = {}) noexcept {
  std::string reason;
  try {
    task();
    return;
  } catch (...) {
    reason = current_exception_reason();
  }
  report_task_failure(what, reason, on_failure);
}

template <typename Executor, typename Task>
void post_guarded(Executor& executor, std::string what, Task task, TaskFailure on_failure = {}) {
  boost::asio::post(executor, [what = std::move(what), task = std::move(task),
                               on_failure = std::move(on_failure)]() mutable { run_guarded(what, task, on_failure); });
}

}  // namespace velto::core
