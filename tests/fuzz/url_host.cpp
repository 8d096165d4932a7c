// Feeds arbitrary text through the URL parser (alone and against a base) and
// the host rules. A URL that parses must serialise to a text that parses
// again to the same serialisation.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/host_rules.h"
#include "net/url.h"

namespace {

using namespace velto::net;

void check_round_trip(const Url& url) {
  std::string text = url.serialize();
  auto again = parse_url(text);
  if (!again || again->serialize() != text) {
    std::fprintf(stderr, "serialisation does not parse to itself: %s -> %s\n", text.c_str(),
                 again ? again->serialize().c_str() : again.error().c_str());
    std::abort();
  }
}

void check_hosts(const Url& url) {
  std::string host = url.host_text();
  (void)is_metadata_host(host);
  if (auto ip = host_ip_literal(host)) {
    (void)is_private_or_reserved(*ip);
    (void)ipv4_form(*ip);
    (void)translated_ipv4(*ip);
    (void)ip->text();
  }
  (void)url.redacted();
  (void)url.port_or_default();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto url = parse_url(input)) {
    check_round_trip(*url);
    check_hosts(*url);
  }
  static const auto base = parse_url("http://user:pass@example.com:8080/a/b/c?q#f");
  if (auto relative = parse_url(input, &*base)) {
    check_round_trip(*relative);
    check_hosts(*relative);
  }

  if (auto ip = parse_ip(input)) (void)ip->text();
  (void)is_civitai_host(input);
  (void)redacted_url_text(input);
  return 0;
}
