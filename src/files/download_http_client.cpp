#include "files/download_http_client.h"

#include <cstdlib>

#include "core/errors.h"
#include "net/url.h"

namespace velto::files {
namespace {

using Kind = net::HttpStream::EventKind;

// Downloads follow up to 10 redirects; the policy counts the first address too.
constexpr size_t kRedirectLimit = 11;

// An address the guard or the redirect policy turned down.
std::unexpected<core::Error> refused(std::string text) {
  return core::fail(core::ErrorKind::kInvalidArgument, std::move(text));
}

// The host could not be reached or answered nothing usable.
std::unexpected<core::Error> unavailable(std::string text) {
  return core::fail(core::ErrorKind::kUnavailable, std::move(text));
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

core::Result<OpenedDownload> DownloadHttpClient::open(const std::string& url, const std::string& method,
                                                     const net::HttpHeaders& headers,
                                                     const TokenForUrl& token_for,
                                                     const core::CancelToken& cancel) const {
  auto vetted = backends::check_fetch_url(url, resolve);
  if (!vetted) return refused(core::error_text(vetted.error()));
  std::string current = url;
  bool any_token = false;
  for (size_t visited = 1;; ++visited) {
    auto parsed = net::parse_url(current);
    if (!parsed) return refused("Request failed: Invalid URL: " + parsed.error());
    auto client = backends::guarded_http_client(parsed->host_text(), *vetted, net::kNoTimeLimit, user_agent);
    if (!client) return unavailable(core::error_text(client.error()));
    net::HttpRequest request = client->request(*parsed, method);
    request.connect_timeout = connect;
    request.accept_compressed = false;
    request.headers = headers;
    request.ca_file = ca_file;
    std::optional<std::string> token = token_for ? token_for(current) : std::nullopt;
    if (token) {
      request.headers.push_back({"Authorization", "Bearer " + *token});
      any_token = true;
    }
    auto stream = net::HttpStream::start(std::move(request));
    auto event = stream->next(read_deadline(), cancel);
    if (event.kind == Kind::kCancelled) return core::fail(core::ErrorKind::kCancelled, "Request failed: cancelled");
    if (event.kind == Kind::kDeadline) return core::fail(core::ErrorKind::kTimedOut, "Request failed: operation timed out");
    if (event.kind != Kind::kHead) return unavailable("Request failed: " + core::error_text(event.error));
    auto location = net::find_header(event.head.headers, "location");
    if (!is_redirect(event.head.status) || !location || location->empty()) {
      return OpenedDownload{std::move(stream), std::move(event.head), current, any_token};
    }
    stream.reset();
    auto target = net::parse_url(*location, &*parsed);
    if (!target) return unavailable("Request failed: Invalid redirect target: " + target.error());
    std::string next = target->serialize();
    auto hop = backends::guarded_redirect_policy(next, visited, kRedirectLimit, resolve);
    if (!hop) return refused("Request failed: " + hop.error().message);
    vetted = std::move(hop);
    current = std::move(next);
  }
}

core::Result<DownloadHttpClient> download_http_client(unsigned connect_seconds, unsigned read_seconds,
                                                     const backends::ResolveOptions& resolve) {
  DownloadHttpClient client;
  client.connect = std::chrono::seconds(connect_seconds);
  client.read = std::chrono::seconds(read_seconds);
  client.resolve = resolve;
#ifdef VELTO_TEST_BUILD
  if (const char* ca = std::getenv("KH_TEST_CA_FILE"); ca != nullptr && *ca != '\0') client.ca_file = ca;
#endif
  return client;
}

}  // namespace velto::files
