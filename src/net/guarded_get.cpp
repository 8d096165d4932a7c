#include "net/guarded_get.h"

#include <algorithm>
#include <type_traits>

namespace velto::backends {
namespace {

using Kind = net::HttpStream::EventKind;
using Clock = GuardedGetOptions::Clock;
using core::ErrorKind;

// A wait bound for the stream: the deadline, or one far enough to mean none.
Clock::time_point wait_bound(const std::optional<Clock::time_point>& deadline) {
  return deadline.value_or(Clock::now() + std::chrono::hours(24 * 400));
}

}  // namespace

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string header_text(const net::HttpHeaders& headers, std::string_view name) {
  auto value = net::find_header(headers, name);
  if (!value) return "";
  bool visible = std::all_of(value->begin(), value->end(), [](char c) {
    return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
  });
  return visible ? *value : "";
}

core::Result<GuardedAnswer> guarded_get(const std::string& url, const GuardedGetOptions& options) {
  std::string current = url;
  int requests = 0;
  for (;;) {
    if (requests > options.max_redirects) return core::fail(ErrorKind::kInvalidArgument, options.too_many_redirects);
    ++requests;
    auto vetted = options.vet(current);
    if (!vetted) return std::unexpected(vetted.error());
    if (options.deadline && Clock::now() >= *options.deadline) {
      return core::fail(ErrorKind::kTimedOut, options.timed_out);
    }
    auto parsed = net::parse_url(current);
    if (!parsed) return core::fail(ErrorKind::kInvalidArgument, "Invalid URL: " + parsed.error());
    auto timeout = options.timeout;
    if (options.deadline) {
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*options.deadline - Clock::now());
      timeout = std::min(timeout, std::max(remaining, std::chrono::milliseconds(1)));
    }
    auto client = guarded_http_client(parsed->host_text(), *vetted, timeout, options.user_agent);
    if (!client) return std::unexpected(client.error());
    net::HttpRequest request = client->request(*parsed);
    request.accept_compressed = options.accept_compressed;
    request.headers = options.headers;
    if (options.decorate) options.decorate(current, request);
    auto stream = net::HttpStream::start(std::move(request));
    auto event = stream->next(wait_bound(options.deadline), nullptr);
    if (event.kind == Kind::kDeadline) return core::fail(ErrorKind::kTimedOut, options.timed_out);
    if (event.kind != Kind::kHead) {
      core::Error error = event.kind == Kind::kFailed ? event.error : core::Error::make(ErrorKind::kIo, "no answer");
      return core::fail(error.kind == ErrorKind::kTimedOut ? ErrorKind::kTimedOut : ErrorKind::kIo,
                        options.transport_failed(error));
    }
    std::string location = header_text(event.head.headers, "location");
    if (!is_redirect_status(event.head.status) || location.empty()) {
      return GuardedAnswer{current, std::move(stream), std::move(event.head)};
    }
    auto target = net::parse_url(location, &*parsed);
    if (!target) return core::fail(ErrorKind::kInvalidArgument, "Invalid redirect target: " + target.error());
    current = target->serialize();
  }
}

namespace {

template <typename Body>
core::Result<Body> guarded_read_capped(GuardedAnswer& answer, const BodyCap& cap,
                                       std::optional<Clock::time_point> deadline) {
  if (answer.head.content_length && *answer.head.content_length > cap.limit) {
    return core::fail(ErrorKind::kInvalidArgument, cap.too_large);
  }
  Body body;
  for (;;) {
    auto event = answer.stream->next(wait_bound(deadline), nullptr);
    switch (event.kind) {
      case Kind::kData:
        if (body.size() + event.data.size() > cap.limit) return core::fail(ErrorKind::kInvalidArgument, cap.too_large);
        if constexpr (std::is_same_v<Body, std::string>) {
          body += event.data;
        } else {
          if (body.capacity() == 0) body.reserve(answer.head.content_length.value_or(cap.limit));
          body.insert(body.end(), event.data.begin(), event.data.end());
        }
        break;
      case Kind::kEnd: return body;
      case Kind::kDeadline: return core::fail(ErrorKind::kTimedOut, cap.timed_out);
      case Kind::kFailed:
        // The transfer's own timer is set from the same deadline and may
        // fire a moment before the wait here sees it pass.
        if (event.error.kind == ErrorKind::kTimedOut && deadline) return core::fail(ErrorKind::kTimedOut, cap.timed_out);
        return core::fail(event.error.kind == ErrorKind::kTimedOut ? ErrorKind::kTimedOut : ErrorKind::kIo,
                          cap.read_failed(event.error));
      default: break;
    }
  }
}

}  // namespace

core::Result<std::string> read_capped(GuardedAnswer& answer, const BodyCap& cap,
                                      std::optional<Clock::time_point> deadline) {
  return guarded_read_capped<std::string>(answer, cap, deadline);
}

core::Result<std::vector<std::uint8_t>> read_capped_bytes(GuardedAnswer& answer, const BodyCap& cap,
                                                          std::optional<Clock::time_point> deadline) {
  return guarded_read_capped<std::vector<std::uint8_t>>(answer, cap, deadline);
}

}  // namespace velto::backends
