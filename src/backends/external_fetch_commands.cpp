#include "backends/external_fetch_commands.h"

#include <algorithm>
#include <memory>

#include "backends/body_text.h"
#include "core/errors.h"
#include "net/host_rules.h"
#include "net/http_client.h"

namespace velto::backends {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = net::HttpStream::EventKind;
using core::ErrorKind;

constexpr const char* kFetchUserAgent = "DuvodAV/2.0";

struct FinalAnswer {
  std::unique_ptr<net::HttpStream> stream;
  net::HttpHead head;
};

Clock::time_point far_future() { return Clock::now() + std::chrono::hours(24 * 400); }

bool usable_location(const std::string& value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
  });
}

core::Result<FinalAnswer> guarded_get(const std::string& label, const std::string& url,
                                      std::chrono::milliseconds timeout,
                                      const std::optional<std::string>& token,
                                      const FetchOptions& options) {
  std::string current = url;
  int requests = 0;
  for (;;) {
    if (requests > options.max_redirects) {
      return core::fail(ErrorKind::kInvalidArgument, label + ": too many redirects");
    }
    ++requests;
    auto vetted = check_fetch_url(current, options.resolve);
    if (!vetted) return std::unexpected(vetted.error());
    auto parsed = net::parse_url(current);
    if (!parsed) return core::fail(ErrorKind::kInvalidArgument, "Invalid URL: " + parsed.error());
    auto client = guarded_http_client(parsed->host_text(), *vetted, timeout, kFetchUserAgent);
    if (!client) return std::unexpected(client.error());
    net::HttpRequest request = client->request(*parsed);
    if (token && net::is_civitai_host(current)) {
      request.headers.push_back({"Authorization", "Bearer " + *token});
    }
    auto stream = net::HttpStream::start(std::move(request));
    auto event = stream->next(far_future(), nullptr);
    if (event.kind != Kind::kHead) {
      return core::fail(ErrorKind::kIo, label + ": " + (event.kind == Kind::kFailed ? event.error.message
                                                                                   : std::string("no answer")));
    }
    int status = event.head.status;
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    auto location = net::find_header(event.head.headers, "location");
    if (!redirect || !location || !usable_location(*location)) {
      return FinalAnswer{std::move(stream), std::move(event.head)};
    }
    auto target = net::parse_url(*location, &*parsed);
    if (!target) {
      return core::fail(ErrorKind::kInvalidArgument, "Invalid redirect target: " + target.error());
    }
    current = target->serialize();
  }
}

// Reads the body up to `limit` bytes; the text names the limit on overflow.
core::Result<std::string> read_capped(FinalAnswer& answer, uint64_t limit, const std::string& too_large) {
  if (answer.head.content_length && *answer.head.content_length > limit) {
    return core::fail(ErrorKind::kInvalidArgument, too_large);
  }
  std::string body;
  for (;;) {
    auto event = answer.stream->next(far_future(), nullptr);
    switch (event.kind) {
      case Kind::kData:
        if (body.size() + event.data.size() > limit) {
          return core::fail(ErrorKind::kInvalidArgument, too_large);
        }
        body += event.data;
        break;
      case Kind::kEnd: return body;
      case Kind::kFailed: return core::fail(ErrorKind::kIo, event.error.message);
      default: break;
    }
  }
}

core::Result<FinalAnswer> fetch_ok(const std::string& label, const std::string& url,
                                   std::chrono::milliseconds timeout, const std::optional<std::string>& token,
                                   const FetchOptions& options) {
  auto answer = guarded_get(label, url, timeout, token, options);
  if (!answer) return answer;
  int status = answer->head.status;
  if (status < 200 || status > 299) {
    return core::fail(ErrorKind::kOther, "HTTP " + std::to_string(status) + ": " + net::redacted_url_text(url));
  }
  return answer;
}

}  // namespace

core::Result<std::string> fetch_external(const std::string& url, const std::optional<std::string>& auth_token,
                                         const FetchOptions& options) {
  FinalAnswer answer = TRY(fetch_ok("fetch_external", url, std::chrono::seconds(60), auth_token, options));
  std::string body = TRY(read_capped(answer, kFetchTextLimit,
                                     "The answer from " + net::redacted_url_text(url) +
                                         " is larger than 16 MB, so it was not read."));
  return decode_body_text(body, net::find_header(answer.head.headers, "content-type"));
}

core::Result<std::string> fetch_external_bytes(const std::string& url, const FetchOptions& options) {
  FinalAnswer answer = TRY(fetch_ok("fetch_external_bytes", url, std::chrono::seconds(300), std::nullopt, options));
  return read_capped(answer, kFetchBytesLimit,
                     "The answer from " + net::redacted_url_text(url) +
                         " is larger than 256 MB, so it was not read.");
}

}  // namespace velto::backends
