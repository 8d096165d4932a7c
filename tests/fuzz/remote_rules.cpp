// Feeds outside bytes through the remote-access server's request rules: the
// session token's sources and its HS256 reader, the JSON body's parse with
// its repeated-key check, the forwarding-header rules, the Host and Origin
// guard, the proxy path and token-parameter rules, and the tunnel output's
// URL pick. The input is split at newlines into the pieces each rule takes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_duplicates.h"
#include "remote/request_rules.h"
#include "remote/session_token.h"
#include "remote/tunnel_url.h"

namespace {

using namespace velto::remote;

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken rule: %s\n", what);
    std::abort();
  }
}

std::vector<std::string_view> pieces(std::string_view input) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = input.find('\n');
    out.push_back(input.substr(0, at));
    if (at == std::string_view::npos) break;
    input.remove_prefix(at + 1);
  }
  while (out.size() < 4) out.emplace_back();
  return out;
}

const std::string kKey(64, 'a');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto part = pieces(input);

  // Token sources and the token reader.
  auto token = find_session_token(std::string(part[0]), std::string(part[1]), part[2]);
  (void)find_session_token(std::nullopt, std::string(part[1]), part[2]);
  (void)find_session_token(std::nullopt, std::nullopt, input);
  if (token) (void)verify_session_token(*token, kKey, 1'700'000'000);
  (void)verify_session_token(input, kKey, 1'700'000'000);
  if (auto decoded = base64url_decode(input)) {
    require(base64url_encode(*decoded) == input, "base64url decodes only its own encodings");
  }
  require(base64url_decode(base64url_encode(input)) == std::string(input), "base64url round trip");
  // A token issued for any address and device verifies to the same claims.
  if (auto issued = issue_session_token(kKey, std::string(part[0]), std::string(part[1]), 1'700'000'000,
                                        1'700'000'000)) {
    auto claims = verify_session_token(*issued, kKey, 1'700'000'000);
    require(claims && claims->ip == part[0] && claims->sub == part[1], "issued tokens verify");
    require(!verify_session_token(*issued, std::string(64, 'b'), 1'700'000'000), "another key refuses");
  }

  // The JSON body's parse with repeated keys noted.
  (void)velto::core::parse_json_noting_duplicates(input);

  // Forwarding headers and the guard.
  ForwardingHeaders forwarding{std::string(part[1]), std::string(part[2]), std::string(part[3])};
  (void)client_address(part[0], forwarding);
  (void)client_address("127.0.0.1", forwarding);
  (void)is_loopback_peer(part[0]);
  (void)host_is_allowed(part[0], part[1], part[2]);
  (void)host_is_allowed(input, "box.local", "velto-test-1.trycloudflare.com");
  (void)origin_is_allowed(part[0], part[1]);
  (void)visible_header_text(input);
  (void)is_protected_path(input);
  (void)clean_host_name(input);
  (void)clean_display_text(input, 60);

  (void)normalise_proxy_path(input);
  std::string stripped = strip_token_param(input);
  std::string_view rest = stripped;
  for (;;) {
    auto at = rest.find('&');
    require(rest.substr(0, at).rfind("token=", 0) != 0, "no token parameter is left");
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }

  if (auto url = pick_tunnel_url(input)) {
    require(url->rfind("https://", 0) == 0, "the tunnel URL is https");
    require(url->find_first_of(" \t\r\n\v\f|") == std::string::npos, "the tunnel URL ends at a blank or |");
    require(url->find(".trycloudflare.com") != std::string::npos, "the tunnel URL names the tunnel domain");
  }
  return 0;
}
