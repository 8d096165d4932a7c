#include "net/host_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "net/url.h"

namespace velto::net {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool in_v4_range(uint32_t address, uint32_t network, int prefix) {
  uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (address & mask) == network;
}

constexpr uint32_t make_v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

// The special-purpose address blocks, from the IANA registries for IPv4 and
// IPv6 (with multicast and the old site-local block). A block an outside
// fetch may reach says so; every other row is refused. The documentation
// blocks are never routed, so reaching one reaches nothing of the user's, and
// test networks stand them in for public hosts. An address in no row is
// public, except an IPv6 address outside the global unicast block 2000::/3.
struct Block {
  std::array<uint8_t, 16> prefix;  // IPv4 in the first four bytes
  int length;
  AddressClass kind;
  bool reachable = false;
};

constexpr Block v4_block(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int length, AddressClass kind,
                         bool reachable = false) {
  return Block{{a, b, c, d}, length, kind, reachable};
}

constexpr AddressClass kThisHost{"an address of this host", false};
constexpr AddressClass kPrivate{"a private network address", true};
constexpr AddressClass kReserved{"a reserved address", false};
constexpr AddressClass kDocumentation{"a documentation address", false};

constexpr Block kV4Blocks[] = {
    v4_block(0, 0, 0, 0, 8, kThisHost),
    v4_block(10, 0, 0, 0, 8, kPrivate),
    // Shared address space (carrier NAT, Tailscale), the metadata address 100.100.100.200 among it.
    v4_block(100, 64, 0, 0, 10, {"a carrier or Tailscale address", true}),
    v4_block(127, 0, 0, 0, 8, {"a loopback address", true}),
    v4_block(169, 254, 0, 0, 16, {"a link-local address", false}),
    v4_block(172, 16, 0, 0, 12, kPrivate),
    // IETF protocol assignments: DS-Lite, NAT64 discovery, PCP and TURN anycast.
    v4_block(192, 0, 0, 0, 24, {"a protocol assignment address", false}),
    v4_block(192, 0, 2, 0, 24, kDocumentation, true),
    v4_block(192, 168, 0, 0, 16, kPrivate),
    v4_block(198, 18, 0, 0, 15, {"a benchmark network address", false}),
    v4_block(198, 51, 100, 0, 24, kDocumentation, true),
    v4_block(203, 0, 113, 0, 24, kDocumentation, true),
    v4_block(224, 0, 0, 0, 4, {"a multicast address", false}),
    // The reserved block, the limited broadcast address 255.255.255.255 included.
    v4_block(240, 0, 0, 0, 4, {"a reserved or broadcast address", false}),
};

constexpr Block kV6Blocks[] = {
    // Discard-only and the dummy prefix beside it.
    {{0x01, 0x00}, 64, {"a discard-only address", false}, false},
    {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 64, {"a discard-only address", false}, false},
    // IETF protocol assignments (Teredo, benchmarking, ORCHID and more).
    {{0x20, 0x01}, 23, {"a protocol assignment address", false}, false},
    {{0x20, 0x01, 0x0d, 0xb8}, 32, kDocumentation, true},
    {{0x3f, 0xff}, 20, kDocumentation, true},
    {{0x5f, 0x00}, 16, {"a segment routing address", false}, false},
    {{0xfc}, 7, kPrivate, false},
    {{0xfe, 0x80}, 10, {"a link-local or site-local address", true}, false},
    {{0xfe, 0xc0}, 10, {"a link-local or site-local address", false}, false},
    {{0xff}, 8, {"a multicast address", false}, false},
};

bool in_block(const uint8_t* bytes, const Block& block) {
  int whole = block.length / 8;
  if (std::memcmp(bytes, block.prefix.data(), static_cast<size_t>(whole)) != 0) return false;
  int rest = block.length % 8;
  if (rest == 0) return true;
  auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (bytes[whole] & mask) == (block.prefix[whole] & mask);
}

// The most specific row that holds the address.
template <size_t N>
const Block* find_block(const Block (&table)[N], const uint8_t* bytes) {
  const Block* found = nullptr;
  for (const auto& block : table) {
    if (in_block(bytes, block) && (!found || block.length > found->length)) found = &block;
  }
  return found;
}

const Block* v4_row(uint32_t a) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                            static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
  return find_block(kV4Blocks, bytes);
}

std::optional<AddressClass> refused_v4(uint32_t a) {
  const Block* row = v4_row(a);
  if (!row || row->reachable) return std::nullopt;
  return row->kind;
}

bool is_metadata_v4(uint32_t a) {
  return in_v4_range(a, make_v4(169, 254, 0, 0), 16) || a == make_v4(100, 100, 100, 200);
}

bool all_zero(const std::array<uint8_t, 16>& b, int from, int to) {
  for (int i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

uint32_t v4_at(const std::array<uint8_t, 16>& b, std::initializer_list<int> at) {
  uint32_t out = 0;
  for (int i : at) out = out << 8 | b[i];
  return out;
}

}  // namespace

std::vector<uint32_t> translated_ipv4(const IpAddress& address) {
  if (!address.v6) return {};
  const auto& b = address.bytes;
  // 6to4: 2002:AABB:CCDD::/48 stands for AA.BB.CC.DD.
  if (b[0] == 0x20 && b[1] == 0x02) return {v4_at(b, {2, 3, 4, 5})};
  // The well-known NAT64 prefix is a /96: the address is in the last 32 bits.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && all_zero(b, 4, 12)) {
    return {v4_at(b, {12, 13, 14, 15})};
  }
  // The local-use prefix 64:ff9b:1::/48 may be extended to any translation
  // prefix length (/48, /56, /64, /96), each placing the address elsewhere
  // (bits 64-71 are skipped), and the address does not say which: every
  // reading counts. Zero padding reads as 0.x.x.x at the shorter lengths,
  // a block no translator forwards to, so those readings are left out.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && b[4] == 0x00 && b[5] == 0x01) {
    std::vector<uint32_t> readings;
    for (uint32_t shorter : {v4_at(b, {6, 7, 9, 10}), v4_at(b, {7, 9, 10, 11}), v4_at(b, {9, 10, 11, 12})}) {
      if (!in_v4_range(shorter, 0, 8)) readings.push_back(shorter);
    }
    readings.push_back(v4_at(b, {12, 13, 14, 15}));
    return readings;
  }
  return {};
}

std::string ipv4_text(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::string IpAddress::text() const {
  if (!v6) return ipv4_text(v4);
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes.data(), kMappedPrefix, 12) == 0) {
    return "::ffff:" + ipv4_text(make_v4(bytes[12], bytes[13], bytes[14], bytes[15]));
  }
  std::array<uint16_t, 8> groups{};
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return format_ipv6_groups(groups);
}

std::optional<IpAddress> parse_ip(std::string_view text) {
  std::string copy(text);
  IpAddress address;
  in_addr a4{};
  if (inet_pton(AF_INET, copy.c_str(), &a4) == 1) {
    address.v4 = ntohl(a4.s_addr);
    return address;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, copy.c_str(), &a6) == 1) {
    address.v6 = true;
    std::memcpy(address.bytes.data(), a6.s6_addr, 16);
    return address;
  }
  return std::nullopt;
}

std::optional<uint32_t> ipv4_form(const IpAddress& address) {
  if (!address.v6) return address.v4;
  const auto& b = address.bytes;
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return std::nullopt;
  }
  bool mapped = b[10] == 0xff && b[11] == 0xff;
  bool compatible = b[10] == 0 && b[11] == 0;
  if (!mapped && !compatible) return std::nullopt;
  return make_v4(b[12], b[13], b[14], b[15]);
}

std::optional<uint32_t> ipv4_form(std::string_view text) {
  auto address = parse_ip(text);
  if (!address) return std::nullopt;
  return ipv4_form(*address);
}

std::string_view strip_brackets(std::string_view text) {
  while (!text.empty() && text.front() == '[') text.remove_prefix(1);
  while (!text.empty() && text.back() == ']') text.remove_suffix(1);
  return text;
}

bool is_metadata_host(std::string_view host) {
  std::string bare = lower_ascii(strip_brackets(host));
  if (bare == "fd00:ec2::254") return true;
  auto address = parse_ip(bare);
  if (!address) return false;
  if (auto form = ipv4_form(*address)) return is_metadata_v4(*form);
  auto embedded = translated_ipv4(*address);
  return std::any_of(embedded.begin(), embedded.end(), is_metadata_v4);
}

std::optional<IpAddress> host_ip_literal(std::string_view host) {
  return parse_ip(strip_brackets(host));
}

std::optional<AddressClass> reserved_class(const IpAddress& address) {
  if (auto form = ipv4_form(address)) return refused_v4(*form);
  // A translated address reaches the IPv4 address it carries.
  auto embedded = translated_ipv4(address);
  if (!embedded.empty()) {
    for (uint32_t reading : embedded) {
      if (auto refused = refused_v4(reading)) return refused;
    }
    return std::nullopt;
  }
  if (const Block* row = find_block(kV6Blocks, address.bytes.data())) {
    if (row->reachable) return std::nullopt;
    return row->kind;
  }
  if ((address.bytes[0] & 0xe0) != 0x20) return kReserved;
  return std::nullopt;
}

std::optional<AddressClass> reserved_class_v4(uint32_t address) { return refused_v4(address); }

bool is_private_or_reserved(const IpAddress& address) { return reserved_class(address).has_value(); }

bool is_local_network(const IpAddress& address) {
  const Block* row = nullptr;
  if (auto form = ipv4_form(address)) {
    row = v4_row(*form);
  } else {
    row = find_block(kV6Blocks, address.bytes.data());
  }
  return row && row->kind.local_network;
}

bool is_civitai_host(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  std::string name = lower_ascii(parsed->host_text());
  for (std::string_view domain : {"civitai.com", "civitai.green"}) {
    if (name == domain) return true;
    if (name.size() > domain.size() && name.ends_with(domain) &&
        name[name.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool is_huggingface_host(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  std::string name = lower_ascii(parsed->host_text());
  constexpr std::string_view kHub = "huggingface.co";
  if (name == kHub || name == "hf.co") return true;
  return name.size() > kHub.size() && name.ends_with(kHub) && name[name.size() - kHub.size() - 1] == '.';
}

namespace {

bool is_https(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && parsed->scheme == "https";
}

}  // namespace

bool may_send_civitai_token(std::string_view url) { return is_https(url) && is_civitai_host(url); }

bool may_send_huggingface_token(std::string_view url) { return is_https(url) && is_huggingface_host(url); }

}  // namespace velto::net
