// HttpTransfer and the curl multi thread behind HttpStream.
//
// Every streamed transfer of the program runs on one dedicated thread that
// drives a single curl multi handle (curl_multi_poll, woken through
// curl_multi_wakeup when a transfer is added, aborted or resumed). curl's
// callbacks run there and only queue events under the transfer's mutex, then
// call the transfer's ready callback; readers take the events from any
// thread. Keep-alive connections live in the multi handle's cache, which
// only requests with reuse_connection use.
//
// Flow control: a transfer whose reader falls more than 1 MiB behind is
// paused and resumed once the reader is below 256 KiB.
//
// Internal to src/net; callers use HttpStream or AsyncHttpStream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "net/curl_easy_setup.h"
#include "net/http_client.h"

namespace velto::net {

class HttpTransfer : public std::enable_shared_from_this<HttpTransfer> {
 public:
  using Event = HttpStream::Event;
  using EventKind = HttpStream::EventKind;

  HttpTransfer(HttpRequest request, std::function<void()> on_ready);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Reader side (any thread).
  std::optional<Event> try_next();
  Event next(std::chrono::steady_clock::time_point deadline, const core::CancelToken& cancel);
  void abort();

  // Curl-thread side.
  // Configures the easy handle; false when the request itself failed (its
  // failure is then queued).
  bool prepare();
  CURL* easy() const { return easy_; }
  // Handles an abort or resume the reader asked for; answers true when the
  // transfer should leave the multi handle.
  bool on_poke();
  void on_done(CURLcode code);
  void on_aborted();

 private:
  size_t on_body(const char* data, size_t size);
  size_t on_header(const char* data, size_t size);
  void push(Event event);
  void push_final(Event event);
  std::optional<Event> take_locked(bool& resume);
  void poke();

  HttpRequest request_;
  std::function<void()> on_ready_;
  CURL* easy_ = nullptr;
  detail::EasySetup setup_;
  // Touched on the curl thread only.
  HttpHead head_;
  bool head_sent_ = false;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
  std::optional<Event> final_;
  size_t queued_bytes_ = 0;
  bool paused_ = false;
  bool resume_asked_ = false;
  bool aborting_ = false;
  bool finished_ = false;  // the final event is queued
};

// Hands a transfer to the curl thread (started on first use).
void run_on_curl_thread(std::shared_ptr<HttpTransfer> transfer);
// Asks the curl thread to look at the transfer again (abort or resume).
void poke_curl_thread(std::shared_ptr<HttpTransfer> transfer);

}  // namespace velto::net
