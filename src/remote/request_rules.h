// The pure rules the remote-access server applies to a request's head.
//
//   client_address      names the caller: the socket peer, or for a loopback
//                       peer the first usable of cf-connecting-ip, the last
//                       element of x-forwarded-for, x-real-ip
//   find_session_token  bearer header (wins even when empty), then the
//                       kh-remote-token cookie, then a literal "token=" query
//                       parameter
//   is_protected_path   the paths that need a session
//   normalise_proxy_path  percent-decoded, "." and ".." resolved, one leading "/"
//   strip_token_param   the query without any "token=" parameter
//   host_is_allowed     the DNS-rebinding guard's rule for the Host header
//   origin_is_allowed   an Origin equal to the server's own (http or https)
//   clean_display_text / clean_host_name  texts shown on the phone
//   visible_header_text visible ASCII and tabs only
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto::remote {

bool visible_header_text(std::string_view value);

struct ForwardingHeaders {
  std::optional<std::string> cf_connecting_ip;
  std::optional<std::string> x_forwarded_for;
  std::optional<std::string> x_real_ip;
};

// `peer` is the socket peer's address text (no brackets, no port).
std::string client_address(std::string_view peer, const ForwardingHeaders& headers);
bool is_loopback_peer(std::string_view peer);

// `authorization` and `cookie` are the first such headers, if any; `query`
// the text after "?".
std::optional<std::string> find_session_token(const std::optional<std::string>& authorization,
                                              const std::optional<std::string>& cookie, std::string_view query);

bool is_protected_path(std::string_view path);
std::string normalise_proxy_path(std::string_view rest);
std::string strip_token_param(std::string_view query);

// `host_header` is the Host value ("name[:port]"); `machine_name` this
// machine's host name; `tunnel_host` the quick tunnel's host, when known.
bool host_is_allowed(std::string_view host_header, std::string_view machine_name, std::string_view tunnel_host);
bool origin_is_allowed(std::string_view origin, std::string_view host_header);

std::string clean_display_text(std::string_view text, std::size_t limit);
std::string clean_host_name(std::string_view name);

// The host of a URL such as "https://name.example", lower-cased; empty when
// it has none.
std::string url_host(std::string_view url);

}  // namespace velto::remote
