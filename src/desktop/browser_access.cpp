/*
 * Decides whether a request to the local browser host may go on, from its headers and target
 * alone. check_access tests Host, then Origin, and then the secret, which arrives as a WebSocket
 * subprotocol on an upgrade and as a header on other requests that needs_secret picks out. The
 * remaining functions cut values out of a query or a protocol list without decoding them.
 */
#include "desktop/browser_access.h"

#include "core/random_id.h"
#include "desktop/browser_routes.h"
#include "core/same_secret.h"

namespace velto::desktop {

std::string new_browser_secret() { return core::random_hex(32); }

std::string query_value(std::string_view target, std::string_view name) {
  auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    // The first match wins: "window=onboarding&window=main" gives "onboarding". A name without '='
    // is passed over.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

bool needs_secret(std::string_view target) {
  // Cut first, so that "/__velto/ws?window=main" still equals the bare path.
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  // Every route runs a command, whatever its path ("/ollama-search" too).
  return path == "/__velto/ws" || path.starts_with("/local-api/") || path.starts_with("/__velto/transfer/") ||
         route_for_path(path, true).has_value();
}

std::string secret_protocol(std::string_view protocols, std::string_view secret) {
  std::string found;
  while (!protocols.empty()) {
    auto comma = protocols.find(',');
    std::string_view item = protocols.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // Returns the whole item, prefix included, since that is what the handshake must echo; the
    // first match is kept.
    if (item.starts_with(kSecretProtocolPrefix) &&
        core::same_secret(item.substr(kSecretProtocolPrefix.size()), secret) && found.empty()) {
      found = std::string(item);
    }
    if (comma == std::string_view::npos) break;
    protocols.remove_prefix(comma + 1);
  }
  return found;
}

Access check_access(const RequestFacts& facts, std::uint16_t port, std::string_view secret) {
  std::string own = "127.0.0.1:" + std::to_string(port);
  // Compared byte for byte, so "localhost" with the right port is denied too.
  if (facts.host != own) return Access::kDenied;
  if (facts.origin) {
    if (*facts.origin != "http://" + own) return Access::kDenied;
  } else if (facts.upgrade || !facts.get) {
    return Access::kDenied;
  }
  // A browser's WebSocket API cannot set request headers, so the secret comes in the protocol
  // list.
  if (facts.upgrade) return secret_protocol(facts.protocols, secret).empty() ? Access::kDenied : Access::kAllowed;
  if (!needs_secret(facts.target)) return Access::kAllowed;
  return core::same_secret(facts.secret_header, secret) ? Access::kAllowed : Access::kDenied;
}

}  // namespace velto::desktop
