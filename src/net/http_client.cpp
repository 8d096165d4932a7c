/*
 * Sends one HTTP request through a curl easy handle and reads the answer on the calling thread.
 * http_call creates the handle, configure checks the request and turns it into curl options, and
 * curl then calls back with header lines and body pieces that gather in one BlockingState. When a
 * transfer fails, curl_error packs the failing stage and the system error number into the error's
 * chain of causes, where failure_stage and failure_os_errno find them again. The option set-up,
 * header parser and error builder sit in the detail namespace and keep no state of their own.
 */
#include "net/http_client.h"

#include "net/curl_easy_setup.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/text.h"
#include "core/version.h"

namespace velto::net {
namespace detail {

void ensure_curl_global() {
  struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  };
  // A function-local static is initialised exactly once even when several threads arrive together,
  // so every caller returns with the global set-up done.
  static CurlGlobal once;
}

}  // namespace detail

namespace {

using detail::ensure_curl_global;
using detail::EasySetup;

using core::Error;
using core::ErrorKind;

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  // strchr also matches the terminating NUL of the list, so the test for 0 keeps a NUL out of
  // names.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

struct BlockingState {
  HttpResponse response;
  // Points at the caller's sink, which must outlive the transfer. An empty std::function counts as
  // no sink, hence the two tests in blocking_body.
  const BodySink* sink = nullptr;
  // Tells a stop asked for by the sink from a write error of curl's own, since both end the
  // transfer with an error code.
  bool sink_stopped = false;
};

// curl hands over one complete header line per call and aborts the transfer unless the full byte
// count comes back.
size_t blocking_header(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<BlockingState*>(user);
  detail::take_header_line(std::string_view(data, size * count), state->response.head);
  return size * count;
}

size_t blocking_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<BlockingState*>(user);
  std::string_view piece(data, size * count);
  if (state->sink != nullptr && *state->sink) {
    if (!(*state->sink)(piece)) {
      state->sink_stopped = true;
      // Accepting fewer bytes than were offered makes curl give up with CURLE_WRITE_ERROR.
      return 0;
    }
  } else {
    state->response.body.append(piece);
  }
  return piece.size();
}

}  // namespace

namespace detail {

core::Status check_header(const HttpHeader& header) {
  if (header.name.empty() ||
      !std::all_of(header.name.begin(), header.name.end(),
                   [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    return core::fail(ErrorKind::kInvalidArgument,
                      "the header name \"" + header.name + "\" is not a valid HTTP header name");
  }
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return core::fail(ErrorKind::kInvalidArgument,
                      "the value of the header \"" + header.name + "\" holds a line break or NUL");
  }
  return {};
}

Error timed_out_at_once() {
  return Error::make(ErrorKind::kTimedOut, "the request timed out (its time limit is 0 ms)");
}

// Builds a chain of up to three errors: the kind and text, then a marker for the stage, then the
// system error if there was one. A refused connection gives kIo, then kConnectStage, then the
// error for ECONNREFUSED; a time-out gives kTimedOut with a kOther marker.
core::Error curl_error(CURL* easy, CURLcode code, const char* detail) {
  ErrorKind kind = code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::kTimedOut : ErrorKind::kIo;
  std::string text = detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code);
  long os_errno = 0;
  if (easy != nullptr) curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  ErrorKind stage = ErrorKind::kOther;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: stage = kConnectStage; break;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR: stage = kReadStage; break;
    default: break;
  }
  // The stage marker carries no text of its own, so the error's sentence stays curl's.
  core::Error marker = core::Error::make(stage, "");
  if (os_errno != 0) marker.cause = std::make_shared<const core::Error>(core::os_error(static_cast<int>(os_errno)));
  core::Error error = core::Error::make(kind, text);
  error.cause = std::make_shared<const core::Error>(std::move(marker));
  return error;
}

// curl keeps pointers to the error buffer and both lists instead of copying them, so setup must
// stay alive until the transfer is over.
core::Status configure(CURL* easy, const HttpRequest& request, EasySetup& setup) {
  if (request.total_timeout.count() <= 0) return std::unexpected(detail::timed_out_at_once());
  for (const auto& header : request.headers) TRY(detail::check_header(header));

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
  // curl reads 0 as "no limit".
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   request.total_timeout == kNoTimeLimit ? 0L : static_cast<long>(request.total_timeout.count()));
  if (request.connect_timeout) {
    // curl reads 0 as its own default connect limit, so a limit of 0 ms or less is raised to 1 ms.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     std::max(1L, static_cast<long>(request.connect_timeout->count())));
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, setup.error_buffer);
  if (request.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file->c_str());
  if (!request.use_proxy_environment) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (request.accept_compressed) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

  bool has_content_type = false;
  for (const auto& header : request.headers) {
    if (core::to_lower_ascii(header.name) == "content-type") has_content_type = true;
    // curl drops a header written as "X-Tag:" with nothing after it; the form "X-Tag;" makes it
    // send the header with an empty value.
    std::string line = header.name + (header.value.empty() ? ";" : ": " + header.value);
    setup.headers = curl_slist_append(setup.headers, line.c_str());
  }
  // Curl would add these on its own; the request says exactly what it sends.
  setup.headers = curl_slist_append(setup.headers, "Expect:");
  if (request.body && !has_content_type) {
    setup.headers = curl_slist_append(setup.headers, "Content-Type:");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, setup.headers);

  if (request.body) {
    // The size must be set before the body: COPYPOSTFIELDS copies that many bytes, and without it
    // would stop at the first NUL.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    // Setting a body turns the request into a POST; this replaces only the method word, so a PUT
    // or PATCH keeps its body.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    // HEAD needs this option, not just the method word, or curl would wait for a body that never
    // comes.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  for (const auto& entry : request.resolve) {
    setup.resolve = curl_slist_append(setup.resolve, entry.c_str());
  }
  if (setup.resolve != nullptr) curl_easy_setopt(easy, CURLOPT_RESOLVE, setup.resolve);
  if (!request.reuse_connection) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  return {};
}

// Feeds one header line into head and returns true only at the blank line that ends a final head.
// After "HTTP/1.1 100 Continue" the blank line returns false, and the next status line starts head
// afresh, so nothing of the interim answer remains.
bool take_header_line(std::string_view line, HttpHead& head) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    head = HttpHead{};
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404. Text
      // that is no number gives 0.
      head.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    }
    return false;
  }
  if (line.empty()) return head.status >= 200;
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  HttpHeader header{std::string(line.substr(0, colon)), std::string(core::trim(line.substr(colon + 1)))};
  if (core::to_lower_ascii(header.name) == "content-length") {
    try {
      // stoull throws when the value starts with no number or is too large; the length then counts
      // as not stated, while the header itself is still kept below.
      head.content_length = std::stoull(header.value);
    } catch (...) {
      head.content_length.reset();
    }
  }
  head.headers.push_back(std::move(header));
  return false;
}

}  // namespace detail

HttpFailureStage failure_stage(const core::Error& error) {
  // The empty message is what marks a cause as curl_error's stage marker; a cause with text is an
  // ordinary error and says nothing about the stage.
  if (error.cause == nullptr || !error.cause->message.empty()) return HttpFailureStage::kOther;
  if (error.cause->kind == detail::kConnectStage) return HttpFailureStage::kConnect;
  if (error.cause->kind == detail::kReadStage) return HttpFailureStage::kRead;
  return HttpFailureStage::kOther;
}

std::optional<int> failure_os_errno(const core::Error& error) {
  if (error.cause == nullptr || !error.cause->message.empty() || error.cause->cause == nullptr) return std::nullopt;
  // The system error sits one level below the marker, which is there even when curl reported no
  // such error.
  int code = error.cause->cause->os_code;
  if (code == 0) return std::nullopt;
  return code;
}

std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
  std::string wanted = core::to_lower_ascii(name);
  for (const auto& header : headers) {
    if (core::to_lower_ascii(header.name) == wanted) return header.value;
  }
  return std::nullopt;
}

std::string default_user_agent() { return std::string("DuvodAV/") + core::kVersion; }

bool is_acceptable_header(const HttpHeader& header) { return detail::check_header(header).has_value(); }

core::Result<HttpResponse> http_call(const HttpRequest& request, const BodySink& sink) {
  ensure_curl_global();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return core::fail(ErrorKind::kOther, "the HTTP client could not be created");
  EasySetup setup;
  TRY(detail::configure(easy.get(), request, setup));
  BlockingState state;
  state.sink = &sink;
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, blocking_header);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, blocking_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &state);
  CURLcode code = curl_easy_perform(easy.get());
  // Must come before the test of code, or a stop by the sink would be reported as a failed read.
  if (state.sink_stopped) return core::fail(ErrorKind::kCancelled, "the transfer was stopped");
  if (code != CURLE_OK) return std::unexpected(detail::curl_error(easy.get(), code, setup.error_buffer));
  // Any complete answer counts as success, a 404 or 500 included; callers must look at
  // head.status.
  return std::move(state.response);
}

}  // namespace velto::net
