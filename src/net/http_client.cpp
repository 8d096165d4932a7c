#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "core/text.h"
#include "core/version.h"

namespace velto::net {
namespace {

using core::Error;
using core::ErrorKind;

// The stream holds at most this much unread body before it pauses the
// transfer, and resumes once the reader is below the lower mark.
constexpr size_t kPauseAt = 1 << 20;
constexpr size_t kResumeBelow = 256 << 10;

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
void ensure_curl_global() { static CurlGlobal once; }

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

core::Status check_header(const HttpHeader& header) {
  if (header.name.empty() ||
      !std::all_of(header.name.begin(), header.name.end(),
                   [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    return core::fail(ErrorKind::kInvalidArgument,
                      "the header name \"" + header.name + "\" is not a valid HTTP header name");
  }
  if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return core::fail(ErrorKind::kInvalidArgument,
                      "the value of the header \"" + header.name + "\" holds a line break or NUL");
  }
  return {};
}

Error timed_out_at_once() {
  return Error::make(ErrorKind::kTimedOut, "the request timed out (its time limit is 0 ms)");
}

Error curl_error(CURLcode code, const char* detail) {
  ErrorKind kind = code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::kTimedOut : ErrorKind::kIo;
  std::string text = detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code);
  return Error::make(kind, text);
}

// Owns what curl keeps pointers to for the life of one transfer.
struct EasySetup {
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  ~EasySetup() {
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
};

core::Status configure(CURL* easy, const HttpRequest& request, EasySetup& setup) {
  if (request.total_timeout.count() <= 0) return std::unexpected(timed_out_at_once());
  for (const auto& header : request.headers) TRY(check_header(header));

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
  // curl reads 0 as "no limit".
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   request.total_timeout == kNoTimeLimit ? 0L : static_cast<long>(request.total_timeout.count()));
  if (request.connect_timeout) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     std::max(1L, static_cast<long>(request.connect_timeout->count())));
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, setup.error_buffer);
  if (!request.use_proxy_environment) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (request.accept_compressed) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

  bool has_content_type = false;
  for (const auto& header : request.headers) {
    if (core::to_lower_ascii(header.name) == "content-type") has_content_type = true;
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
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  for (const auto& entry : request.resolve) {
    setup.resolve = curl_slist_append(setup.resolve, entry.c_str());
  }
  if (setup.resolve != nullptr) curl_easy_setopt(easy, CURLOPT_RESOLVE, setup.resolve);
  if (request.share) curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(request.share->handle()));
  return {};
}

// Parses one raw header line into `head`; answers true at the blank line
// that ends a final (non-1xx) header block.
bool take_header_line(std::string_view line, HttpHead& head) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    head = HttpHead{};
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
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
      head.content_length = std::stoull(header.value);
    } catch (...) {
      head.content_length.reset();
    }
  }
  head.headers.push_back(std::move(header));
  return false;
}

struct BlockingState {
  HttpResponse response;
  const BodySink* sink = nullptr;
  bool sink_stopped = false;
};

size_t blocking_header(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<BlockingState*>(user);
  take_header_line(std::string_view(data, size * count), state->response.head);
  return size * count;
}

size_t blocking_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<BlockingState*>(user);
  std::string_view piece(data, size * count);
  if (state->sink != nullptr && *state->sink) {
    if (!(*state->sink)(piece)) {
      state->sink_stopped = true;
      return 0;
    }
  } else {
    state->response.body.append(piece);
  }
  return piece.size();
}

}  // namespace

std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
  std::string wanted = core::to_lower_ascii(name);
  for (const auto& header : headers) {
    if (core::to_lower_ascii(header.name) == wanted) return header.value;
  }
  return std::nullopt;
}

std::string default_user_agent() { return std::string("DuvodAV/") + core::kVersion; }

bool is_acceptable_header(const HttpHeader& header) { return check_header(header).has_value(); }

core::Result<std::shared_ptr<ConnectionShare>> ConnectionShare::create() {
  ensure_curl_global();
  std::shared_ptr<ConnectionShare> share(new ConnectionShare());
  CURLSH* handle = curl_share_init();
  if (handle == nullptr) return core::fail(ErrorKind::kOther, "the HTTP client could not be created");
  share->share_ = handle;
  auto lock = +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionShare*>(user)->locks_[static_cast<size_t>(data) % 8].lock();
  };
  auto unlock = +[](CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionShare*>(user)->locks_[static_cast<size_t>(data) % 8].unlock();
  };
  curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, lock);
  curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, unlock);
  curl_share_setopt(handle, CURLSHOPT_USERDATA, share.get());
  curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return share;
}

ConnectionShare::~ConnectionShare() {
  if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

core::Result<HttpResponse> http_call(const HttpRequest& request, const BodySink& sink) {
  ensure_curl_global();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return core::fail(ErrorKind::kOther, "the HTTP client could not be created");
  EasySetup setup;
  TRY(configure(easy.get(), request, setup));
  BlockingState state;
  state.sink = &sink;
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, blocking_header);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, blocking_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &state);
  CURLcode code = curl_easy_perform(easy.get());
  if (state.sink_stopped) return core::fail(ErrorKind::kCancelled, "the transfer was stopped");
  if (code != CURLE_OK) return std::unexpected(curl_error(code, setup.error_buffer));
  return std::move(state.response);
}

// ---- streaming mode ----

std::unique_ptr<HttpStream> HttpStream::start(HttpRequest request) {
  ensure_curl_global();
  std::unique_ptr<HttpStream> stream(new HttpStream(std::move(request)));
  stream->thread_ = std::thread([raw = stream.get()] { raw->run(); });
  return stream;
}

HttpStream::HttpStream(HttpRequest request)
    : request_(std::move(request)), multi_(curl_multi_init()) {}

HttpStream::~HttpStream() {
  abort();
  if (thread_.joinable()) thread_.join();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void HttpStream::abort() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    aborting_ = true;
  }
  wake_transfer();
}

void HttpStream::wake_transfer() { curl_multi_wakeup(static_cast<CURLM*>(multi_)); }

void HttpStream::push(Event event) {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queued_bytes_ += event.data.size();
    events_.push_back(std::move(event));
    callback = ready_callback_;
  }
  ready_.notify_all();
  if (callback) callback();
}

void HttpStream::set_ready_callback(std::function<void()> callback) {
  std::lock_guard<std::mutex> hold(mutex_);
  ready_callback_ = std::move(callback);
}

std::optional<HttpStream::Event> HttpStream::try_next() {
  Event event;
  bool resume = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (final_) return *final_;
    if (events_.empty()) return std::nullopt;
    event = std::move(events_.front());
    events_.pop_front();
    queued_bytes_ -= event.data.size();
    if (event.kind == EventKind::kEnd || event.kind == EventKind::kFailed) final_ = event;
    resume = paused_ && queued_bytes_ < kResumeBelow;
  }
  if (resume) wake_transfer();
  return event;
}

size_t HttpStream::on_header(const char* data, size_t size) {
  if (take_header_line(std::string_view(data, size), head_) && !head_sent_) {
    head_sent_ = true;
    push(Event{EventKind::kHead, head_, {}, {}});
  }
  return size;
}

size_t HttpStream::on_body(const char* data, size_t size) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (aborting_) return 0;
    if (queued_bytes_ >= kPauseAt) {
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
  }
  if (!head_sent_) {  // a body without a final header block (HTTP/0.9 style)
    head_sent_ = true;
    push(Event{EventKind::kHead, head_, {}, {}});
  }
  if (size > 0) push(Event{EventKind::kData, {}, std::string(data, size), {}});
  return size;
}

void HttpStream::run() {
  auto* multi = static_cast<CURLM*>(multi_);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  EasySetup setup;
  if (!easy) {
    push(Event{EventKind::kFailed, {}, {}, Error::make(ErrorKind::kOther, "the HTTP client could not be created")});
    return;
  }
  if (auto configured = configure(easy.get(), request_, setup); !configured) {
    push(Event{EventKind::kFailed, {}, {}, configured.error()});
    return;
  }
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION,
                   +[](char* data, size_t size, size_t count, void* self) {
                     return static_cast<HttpStream*>(self)->on_header(data, size * count);
                   });
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION,
                   +[](char* data, size_t size, size_t count, void* self) {
                     return static_cast<HttpStream*>(self)->on_body(data, size * count);
                   });
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, this);
  curl_multi_add_handle(multi, easy.get());

  std::optional<Event> outcome;
  while (!outcome) {
    bool resume = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (aborting_) break;
      if (paused_ && queued_bytes_ < kResumeBelow) {
        paused_ = false;
        resume = true;
      }
    }
    if (resume) curl_easy_pause(easy.get(), CURLPAUSE_CONT);
    int running = 0;
    CURLMcode mcode = curl_multi_perform(multi, &running);
    if (mcode != CURLM_OK) {
      outcome = Event{EventKind::kFailed, {}, {}, Error::make(ErrorKind::kIo, curl_multi_strerror(mcode))};
      break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURLcode code = message->data.result;
      if (code == CURLE_OK) {
        if (!head_sent_) {
          head_sent_ = true;
          push(Event{EventKind::kHead, head_, {}, {}});
        }
        outcome = Event{EventKind::kEnd, {}, {}, {}};
      } else {
        outcome = Event{EventKind::kFailed, {}, {}, curl_error(code, setup.error_buffer)};
      }
    }
    if (outcome) break;
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  curl_multi_remove_handle(multi, easy.get());
  if (outcome) push(std::move(*outcome));
}

HttpStream::Event HttpStream::next(std::chrono::steady_clock::time_point deadline,
                                   const core::CancelToken& cancel) {
  uint64_t waker = 0;
  if (cancel) {
    waker = cancel->on_cancel([this] {
      std::lock_guard<std::mutex> hold(mutex_);  // orders the wake after the waiter's check
      ready_.notify_all();
    });
  }
  // A deadline centuries away is the same as none; keep clear of overflow.
  auto horizon = std::chrono::steady_clock::now() + std::chrono::hours(24 * 400);
  deadline = std::min(deadline, horizon);

  Event event;
  bool resume = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_until(lock, deadline, [&] {
      return !events_.empty() || final_.has_value() || (cancel && cancel->cancelled());
    });
    if (cancel && cancel->cancelled()) {
      event.kind = EventKind::kCancelled;
    } else if (final_) {
      event = *final_;
    } else if (events_.empty()) {
      event.kind = EventKind::kDeadline;
    } else {
      event = std::move(events_.front());
      events_.pop_front();
      queued_bytes_ -= event.data.size();
      if (event.kind == EventKind::kEnd || event.kind == EventKind::kFailed) final_ = event;
      resume = paused_ && queued_bytes_ < kResumeBelow;
    }
  }
  if (cancel) cancel->forget(waker);
  if (resume) wake_transfer();
  return event;
}

}  // namespace velto::net
