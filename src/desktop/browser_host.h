// The browser host: serves the interface over loopback HTTP for machines
// without a display and for the browser tests (`velto --browser`).
//
// It listens on 127.0.0.1 only and refuses every request that lacks the
// per-launch secret (the "secret" query parameter on first load, then the
// cookie it sets), that names a Host other than its own address, or that comes
// from a foreign Origin. GET never changes anything.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "net/http_server.h"

namespace velto::desktop {

struct BrowserHostOptions {
  uint16_t port = 0;  // 0: an ephemeral port
};

class BrowserHost {
 public:
  static core::Result<std::unique_ptr<BrowserHost>> start(net::asio::io_context& io,
                                                          const BrowserHostOptions& options);
  ~BrowserHost();

  uint16_t port() const;
  // The address to open, secret included.
  std::string address() const;
  void stop();

  BrowserHost(std::string secret);

 private:
  net::asio::awaitable<void> handle(net::HttpExchange& exchange);
  bool host_allowed(std::string_view host) const;
  bool origin_allowed(std::string_view origin) const;

  std::string secret_;
  std::shared_ptr<net::HttpServer> server_;
};

// A fresh random secret: 32 bytes from the system's generator, as hex.
std::string new_browser_secret();

// The value of `name` in a "a=1&b=2" query text, or empty.
std::string query_value(std::string_view target, std::string_view name);
// The value of cookie `name` in a Cookie header, or empty.
std::string cookie_value(std::string_view header, std::string_view name);

}  // namespace velto::desktop
