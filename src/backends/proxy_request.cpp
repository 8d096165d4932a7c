#include "backends/proxy_request.h"

#include <nlohmann/json.hpp>

#include <functional>

#include "net/external_fetch_guard.h"
#include "backends/members.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/text.h"
#include "engine/engine_key.h"
#include "engine/split_gguf_name.h"
#include "net/host_rules.h"

namespace velto::backends {
namespace {

using Clock = std::chrono::steady_clock;

bool named(std::string_view name, std::string_view wanted) {
  return core::to_lower_ascii(name) == wanted;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool needs_lookup(const std::string& host) {
  return !host.empty() && !net::host_ip_literal(host) && host != "localhost" &&
         !host.ends_with(".localhost");
}

bool same_origin(const net::Url& a, const net::Url& b) {
  return a.scheme == b.scheme && a.host_text() == b.host_text() &&
         a.port_or_default() == b.port_or_default();
}

std::string without_blocked_prefix(const std::string& text) {
  constexpr std::string_view kPrefix = "Blocked: ";
  return text.starts_with(kPrefix) ? text.substr(kPrefix.size()) : text;
}

// Resolves a domain target, refuses metadata answers and pins the rest.
std::optional<ProxyOpenError> pin_target(net::HttpRequest& request, const net::Url& url,
                                         std::chrono::milliseconds bound) {
  request.resolve.clear();
  std::string host = url.host_text();
  if (!needs_lookup(host)) return std::nullopt;
  ResolveOptions options;
  options.bound = bound;
  auto answers = resolve_host(host, url.port_or_default().value_or(80), options);
  if (!answers) {
    return ProxyOpenError{ProxyOpenError::Kind::kSendFailed,
                          without_blocked_prefix(core::error_text(answers.error()))};
  }
  if (answers->empty()) {
    return ProxyOpenError{ProxyOpenError::Kind::kSendFailed, "'" + host + "' resolved to no address"};
  }
  for (const auto& answer : *answers) {
    if (net::is_metadata_host(answer.ip.text())) {
      return ProxyOpenError{ProxyOpenError::Kind::kRefused, proxy_metadata_refusal(host)};
    }
  }
  request.resolve = pin_entries(host, *answers);
  return std::nullopt;
}

// Rewrites `request` for the next hop as the platform client would.
void apply_redirect(net::HttpRequest& request, int status, const net::Url& from, const net::Url& to) {
  bool to_get = status == 303 || ((status == 301 || status == 302) && request.method == "POST");
  if (to_get) {
    request.method = "GET";
    request.body.reset();
    std::erase_if(request.headers, [](const net::HttpHeader& h) {
      return named(h.name, "content-type") || named(h.name, "content-length");
    });
  }
  if (!same_origin(from, to)) {
    std::erase_if(request.headers, [](const net::HttpHeader& h) {
      return named(h.name, "authorization") || named(h.name, "x-api-key") ||
             named(h.name, "cookie") || named(h.name, "proxy-authorization");
    });
  }
  request.url = to.serialize();
}

}  // namespace

std::string map_proxy_method(const std::optional<std::string>& method) {
  if (method && (*method == "POST" || *method == "PUT" || *method == "DELETE")) return *method;
  return "GET";
}

std::string model_file_id(std::string_view model) {
  size_t slash = model.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? model : model.substr(slash + 1);
  if (name.size() >= 5 && core::to_lower_ascii(name.substr(name.size() - 5)) == ".gguf") {
    name.remove_suffix(5);
  }
  if (auto split = engine::parse_split_gguf_name(name)) return split->base;
  return std::string(name);
}

std::optional<HeaderMap> backend_auth_headers(std::string_view url, const std::vector<uint16_t>& engine_ports,
                                              const std::optional<HeaderMap>& headers) {
  if (!engine::is_localhost_url(url, engine_ports)) return headers;
  HeaderMap out;
  if (headers) {
    for (const auto& [name, value] : *headers) {
      if (!named(name, "authorization") && !named(name, "x-api-key")) out.emplace_back(name, value);
    }
  }
  out.emplace_back("Authorization", engine::engine_bearer_header());
  return out;
}

void filter_proxy_headers(net::HttpRequest& request, const std::optional<std::string>& body,
                          const std::optional<HeaderMap>& headers) {
  bool has_content_type = false;
  if (headers) {
    for (const auto& [name, value] : *headers) has_content_type |= named(name, "content-type");
  }
  if (body) {
    if (!has_content_type) request.headers.push_back({"Content-Type", "application/json"});
    request.body = *body;
  }
  if (!headers) return;
  for (const auto& [name, value] : *headers) {
    if (named(name, "content-length") || named(name, "host") || named(name, "transfer-encoding") ||
        named(name, "connection")) {
      continue;
    }
    request.headers.push_back({name, value});
  }
}

std::optional<std::string> engine_model_guard(backends::BackendsMembers state, const net::Url& url,
                                              const std::optional<std::string>& body) {
  uint16_t engine_port = 0;
  std::string model_path;
  {
    auto engine = state.engine_server.lock();
    if (!engine->has_value()) return std::nullopt;
    engine_port = (*engine)->port;
    model_path = (*engine)->model_path;
  }
  std::string host = url.host_text();
  bool loopback = host == "[::1]" || host == "127.0.0.1" || host == "localhost";
  if (auto address = net::parse_ip(host); address && !address->v6 && (address->v4 >> 24) == 127) {
    loopback = true;
  }
  if (!loopback) return std::nullopt;
  // The parser drops a port equal to the scheme's default; such a port is
  // still explicit in the text, but an engine never listens on 80 or 443.
  if (!url.port || *url.port != engine_port) return std::nullopt;
  std::string path = url.path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.ends_with("/chat/completions") && !path.ends_with("/completions") &&
      !path.ends_with("/infill")) {
    return std::nullopt;
  }
  std::string loaded = model_file_id(model_path);
  if (loaded.empty() || !body) return std::nullopt;
  auto parsed = core::parse_json_bounded(*body);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("model") ||
      !parsed["model"].is_string()) {
    return std::nullopt;
  }
  std::string model(core::trim(parsed["model"].get<std::string>()));
  if (model.empty()) return std::nullopt;
  size_t sep = model.find("::");
  if (sep != std::string::npos && model.find("::", sep + 2) == std::string::npos) {
    model = model.substr(sep + 2);
  }
  std::string requested = model_file_id(model);
  if (requested.empty() || requested == loaded) return std::nullopt;
  return "The Velto Engine has \"" + loaded + "\" loaded, but this request asked for \"" + requested +
         "\". The engine answers with the model it was started with, whatever the model field says, "
         "so this request was refused instead of being answered by the wrong model. Load \"" +
         requested + "\" first (Models, or the chat model picker) and send again.";
}

core::Result<ProxyClient> proxy_client(std::chrono::milliseconds total_timeout,
                                       AllowListSnapshot snapshot) {
  ProxyClient client;
  client.total_timeout = total_timeout;
  client.snapshot = std::move(snapshot);
  return client;
}

core::Result<PreparedRequest> prepare_proxied_request(
    backends::BackendsMembers state, std::string_view url_text, const std::optional<std::string>& method,
    const std::optional<std::string>& body, const std::optional<HeaderMap>& headers,
    std::chrono::milliseconds total_timeout) {
  AllowListSnapshot snapshot = proxy_allow_list(state);
  net::Url url = TRY(check_proxy_url(url_text, snapshot));
  if (auto refusal = engine_model_guard(state, url, body)) {
    return core::fail(core::ErrorKind::kInvalidArgument, *refusal);
  }
  auto auth = backend_auth_headers(url_text, engine::engine_ports_in_use(state), headers);
  ProxyClient client = TRY(proxy_client(total_timeout, std::move(snapshot)));
  PreparedRequest prepared{net::HttpRequest{}, url, std::move(client)};
  prepared.request.method = map_proxy_method(method);
  prepared.request.url = url.serialize();
  prepared.request.total_timeout = total_timeout;
  prepared.request.user_agent = kProxyUserAgent;
  filter_proxy_headers(prepared.request, body, auth);
  return prepared;
}

namespace {

ProxyOpenError send_failed(std::string message) {
  return ProxyOpenError{ProxyOpenError::Kind::kSendFailed, std::move(message)};
}

// What the first event of a hop says: its answer head, or why there is none.
std::expected<net::HttpHead, ProxyOpenError> head_of(net::HttpStream::Event event) {
  using Kind = net::HttpStream::EventKind;
  if (event.kind == Kind::kHead) return std::move(event.head);
  if (event.kind == Kind::kCancelled) return std::unexpected(ProxyOpenError{ProxyOpenError::Kind::kCancelled, {}});
  if (event.kind == Kind::kDeadline) return std::unexpected(ProxyOpenError{ProxyOpenError::Kind::kDeadline, {}});
  if (event.kind == Kind::kFailed) return std::unexpected(send_failed(event.error.message));
  return std::unexpected(send_failed("the server sent no answer head"));
}

// After an answer head: none when it is the final answer, else the next
// target (already judged against the request's allow-list snapshot).
std::expected<std::optional<net::Url>, ProxyOpenError> redirect_target(const net::HttpHead& head,
                                                                       const net::Url& current, int followed,
                                                                       const ProxyClient& client) {
  auto location = net::find_header(head.headers, "location");
  std::optional<net::Url> target;
  if (is_redirect(head.status) && location) {
    auto resolved = net::parse_url(*location, &current);
    if (resolved) target = std::move(*resolved);
  }
  if (!target) return std::optional<net::Url>();
  if (followed >= client.max_redirects) {
    return std::unexpected(
        send_failed("error following redirect for url (" + target->redacted() + "): too many redirects"));
  }
  auto allowed = check_proxy_url(target->serialize(), client.snapshot);
  if (!allowed) {
    return std::unexpected(send_failed("error following redirect for url (" + target->redacted() +
                                       "): redirect to a host outside the proxy allow-list"));
  }
  return std::optional<net::Url>(std::move(*allowed));
}

// The hop's share of the exchange's one total limit; never a computed zero,
// which curl would read as "no limit".
void set_hop_limit(net::HttpRequest& request, const ProxyClient& client, Clock::time_point total_deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(total_deadline - Clock::now());
  request.total_timeout = std::max(left, std::chrono::milliseconds(1));
  if (client.total_timeout.count() <= 0) request.total_timeout = std::chrono::milliseconds(0);
}

}  // namespace

std::expected<ProxyAnswer, ProxyOpenError> open_proxied(PreparedRequest prepared,
                                                        const core::CancelToken& cancel,
                                                        Clock::time_point head_deadline,
                                                        std::chrono::milliseconds lookup_bound) {
  net::HttpRequest request = std::move(prepared.request);
  net::Url current = std::move(prepared.url);
  auto total_deadline = Clock::now() + prepared.client.total_timeout;
  int followed = 0;
  for (;;) {
    if (cancel && cancel->cancelled()) return std::unexpected(ProxyOpenError{ProxyOpenError::Kind::kCancelled, {}});
    if (auto refusal = pin_target(request, current, lookup_bound)) return std::unexpected(*refusal);
    set_hop_limit(request, prepared.client, total_deadline);
    auto stream = net::HttpStream::start(request);
    auto head = head_of(stream->next(head_deadline, cancel));
    if (!head) return std::unexpected(head.error());
    auto target = redirect_target(*head, current, followed, prepared.client);
    if (!target) return std::unexpected(target.error());
    if (!*target) return ProxyAnswer{std::move(stream), std::move(*head)};
    stream.reset();  // drops the redirect answer's connection
    ++followed;
    apply_redirect(request, head->status, current, **target);
    current = std::move(**target);
  }
}

boost::asio::awaitable<std::expected<AsyncProxyAnswer, ProxyOpenError>> open_proxied_async(
    PreparedRequest prepared, core::CancelToken cancel, Clock::time_point head_deadline,
    std::chrono::milliseconds lookup_bound) {
  net::HttpRequest request = std::move(prepared.request);
  net::Url current = std::move(prepared.url);
  auto total_deadline = Clock::now() + prepared.client.total_timeout;
  int followed = 0;
  for (;;) {
    if (cancel && cancel->cancelled()) {
      co_return std::unexpected(ProxyOpenError{ProxyOpenError::Kind::kCancelled, {}});
    }
    std::optional<ProxyOpenError> refusal;
    if (needs_lookup(current.host_text())) {
      std::function<void()> lookup = [&] { refusal = pin_target(request, current, lookup_bound); };
      co_await net::run_on_helper_thread(lookup);
    } else {
      request.resolve.clear();
    }
    if (refusal) co_return std::unexpected(*refusal);
    set_hop_limit(request, prepared.client, total_deadline);
    auto stream = std::make_unique<net::AsyncHttpStream>(request);
    net::HttpStream::Event event = co_await stream->next(head_deadline, cancel);
    auto head = head_of(std::move(event));
    if (!head) co_return std::unexpected(head.error());
    auto target = redirect_target(*head, current, followed, prepared.client);
    if (!target) co_return std::unexpected(target.error());
    if (!*target) {
      AsyncProxyAnswer answer;
      answer.stream = std::move(stream);
      answer.head = std::move(*head);
      co_return answer;
    }
    stream.reset();  // drops the redirect answer's connection
    ++followed;
    apply_redirect(request, head->status, current, **target);
    current = std::move(**target);
  }
}

}  // namespace velto::backends
