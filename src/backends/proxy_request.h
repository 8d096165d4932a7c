// Request shaping shared by the proxy commands (and ComfyUI's image upload):
// allow-list gate, the engine model guard, the engine key, the header rules,
// and sending with the proxy's redirect policy (at most two redirects, each
// target judged against the request's own allow-list snapshot, followed by
// hand with the usual method and header rules).
//
// Domain names other than localhost are resolved once per hop (5 s bound);
// an answer in a metadata or link-local range refuses the request, and the
// connection is pinned to the answers, so a name can never lead the proxy to
// an address it did not see. Header values and bodies are never logged.
//
// open_proxied blocks its thread while it resolves and waits for the answer
// head: run it on the blocking pool. open_proxied_async does the same from a
// coroutine without blocking (a name lookup runs on a helper thread).
// Thread-safe (no shared state).
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/proxy_allow_list.h"
#include "core/cancel_registry.h"
#include "core/result.h"
#include "net/async_http.h"
#include "net/http_client.h"
#include "net/url.h"
#include "backends/members.h"


namespace velto::backends {

inline constexpr const char* kProxyUserAgent = "DuvodAV/2.0";

using HeaderMap = std::vector<std::pair<std::string, std::string>>;

// "POST", "PUT", "DELETE" as given; everything else (lower case included) is GET.
std::string map_proxy_method(const std::optional<std::string>& method);

std::string model_file_id(std::string_view model);

// The engine's key replaces any caller key for the engine's own ports over http.
std::optional<HeaderMap> backend_auth_headers(std::string_view url, const std::vector<uint16_t>& engine_ports,
                                              const std::optional<HeaderMap>& headers);

void filter_proxy_headers(net::HttpRequest& request, const std::optional<std::string>& body,
                          const std::optional<HeaderMap>& headers);

// None when the request may pass, else the refusal text.
std::optional<std::string> engine_model_guard(backends::BackendsMembers state, const net::Url& url,
                                              const std::optional<std::string>& body);

struct ProxyClient {
  std::chrono::milliseconds total_timeout{0};
  AllowListSnapshot snapshot;
  int max_redirects = 2;
};

core::Result<ProxyClient> proxy_client(std::chrono::milliseconds total_timeout,
                                       AllowListSnapshot snapshot);

struct PreparedRequest {
  net::HttpRequest request;
  net::Url url;
  ProxyClient client;
};

core::Result<PreparedRequest> prepare_proxied_request(
    backends::BackendsMembers state, std::string_view url, const std::optional<std::string>& method,
    const std::optional<std::string>& body, const std::optional<HeaderMap>& headers,
    std::chrono::milliseconds total_timeout);

// What stopped open_proxied before an answer head arrived.
struct ProxyOpenError {
  enum class Kind { kRefused, kSendFailed, kCancelled, kDeadline } kind;
  std::string message;  // kRefused: the whole text; kSendFailed: the error
};

struct ProxyAnswer {
  std::unique_ptr<net::HttpStream> stream;
  net::HttpHead head;
};

// Sends the request, following redirects by the proxy's policy, and waits
// for the final answer head until `head_deadline` or `cancel`.
std::expected<ProxyAnswer, ProxyOpenError> open_proxied(
    PreparedRequest prepared, const core::CancelToken& cancel,
    std::chrono::steady_clock::time_point head_deadline,
    std::chrono::milliseconds lookup_bound = std::chrono::seconds(5));

struct AsyncProxyAnswer {
  std::unique_ptr<net::AsyncHttpStream> stream;
  net::HttpHead head;
};

boost::asio::awaitable<std::expected<AsyncProxyAnswer, ProxyOpenError>> open_proxied_async(
    PreparedRequest prepared, core::CancelToken cancel, std::chrono::steady_clock::time_point head_deadline,
    std::chrono::milliseconds lookup_bound = std::chrono::seconds(5));

}  // namespace velto::backends
