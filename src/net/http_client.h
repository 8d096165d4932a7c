// The program's one HTTP client (curl), in two modes.
//
//   http_call   blocking: sends one request and reads the whole answer (or
//               hands each body piece to a sink) on the calling thread.
//   HttpStream  streaming: the transfer runs on a thread of its own and the
//               caller takes its events one by one (answer head, body pieces
//               exactly as curl delivers them, end or failure), each wait
//               bounded by a deadline and broken off by a cancel signal.
//
// Both: http and https only, never an automatic redirect (callers follow
// redirects by hand so each target is checked before it is contacted), a
// total time limit over the whole exchange, an optional fixed host-to-address
// mapping (CURLOPT_RESOLVE) so no other address can be reached, and the proxy
// environment variables ignored unless the request asks for them. Header names
// must be HTTP tokens and values free of CR, LF and NUL; a request breaking
// that fails before anything is sent. A time limit of zero fails at once with
// a time-out (curl itself would read 0 as "no limit").
//
// Requests that carry the same ConnectionShare reuse each other's open
// connections (keep-alive), from any thread.
//
// Thread safety: requests are independent; an HttpStream is used by one
// consumer at a time, its destructor aborts the transfer and joins its thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/cancel_registry.h"
#include "core/result.h"

namespace velto::net {

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// The first value of a header, compared without regard to ASCII case.
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name);

// "DuvodAV/<version of this program>".
std::string default_user_agent();

// Whether a request may carry this header (an HTTP token as name, a value
// without CR, LF or NUL); a request with one that is not fails before sending.
bool is_acceptable_header(const HttpHeader& header);

// A connection cache shared by the requests that name it; safe from any
// thread. Creating one fails only when curl cannot allocate it.
class ConnectionShare {
 public:
  static core::Result<std::shared_ptr<ConnectionShare>> create();
  ~ConnectionShare();
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;
  void* handle() const { return share_; }  // CURLSH*

 private:
  ConnectionShare() = default;
  void* share_ = nullptr;
  std::mutex locks_[8];  // one per curl_lock_data kind
};

// A total time limit that means "none": the exchange may take as long as the
// peer takes.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // already parsed and serialised by net/url
  HttpHeaders headers;
  std::optional<std::string> body;
  std::chrono::milliseconds total_timeout{std::chrono::minutes(5)};
  std::optional<std::chrono::milliseconds> connect_timeout;
  // CURLOPT_RESOLVE entries: "host:port:address[,address...]".
  std::vector<std::string> resolve;
  std::string user_agent = default_user_agent();
  bool use_proxy_environment = false;
  bool accept_compressed = true;
  // Open connections to reuse and return to; none: a fresh connection.
  std::shared_ptr<ConnectionShare> share;
};

struct HttpHead {
  int status = 0;
  HttpHeaders headers;
  // The declared Content-Length, when the answer states one.
  std::optional<uint64_t> content_length;
};

struct HttpResponse {
  HttpHead head;
  std::string body;
};

// Returns false to stop the transfer (the call then fails with kCancelled).
using BodySink = std::function<bool(std::string_view piece)>;

// Blocking call. Without a sink the body is collected into the response.
core::Result<HttpResponse> http_call(const HttpRequest& request, const BodySink& sink = {});

class HttpStream {
 public:
  enum class EventKind { kHead, kData, kEnd, kFailed, kDeadline, kCancelled };
  struct Event {
    EventKind kind = EventKind::kEnd;
    HttpHead head;      // kHead
    std::string data;   // kData
    core::Error error;  // kFailed
  };

  // Starts the transfer at once; failures of the request itself (bad header,
  // zero time limit) come back as the first event.
  static std::unique_ptr<HttpStream> start(HttpRequest request);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // The next event, or kDeadline when none came before `deadline`, or
  // kCancelled when `cancel` (may be null) is or becomes cancelled first.
  // After kEnd or kFailed every call answers the same event again.
  Event next(std::chrono::steady_clock::time_point deadline, const core::CancelToken& cancel);
  // The next event if one is ready, without waiting (same rules as next()).
  std::optional<Event> try_next();
  // Called on the transfer's thread after each new event; set it before the
  // first call of next() or try_next(). It must not call back into the stream.
  void set_ready_callback(std::function<void()> callback);

  // Drops the connection; safe to call more than once and from any thread.
  void abort();

 private:
  explicit HttpStream(HttpRequest request);
  void run();
  void push(Event event);
  size_t on_body(const char* data, size_t size);
  size_t on_header(const char* data, size_t size);
  void wake_transfer();

  HttpRequest request_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
  std::optional<Event> final_;
  size_t queued_bytes_ = 0;
  bool paused_ = false;
  bool aborting_ = false;
  HttpHead head_;
  bool head_sent_ = false;
  std::function<void()> ready_callback_;  // guarded by mutex_
  void* multi_ = nullptr;  // CURLM*, owned by the transfer thread
  std::thread thread_;
};

}  // namespace velto::net
