#include "backends/proxy_commands.h"

// g++ 12 reports a false mismatched-new-delete on Asio coroutine frames here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "net/body_text.h"
#include "backends/members.h"

namespace velto::backends {
namespace {

namespace asio = boost::asio;

using Clock = std::chrono::steady_clock;
using Kind = net::HttpStream::EventKind;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kDefaultCallTimeout = std::chrono::minutes(5);
constexpr milliseconds kStreamCallTimeout = std::chrono::hours(2);
constexpr milliseconds kDefaultIdle = seconds(60);
constexpr milliseconds kDefaultFirstPiece = seconds(600);
constexpr milliseconds kFirstPieceCap = seconds(2592000);  // 30 days
constexpr uint64_t kReservedBodyLimit = uint64_t{1} << 30;

Clock::time_point far_future() { return Clock::now() + std::chrono::hours(24 * 400); }

milliseconds clamp_ms(uint64_t value) {
  return milliseconds(static_cast<int64_t>(std::min<uint64_t>(value, uint64_t{1} << 50)));
}

// The answer's Content-Length, when it is a plain number.
std::optional<uint64_t> announced_length(const net::HttpHeaders& headers) {
  auto value = net::find_header(headers, "content-length");
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  uint64_t length = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<uint64_t>(c - '0');
  }
  return length;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One-piece body read outcome.
struct BodyRead {
  enum class Outcome { kComplete, kFailed, kCancelled } outcome = Outcome::kComplete;
  std::vector<std::uint8_t> bytes;  // handed on as a byte answer without a copy
  std::string error;
};

// Plain ifs around co_await: g++ 12 mishandles co_await inside switch statements.
// Room for an announced length is made at once (up to kReservedBodyLimit), so
// a large answer is never held twice while its buffer grows.
asio::awaitable<BodyRead> read_body(net::AsyncHttpStream& stream, std::optional<uint64_t> announced,
                                    core::CancelToken cancel) {
  BodyRead read;
  if (announced && *announced <= kReservedBodyLimit) read.bytes.reserve(static_cast<std::size_t>(*announced));
  for (;;) {
    net::HttpStream::Event event = co_await stream.next(far_future(), cancel);
    if (event.kind == Kind::kData) {
      read.bytes.insert(read.bytes.end(), event.data.begin(), event.data.end());
    } else if (event.kind == Kind::kEnd) {
      break;
    } else if (event.kind == Kind::kCancelled) {
      read.outcome = BodyRead::Outcome::kCancelled;
      break;
    } else if (event.kind == Kind::kFailed) {
      read.outcome = BodyRead::Outcome::kFailed;
      read.error = event.error.message;
      break;
    }
  }
  co_return read;
}

std::string http_status_text(int status, std::string_view body) {
  return "HTTP " + std::to_string(status) + ": " + std::string(body);
}

std::string whole_seconds(milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<seconds>(limit).count());
}

std::string first_piece_text(milliseconds limit) {
  return "the backend accepted the request but sent nothing for " + whole_seconds(limit) +
         " s. A very large model or a very long prompt can take this long; raise Chat Reply Timeout "
         "in Settings, General, or restart the backend if it is not working.";
}

std::string idle_text(milliseconds limit) {
  return "the backend stopped sending data (nothing for " + whole_seconds(limit) +
         " s). The model server may have crashed or been killed — check that it is still running "
         "and try again.";
}

struct WholeAnswer {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> content_type;
};

core::Error open_error(const ProxyOpenError& error, const std::string& prefix) {
  using core::ErrorKind;
  switch (error.kind) {
    case ProxyOpenError::Kind::kRefused: return core::Error::make(ErrorKind::kInvalidArgument, error.message);
    case ProxyOpenError::Kind::kCancelled: return core::Error::make(ErrorKind::kCancelled, prefix + "cancelled");
    case ProxyOpenError::Kind::kDeadline: return core::Error::make(ErrorKind::kTimedOut, prefix + error.message);
    default: return core::Error::make(ErrorKind::kIo, prefix + error.message);
  }
}

// Shared by the two one-piece commands: answers the body bytes or the error.
asio::awaitable<core::Result<WholeAnswer>> call_once(backends::BackendsMembers state, ProxyCallArgs args,
                                                                   milliseconds timeout, const char* label,
                                                                   bool cancellable) {
  auto prepared = prepare_proxied_request(state, args.url, args.method, args.body, args.headers, timeout);
  if (!prepared) co_return std::unexpected(prepared.error());
  std::unique_ptr<core::CancelGuard> guard;
  core::CancelToken cancel = core::make_cancel_token();
  if (cancellable && args.call_id) {
    guard = core::register_cancellable(*state.call_cancels, *args.call_id);
    cancel = guard->token();
  }
  std::string prefix = std::string(label) + ": ";
  std::expected<AsyncProxyAnswer, ProxyOpenError> answer =
      co_await open_proxied_async(std::move(*prepared), cancel, far_future());
  if (!answer) co_return std::unexpected(open_error(answer.error(), prefix));
  BodyRead body = co_await read_body(*answer->stream, announced_length(answer->head.headers), cancel);
  if (body.outcome == BodyRead::Outcome::kCancelled) co_return core::fail(core::ErrorKind::kCancelled, prefix + "cancelled");
  int status = answer->head.status;
  auto content_type = net::find_header(answer->head.headers, "content-type");
  if (status < 200 || status > 299) {
    std::string text = body.outcome == BodyRead::Outcome::kComplete
                           ? decode_body_text(as_text(body.bytes), content_type)
                           : std::string();
    co_return core::fail(core::ErrorKind::kOther, http_status_text(status, text));
  }
  if (body.outcome == BodyRead::Outcome::kFailed) co_return core::fail(core::ErrorKind::kIo, body.error);
  WholeAnswer whole;
  whole.bytes = std::move(body.bytes);
  whole.content_type = content_type;
  co_return whole;
}

}  // namespace

asio::awaitable<core::Result<std::string>> proxy_localhost(backends::BackendsMembers state,
                                                                        ProxyCallArgs args) {
  milliseconds timeout = args.timeout_ms ? clamp_ms(*args.timeout_ms) : kDefaultCallTimeout;
  core::Result<WholeAnswer> answer =
      co_await call_once(state, std::move(args), timeout, "proxy_localhost", true);
  if (!answer) co_return std::unexpected(answer.error());
  co_return decode_body_text(as_text(answer->bytes), answer->content_type);
}

asio::awaitable<core::Result<std::vector<std::uint8_t>>> proxy_localhost_stream(backends::BackendsMembers state,
                                                                               ProxyCallArgs args) {
  args.call_id.reset();
  core::Result<WholeAnswer> answer =
      co_await call_once(state, std::move(args), kStreamCallTimeout, "proxy_localhost_stream", false);
  if (!answer) co_return std::unexpected(answer.error());
  co_return std::move(answer->bytes);
}

StreamLimits stream_limits(std::optional<uint64_t> idle_ms, std::optional<uint64_t> first_ms) {
  StreamLimits limits;
  limits.idle = idle_ms ? clamp_ms(*idle_ms) : kDefaultIdle;
  if (!first_ms) {
    limits.first_piece = kDefaultFirstPiece;
  } else if (*first_ms == 0) {
    limits.first_piece = kFirstPieceCap;
  } else {
    limits.first_piece = std::min(clamp_ms(*first_ms), kFirstPieceCap);
  }
  limits.client_total = std::max<milliseconds>(limits.first_piece, seconds(3600)) + seconds(3600);
  return limits;
}

asio::awaitable<core::Status> proxy_localhost_stream_chunked(backends::BackendsMembers state,
                                                                                ProxyStreamArgs args,
                                                                                ChunkChannel channel) {
  StreamLimits limits = stream_limits(args.idle_timeout_ms, args.first_chunk_timeout_ms);
  auto prepared = prepare_proxied_request(state, args.url, args.method, args.body, args.headers,
                                          limits.client_total);
  if (!prepared) co_return std::unexpected(prepared.error());
  std::unique_ptr<core::CancelGuard> guard;
  core::CancelToken cancel = core::make_cancel_token();
  if (args.stream_id) {
    guard = core::register_cancellable(*state.stream_cancels, *args.stream_id);
    cancel = guard->token();
  }
  // Ending quietly: the end message, then null.
  auto end_quietly = [&]() -> core::Status {
    channel(std::string_view());
    return {};
  };

  auto sent_at = Clock::now();
  std::expected<AsyncProxyAnswer, ProxyOpenError> answer =
      co_await open_proxied_async(std::move(*prepared), cancel, sent_at + limits.first_piece);
  if (!answer) {
    ProxyOpenError::Kind kind = answer.error().kind;
    if (kind == ProxyOpenError::Kind::kRefused) co_return core::fail(core::ErrorKind::kInvalidArgument, answer.error().message);
    if (kind == ProxyOpenError::Kind::kCancelled) co_return end_quietly();
    if (kind == ProxyOpenError::Kind::kDeadline) co_return core::fail(core::ErrorKind::kTimedOut, first_piece_text(limits.first_piece));
    co_return core::fail(core::ErrorKind::kIo, "proxy_localhost_stream_chunked: " + answer.error().message);
  }
  net::AsyncHttpStream& stream = *answer->stream;
  int status = answer->head.status;
  if (status < 200 || status > 299) {
    BodyRead body = co_await read_body(stream, std::nullopt, cancel);
    if (body.outcome == BodyRead::Outcome::kCancelled) co_return end_quietly();
    std::string text = body.outcome == BodyRead::Outcome::kComplete
                           ? decode_body_text(as_text(body.bytes), net::find_header(answer->head.headers, "content-type"))
                           : std::string();
    co_return core::fail(core::ErrorKind::kOther, http_status_text(status, text));
  }

  bool forwarded = false;
  for (;;) {
    auto deadline = Clock::now() + (forwarded ? limits.idle : limits.first_piece);
    net::HttpStream::Event event = co_await stream.next(deadline, cancel);
    if (event.kind == Kind::kData) {
      if (event.data.empty()) continue;
      if (!channel(event.data)) {
        stream.abort();
        co_return end_quietly();
      }
      forwarded = true;
    } else if (event.kind == Kind::kEnd || event.kind == Kind::kCancelled) {
      co_return end_quietly();
    } else if (event.kind == Kind::kFailed) {
      if (forwarded) channel(std::string_view());
      co_return core::fail(core::ErrorKind::kIo, event.error.message);
    } else if (event.kind == Kind::kDeadline) {
      if (!forwarded) co_return core::fail(core::ErrorKind::kTimedOut, first_piece_text(limits.first_piece));
      channel(std::string_view());
      co_return core::fail(core::ErrorKind::kTimedOut, idle_text(limits.idle));
    }
  }
}

void cancel_proxy_call(backends::BackendsMembers state, const std::string& call_id) {
  core::cancel_by_id(*state.call_cancels, call_id);
}

void cancel_proxy_stream(backends::BackendsMembers state, const std::string& stream_id) {
  core::cancel_by_id(*state.stream_cancels, stream_id);
}

}  // namespace velto::backends
