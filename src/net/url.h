// URL parsing by the rules of the WHATWG URL Standard, as far as this program
// needs them: every scheme is recognised and split; http, https, ws, wss, ftp
// and file ("special" schemes) get the standard's host parser: percent-decoded
// host, domains lower-cased and turned into ASCII (UTS #46, non-transitional,
// through libidn2 for non-ASCII names), forbidden code points refused, hosts
// ending in a number read as IPv4 (decimal, octal "0177", hex "0x7f", one to
// four parts) and written dotted-decimal, bracketed IPv6 written compressed
// and lower-case. Other schemes keep an opaque host or path, so
// "localhost:11434" is a URL whose scheme is "localhost".
//
// Failures come back as a short reason text ("relative URL without a base",
// "invalid port number", "empty host", ...), never as an exception.
//
// Depends on the standard library and libidn2 only (the fuzz harness builds
// it with another compiler and standard library). Pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::net {

struct Url {
  std::string scheme;  // lower-case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised host; IPv6 in brackets
  std::optional<uint16_t> port;     // absent when default or not given
  std::vector<std::string> path_segments;
  std::optional<std::string> opaque_path;  // set for "scheme:rest" URLs
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The host text, empty when the URL has none.
  std::string host_text() const { return host.value_or(std::string()); }
  // The explicit port, else the scheme's default, else none.
  std::optional<uint16_t> port_or_default() const;
  std::string path() const;
  // The whole URL as the standard serialises it.
  std::string serialize() const;
  // The URL without user name, password, query and fragment.
  std::string redacted() const;
};

using UrlResult = std::expected<Url, std::string>;

// Percent-decodes `text` ("%41" → "A"; a "%" not followed by two hex digits
// stays as it is). With `plus_is_space`, "+" is a space, as in a query
// component of a form.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

UrlResult parse_url(std::string_view input, const Url* base = nullptr);
UrlResult parse_url(std::string_view input, std::string_view base);

// 80, 443, 21 for the special schemes that have one; none otherwise.
std::optional<uint16_t> default_port(std::string_view scheme);

// An IPv6 address (eight 16-bit groups) in compressed lower-case text
// without brackets, as URL hosts are written ("::ffff:7f00:1").
std::string format_ipv6_groups(const std::array<uint16_t, 8>& groups);

// The redacted form of `text`, or "the requested URL" when it does not parse.
std::string redacted_url_text(std::string_view text);

}  // namespace velto::net
