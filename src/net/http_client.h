// The program's one HTTP client (curl), in two modes.
//
//   http_call   blocking: sends one request and reads the whole answer (or
//               hands each body piece to a sink) on the calling thread.
//   HttpStream  streaming: the transfer runs on the program's one curl multi
//               thread (net/curl_multi_driver.h) and the caller takes its
//               events one by one (answer head, body pieces exactly as curl
//               delivers them, end or failure), each wait bounded by a
//               deadline and broken off by a cancel signal. A ready callback
//               tells an asynchronous reader (net/async_http.h) that an event
//               is waiting, so no thread has to block on it.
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
// Connections: a streamed request with reuse_connection takes an open
// connection that an earlier such request left behind and leaves its own for
// the next; every other request opens a fresh connection and closes it, so a
// connection pinned to vetted addresses is never handed to another request.
//
// Thread safety: requests are independent; an HttpStream is used by one
// consumer at a time, its destructor aborts the transfer without waiting.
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
  // Streamed requests only: reuse and leave open keep-alive connections.
  bool reuse_connection = false;
  // A certificate file trusted instead of the system's store; set only by
  // test builds that talk to a loopback server with its own certificate.
  std::optional<std::string> ca_file;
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

// Where a failed transfer broke down: while connecting (name lookup, TCP,
// TLS), while reading the answer, or elsewhere (a time-out is the error's kind).
enum class HttpFailureStage { kOther, kConnect, kRead };
HttpFailureStage failure_stage(const core::Error& error);
// The operating-system error curl saw for a failed transfer, if any.
std::optional<int> failure_os_errno(const core::Error& error);

// Blocking call. Without a sink the body is collected into the response.
core::Result<HttpResponse> http_call(const HttpRequest& request, const BodySink& sink = {});

class HttpTransfer;  // the transfer's state, shared with the curl thread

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
  // zero time limit) come back as the first event. `on_ready`, when given, is
  // called on the curl thread after each new event; it must be quick and must
  // not call back into the stream.
  static std::unique_ptr<HttpStream> start(HttpRequest request, std::function<void()> on_ready = {});
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // The next event, or kDeadline when none came before `deadline`, or
  // kCancelled when `cancel` (may be null) is or becomes cancelled first.
  // After kEnd or kFailed every call answers the same event again.
  Event next(std::chrono::steady_clock::time_point deadline, const core::CancelToken& cancel);
  // The next event if one is ready, without waiting (same rules as next()).
  std::optional<Event> try_next();

  // Drops the connection; safe to call more than once and from any thread.
  // A reader still waiting gets a kFailed event of kind kCancelled.
  void abort();

 private:
  explicit HttpStream(std::shared_ptr<HttpTransfer> transfer);
  std::shared_ptr<HttpTransfer> transfer_;
};

}  // namespace velto::net
