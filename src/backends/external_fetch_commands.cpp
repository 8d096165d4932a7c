#include "backends/external_fetch_commands.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "net/body_text.h"
#include "net/guarded_get.h"
#include "core/errors.h"
#include "net/host_rules.h"
#include "net/http_client.h"

namespace velto::backends {
namespace {

using core::ErrorKind;

constexpr const char* kFetchUserAgent = "DuvodAV/2.0";

// Test builds trust the certificate file KH_TEST_CA_FILE names instead of the
// system's, so tests can serve https from stand-ins.
std::optional<std::string> test_ca_file() {
#ifdef VELTO_TEST_BUILD
  if (const char* ca = std::getenv("KH_TEST_CA_FILE"); ca != nullptr && *ca != '\0') return std::string(ca);
#endif
  return std::nullopt;
}

GuardedGetOptions fetch_options(const std::string& label, std::chrono::milliseconds timeout,
                                const std::optional<std::string>& token, const FetchOptions& options) {
  GuardedGetOptions get;
  ResolveOptions resolve = options.resolve;
  get.vet = [resolve](const std::string& url) { return check_fetch_url(url, resolve); };
  get.max_redirects = options.max_redirects;
  get.timeout = timeout;
  get.user_agent = kFetchUserAgent;
  std::optional<std::string> value;
  if (token) value = "Bearer " + *token;
  get.decorate = [value, ca_file = test_ca_file()](const std::string& url, net::HttpRequest& request) {
    if (ca_file) request.ca_file = *ca_file;
    if (value && net::may_send_civitai_token(url)) request.headers.push_back({"Authorization", *value});
  };
  get.too_many_redirects = label + ": too many redirects";
  get.timed_out = label + ": timed out";
  get.transport_failed = [label](const core::Error& error) { return label + ": " + error.message; };
  return get;
}

BodyCap text_cap(uint64_t limit, std::string too_large) {
  return BodyCap{limit, std::move(too_large), "timed out",
                 [](const core::Error& error) { return error.message; }};
}

core::Result<GuardedAnswer> fetch_ok(const std::string& label, const std::string& url,
                                     std::chrono::milliseconds timeout, const std::optional<std::string>& token,
                                     const FetchOptions& options) {
  auto answer = guarded_get(url, fetch_options(label, timeout, token, options));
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
  GuardedAnswer answer = TRY(fetch_ok("fetch_external", url, std::chrono::seconds(60), auth_token, options));
  std::string body = TRY(read_capped(answer,
                                     text_cap(kFetchTextLimit, "The answer from " + net::redacted_url_text(url) +
                                                                   " is larger than 16 MB, so it was not read."),
                                     std::nullopt));
  return decode_body_text(body, net::find_header(answer.head.headers, "content-type"));
}

core::Result<std::vector<std::uint8_t>> fetch_external_bytes(const std::string& url, const FetchOptions& options) {
  GuardedAnswer answer =
      TRY(fetch_ok("fetch_external_bytes", url, std::chrono::seconds(300), std::nullopt, options));
  return read_capped_bytes(
      answer,
      text_cap(kFetchBytesLimit, "The answer from " + net::redacted_url_text(url) +
                                     " is larger than 256 MB, the most this call returns, so it was not read."),
      std::nullopt);
}

}  // namespace velto::backends
