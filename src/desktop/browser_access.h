// The browser host's gate, as a pure function of the request's facts. Every
// request needs Host exactly 127.0.0.1:<port> and an Origin that is absent or
// exactly http://127.0.0.1:<port> (required on the WebSocket upgrade and on
// every non-GET request). The interface's own files hold nothing secret and
// need nothing more; the bridge WebSocket and every route that runs a command
// (browser_routes.h: the /local-api/ routes and "/ollama-search") also need
// the per-launch secret: the upgrade offers the subprotocol
// "velto-secret.<secret>" (the host echoes it in its answer), a route sends
// the header "X-Velto-Secret". Cookies are never read, because a browser sends
// a cookie of 127.0.0.1 to every port of that host. The printed address
// carries the secret in its fragment, which browsers never send to a server;
// the page keeps it in its origin's sessionStorage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::desktop {

inline constexpr char kSecretHeader[] = "X-Velto-Secret";
inline constexpr std::string_view kSecretProtocolPrefix = "velto-secret.";

struct RequestFacts {
  std::string_view host;
  std::optional<std::string_view> origin;
  std::string_view secret_header;  // X-Velto-Secret
  std::string_view protocols;      // Sec-WebSocket-Protocol
  std::string_view target;         // path and query
  bool upgrade = false;
  bool get = true;                 // GET or HEAD
};

enum class Access {
  kDenied,  // 403, empty body
  kAllowed,
};

Access check_access(const RequestFacts& facts, std::uint16_t port, std::string_view secret);

// Whether a request for `target` needs the secret: the bridge WebSocket, the
// page's byte downloads (/__velto/transfer/), the /local-api/ paths and every
// path of the route table do, the interface's files do not.
bool needs_secret(std::string_view target);

// The member of a Sec-WebSocket-Protocol list that carries the secret (to echo
// in the handshake answer), or empty when none does.
std::string secret_protocol(std::string_view protocols, std::string_view secret);


// The value of `name` in the target's query, percent-decoding not applied.
std::string query_value(std::string_view target, std::string_view name);
// A fresh random secret: 32 bytes from the system's generator, as 64 hex digits.
std::string new_browser_secret();

}  // namespace velto::desktop
