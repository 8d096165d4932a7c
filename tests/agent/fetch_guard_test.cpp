// The fetch address checks, answered by an injected resolver or literal
// addresses: no connection is made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/web_fetch.h"
#include "core/errors.h"
#include "net/http_client.h"

namespace velto::agent {
namespace {

backends::ResolveOptions answering(std::vector<std::string> addresses) {
  backends::ResolveOptions options;
  options.lookup = [addresses](const std::string&, uint16_t) -> core::Result<std::vector<net::IpAddress>> {
    std::vector<net::IpAddress> ips;
    for (const auto& text : addresses) ips.push_back(*net::parse_ip(text));
    return ips;
  };
  return options;
}

TEST(FetchAddressCheck, RefusesTheClassesAPageMayNotReach) {
  struct Case {
    std::vector<std::string> resolved;  // empty: the URL holds a literal address
    std::string url;
    std::string refusal;                // "" = allowed
  };
  // The guard's refusals, unchanged: it judges by the same table of blocks
  // as the classes below, benchmarking and protocol assignments included.
  auto guard = [](const std::string& name, const std::string& address) {
    return "Blocked: '" + name + "' resolves to " + address + ", a private/loopback/link-local address";
  };
  const std::vector<Case> cases{
      {{"100.64.1.1"}, "http://carrier.example/", guard("carrier.example", "100.64.1.1")},
      {{"100.63.1.1"}, "http://below.example/", ""},
      {{"100.128.0.1"}, "http://above.example/", ""},
      {{"93.184.216.34", "198.18.0.7"}, "http://mixed.example/", guard("mixed.example", "198.18.0.7")},
      {{"2002:c0a8:101::1"}, "http://sixto4.example/", guard("sixto4.example", "2002:c0a8:101::1")},
      {{"64:ff9b::7f00:1"}, "http://nat64.example/", guard("nat64.example", "64:ff9b::7f00:1")},
      {{"fec0::1"}, "http://site.example/", guard("site.example", "fec0::1")},
      {{"2001:db8::1"}, "http://doc6.example/", ""},
      {{}, "http://224.0.0.1/", "Blocked: private/reserved IP 224.0.0.1"},
      {{}, "http://192.0.0.8/", "Blocked: private/reserved IP 192.0.0.8"},
      {{}, "http://[fec0::1]:8080/", "Blocked: private/reserved IP fec0::1"},
      {{}, "http://192.0.2.1/", ""},
      {{}, "http://10.1.2.3/", "Blocked: private/reserved IP 10.1.2.3"},
      {{}, "http://localhost/", "Blocked: localhost access not allowed for external fetch"},
      {{}, "file:///etc/passwd", "Blocked scheme: file"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.url);
    backends::ResolveOptions resolve;
    if (!row.resolved.empty()) {
      resolve = answering(row.resolved);
    } else {
      resolve.lookup = [](const std::string&, uint16_t) -> core::Result<std::vector<net::IpAddress>> {
        ADD_FAILURE() << "a literal address was looked up";
        return std::vector<net::IpAddress>{};
      };
    }
    auto vetted = vet_fetch_addresses(row.url, resolve);
    if (row.refusal.empty()) {
      ASSERT_TRUE(vetted.has_value()) << vetted.error().message;
      EXPECT_EQ(vetted->size(), row.resolved.empty() ? 1u : row.resolved.size());
    } else {
      ASSERT_FALSE(vetted.has_value());
      EXPECT_EQ(vetted.error().message, row.refusal);
      // web_fetch answers the refusal unchanged, before any connection.
      WebFetchOptions options;
      options.resolve = resolve;
      auto fetched = web_fetch("  " + row.url + " ", std::nullopt, options);
      ASSERT_FALSE(fetched.has_value());
      EXPECT_EQ(fetched.error().message, row.refusal);
    }
  }
}

TEST(FetchAddressCheck, ClassTable) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"0.0.0.1", "an address of this host"},
      {"100.64.1.1", "a carrier or Tailscale address"},
      {"100.127.255.255", "a carrier or Tailscale address"},
      {"100.128.0.1", std::nullopt},
      {"172.31.0.1", "a private network address"},
      {"172.32.0.1", std::nullopt},
      {"169.254.0.1", "a link-local address"},
      {"198.19.0.1", "a benchmark network address"},
      {"198.20.0.1", std::nullopt},
      {"192.0.0.170", "a protocol assignment address"},
      {"224.0.0.1", "a multicast address"},
      {"255.255.255.255", "a reserved or broadcast address"},
      {"203.0.113.5", std::nullopt},
      {"::ffff:10.0.0.1", "a private network address"},
      {"::1", "an address of this host"},
      {"::", "an address of this host"},
      {"2002:c0a8:101::1", "a private network address"},
      {"64:ff9b::7f00:1", "a loopback address"},
      {"64:ff9b:1::a9fe:1", "a link-local address"},
      {"fd00::1", "a private network address"},
      {"fe80::1", "a link-local or site-local address"},
      {"ff02::1", "a multicast address"},
      {"2001:db8::1", std::nullopt},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(classify_fetch_ip(*net::parse_ip(text)), kind) << text;
}

TEST(FetchTexts, SizesAndTransportFailures) {
  EXPECT_EQ(page_too_large_text(8u << 20),
            "Fetch failed: the page is larger than 8 MB, so it was not read. Use a different address.");
  EXPECT_EQ(page_too_large_text(1000),
            "Fetch failed: the page is larger than 1000 bytes, so it was not read. Use a different address.");
  EXPECT_EQ(describe_fetch_error(core::Error::make(core::ErrorKind::kTimedOut, "timed out")), "timed out");

  // A real refused connection: curl's OS errno is kept, its text unchanged.
  net::HttpRequest request;
  request.url = "http://127.0.0.1:1/";
  request.total_timeout = std::chrono::seconds(5);
  auto answer = net::http_call(request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(net::failure_stage(answer.error()), net::HttpFailureStage::kConnect);
  EXPECT_EQ(describe_fetch_error(answer.error()), "could not connect (connection refused (os error 111))");
  EXPECT_EQ(core::error_text(answer.error()), answer.error().message);
}

TEST(RedirectPolicy, CountsTheChainAndVetsEveryTarget) {
  auto policy = backends::guarded_redirect_policy(10, answering({"93.184.216.34"}));
  std::vector<std::string> visited{"https://start.example/"};
  for (int i = 0; i < 9; ++i) {
    auto next = policy.check(visited, "https://hop.example/" + std::to_string(i));
    ASSERT_TRUE(next.has_value()) << i;
    EXPECT_EQ(next->front().ip.text(), "93.184.216.34");
    visited.push_back("https://hop.example/" + std::to_string(i));
  }
  auto tenth = policy.check(visited, "https://hop.example/9");
  ASSERT_FALSE(tenth.has_value());
  EXPECT_EQ(tenth.error().message, "too many redirects");

  auto blocked_target = backends::guarded_redirect_policy(10).check({"https://a.example/"}, "http://127.0.0.1/");
  ASSERT_FALSE(blocked_target.has_value());
  EXPECT_EQ(blocked_target.error().message, "redirect to a blocked (private/metadata) host");
}

}  // namespace
}  // namespace velto::agent
