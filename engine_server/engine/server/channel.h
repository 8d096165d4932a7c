// A one-way queue of events from the inference worker to the HTTP handler of
// one request. The worker pushes; the handler takes whatever has arrived and
// is woken through `wake` (set by the handler before the job is queued).
// A handler whose client went away sets `cancelled`, and the worker stops.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace velto::engine_server {

struct Event {
  enum class Kind { kText, kDone, kError, kResult };
  Kind kind = Kind::kText;
  std::string text;           // kText: a piece of the answer (whole UTF-8 characters)
  std::string finish_reason;  // kDone: "stop" or "length"
  int64_t prompt_tokens = 0;  // kDone
  int64_t completion_tokens = 0;
  int64_t cached_tokens = 0;
  double prompt_ms = 0, generation_ms = 0;
  int status = 200;           // kError / kResult
  nlohmann::json body;        // kError: the error object; kResult: the answer
};

class Channel {
 public:
  void push(Event event) {
    std::function<void()> wake_copy;
    {
      std::lock_guard guard(lock_);
      events_.push_back(std::move(event));
      wake_copy = wake;
    }
    if (wake_copy) wake_copy();
  }
  std::deque<Event> take() {
    std::lock_guard guard(lock_);
    return std::exchange(events_, {});
  }

  std::function<void()> wake;
  std::atomic<bool> cancelled{false};

 private:
  std::mutex lock_;
  std::deque<Event> events_;
};

}  // namespace velto::engine_server
