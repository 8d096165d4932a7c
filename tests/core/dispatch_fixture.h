// Shared pieces of the dispatcher tests: a responder that records answers and
// lets a test wait for them with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/call_record.h"

namespace velto::test {

class AnswerLog {
 public:
  core::Responder responder() {
    return core::Responder([log = this](core::CommandAnswer answer) {
      std::lock_guard hold(log->mutex_);
      log->answers_.push_back(std::move(answer));
      log->changed_.notify_all();
    });
  }

  // Waits until `count` answers arrived (false after the deadline).
  bool wait_for(size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, deadline, [&] { return answers_.size() >= count; });
  }

  std::vector<core::CommandAnswer> answers() {
    std::lock_guard hold(mutex_);
    return answers_;
  }
  size_t size() {
    std::lock_guard hold(mutex_);
    return answers_.size();
  }
  // The only answer, as an error text ("" when it was a success).
  std::string only_error() {
    auto all = answers();
    if (all.size() != 1 || all[0]) return "";
    return all[0].error();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<core::CommandAnswer> answers_;
};

inline core::CallRecord make_call(std::string name, nlohmann::json args, AnswerLog& log) {
  core::CallRecord call;
  call.name = std::move(name);
  call.arguments = std::move(args);
  call.responder = log.responder();
  return call;
}

}  // namespace velto::test
