// The browser host's gate, as a pure function of the request's facts: every
// request needs the per-launch secret (cookie "velto_secret", or once in the
// "secret" query to earn the cookie), Host exactly 127.0.0.1:<port>, and an
// Origin that is absent or exactly http://127.0.0.1:<port> (required on the
// WebSocket upgrade and on every non-GET request).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::desktop {

inline constexpr std::string_view kSecretCookie = "velto_secret";

struct RequestFacts {
  std::string_view host;
  std::optional<std::string_view> origin;
  std::string_view cookie_header;
  std::string_view target;  // path and query
  bool upgrade = false;
  bool get = true;          // GET or HEAD
};

enum class Access {
  kDenied,       // 403, empty body
  kAllowed,
  kGrantCookie,  // the query carried the secret: set the cookie, redirect without it
};

Access check_access(const RequestFacts& facts, std::uint16_t port, std::string_view secret);

// Constant-time comparison of equal-length texts.
bool same_secret(std::string_view given, std::string_view secret);

// The value of `name` in the target's query, percent-decoding not applied.
std::string query_value(std::string_view target, std::string_view name);
// The target with the "secret" query member removed.
std::string target_without_secret(std::string_view target);
// The value of cookie `name` in a Cookie header, or empty.
std::string cookie_value(std::string_view header, std::string_view name);
// A fresh random secret: 32 bytes from the system's generator, as 64 hex digits.
std::string new_browser_secret();

}  // namespace velto::desktop
