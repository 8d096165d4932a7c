// Host tests shared by the proxy allow-list and the external-fetch guard.
//
//   is_metadata_host        cloud-metadata and link-local hosts (never reached
//                           by either direction, never resolved here)
//   IpAddress / parse_ip    plain IP address text: dotted-decimal IPv4 or
//                           standard IPv6 text, no brackets
//   ipv4_form               an IPv4 address, or the IPv4 address inside an
//                           IPv4-mapped or IPv4-compatible IPv6 address
//   translated_ipv4         the IPv4 addresses a 6to4 (2002::/16) or NAT64
//                           (64:ff9b::/96, 64:ff9b:1::/48) address carries
//   host_ip_literal         the address a URL host spells (brackets removed)
//   reserved_class          the class of an address an outside fetch must
//                           never reach, from the one table of special-purpose
//                           blocks (IANA's IPv4 and IPv6 registries: private,
//                           loopback, link-local, shared 100.64/10, protocol
//                           assignments 192.0.0/24, benchmarking 198.18/15,
//                           multicast, reserved …; the documentation blocks
//                           are reachable), also when carried inside a
//                           translated IPv6 address; IPv6 outside 2000::/3 is
//                           reserved. Every outbound fetch judges by it.
//   is_private_or_reserved  whether reserved_class has a class
//   is_local_network        whether the address itself (not a translated one)
//                           is in a block a backend on the user's own network
//                           may live in: private, loopback, shared,
//                           unique-local, IPv6 link-local
//   is_civitai_host         whether a URL's host is one of CivitAI's web
//                           domains or their subdomains
//   is_huggingface_host     whether a URL's host is huggingface.co or one of
//                           its subdomains, or exactly hf.co
//   may_send_civitai_token  whether a request to the URL may carry a CivitAI
//   may_send_huggingface_token  (or Hugging Face) token: an https URL on one of
//                           that service's hosts; a token never travels in
//                           clear text
//
// Pure functions without state; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::net {

struct IpAddress {
  bool v6 = false;
  uint32_t v4 = 0;                // when !v6, host order
  std::array<uint8_t, 16> bytes{};  // when v6

  // Standard text form: IPv4 dotted-decimal; IPv6 compressed, lower-case,
  // without brackets, an IPv4-mapped address as "::ffff:" and dotted IPv4.
  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};

std::optional<IpAddress> parse_ip(std::string_view text);
std::string ipv4_text(uint32_t address);

std::optional<uint32_t> ipv4_form(const IpAddress& address);
// The text form of ipv4_form: parses `text` as an address first.
std::optional<uint32_t> ipv4_form(std::string_view text);

// Every reading of the IPv4 address inside a translated IPv6 address (the
// local-use NAT64 prefix allows several); empty for any other address.
std::vector<uint32_t> translated_ipv4(const IpAddress& address);

// A refused address's class; `name` is how messages name it ("a private
// network address").
struct AddressClass {
  std::string_view name;
  bool local_network = false;
};

bool is_metadata_host(std::string_view host);
std::optional<IpAddress> host_ip_literal(std::string_view host);
std::optional<AddressClass> reserved_class(const IpAddress& address);
std::optional<AddressClass> reserved_class_v4(uint32_t address);
bool is_private_or_reserved(const IpAddress& address);
bool is_local_network(const IpAddress& address);
bool is_civitai_host(std::string_view url);
bool is_huggingface_host(std::string_view url);
bool may_send_civitai_token(std::string_view url);
bool may_send_huggingface_token(std::string_view url);

// `text` with every leading "[" and trailing "]" removed.
std::string_view strip_brackets(std::string_view text);

}  // namespace velto::net
