#include "desktop/browser_host.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdexcept>

#include "desktop/placeholder_page.h"

namespace velto::desktop {
namespace {

constexpr std::string_view kSecretCookie = "kh_browser_secret";

bool same_secret(std::string_view given, const std::string& secret) {
  return given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace

std::string new_browser_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw std::runtime_error("the system's random generator failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string query_value(std::string_view target, std::string_view name) {
  auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos) {
      return std::string(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return std::string(pair.substr(eq + 1));
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

BrowserHost::BrowserHost(std::string secret) : secret_(std::move(secret)) {}

BrowserHost::~BrowserHost() { stop(); }

core::Result<std::unique_ptr<BrowserHost>> BrowserHost::start(net::asio::io_context& io,
                                                              const BrowserHostOptions& options) {
  auto host = std::make_unique<BrowserHost>(new_browser_secret());
  net::ServerOptions server_options;
  server_options.address = "127.0.0.1";
  server_options.port = options.port;
  BrowserHost* self = host.get();
  host->server_ = TRY(net::HttpServer::start(
      io, server_options, [self](net::HttpExchange& exchange) { return self->handle(exchange); }));
  return host;
}

uint16_t BrowserHost::port() const { return server_ ? server_->port() : 0; }

std::string BrowserHost::address() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/?secret=" + secret_;
}

void BrowserHost::stop() {
  if (server_) server_->stop();
}

bool BrowserHost::host_allowed(std::string_view host) const {
  std::string port_text = std::to_string(port());
  return host == "127.0.0.1:" + port_text || host == "localhost:" + port_text;
}

bool BrowserHost::origin_allowed(std::string_view origin) const {
  std::string port_text = std::to_string(port());
  return origin == "http://127.0.0.1:" + port_text || origin == "http://localhost:" + port_text;
}

net::asio::awaitable<void> BrowserHost::handle(net::HttpExchange& exchange) {
  namespace http = net::http;
  const auto& request = exchange.request();

  bool origin_ok = true;
  if (auto origin = request.find(http::field::origin); origin != request.end()) {
    origin_ok = origin_allowed(net::to_std(origin->value()));
  }
  if (!host_allowed(net::to_std(request[http::field::host])) || !origin_ok) {
    co_await exchange.respond(net::make_response(http::status::forbidden,
                                                 "This address does not belong to Velto AI."));
    co_return;
  }

  bool by_query = same_secret(query_value(net::to_std(request.target()), "secret"), secret_);
  bool by_cookie = same_secret(cookie_value(net::to_std(request[http::field::cookie]), kSecretCookie), secret_);
  if (!by_query && !by_cookie) {
    co_await exchange.respond(net::make_response(
        http::status::forbidden,
        "Open Velto AI with the address it printed when it started; it carries the secret."));
    co_return;
  }

  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    auto response = net::make_response(http::status::method_not_allowed, "Method not allowed.");
    response.set(http::field::allow, "GET, HEAD");
    co_await exchange.respond(std::move(response));
    co_return;
  }

  std::string_view target = net::to_std(request.target());
  std::string_view path = target.substr(0, target.find('?'));
  if (path != "/" && path != "/index.html") {
    co_await exchange.respond(net::make_response(http::status::not_found, "Not found."));
    co_return;
  }
  auto response = net::make_response(http::status::ok, std::string(kPlaceholderPage),
                                     "text/html; charset=utf-8");
  response.set("Content-Security-Policy",
               "default-src 'none'; style-src 'unsafe-inline'");
  if (by_query) {
    std::string cookie(kSecretCookie);
    cookie.append("=").append(secret_).append("; Path=/; HttpOnly; SameSite=Strict");
    response.set(http::field::set_cookie, cookie);
  }
  co_await exchange.respond(std::move(response));
}

}  // namespace velto::desktop
