#include "net/external_fetch_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace velto::backends {
namespace {

using std::chrono::milliseconds;

// Answers names from a table; "slow.test" blocks until the fixture ends.
struct FakeResolver {
  std::map<std::string, std::vector<std::string>> names = {
      {"public.test", {"93.184.216.34"}},
      {"mixed-public-first.test", {"93.184.216.34", "10.1.2.3"}},
      {"mixed-private-first.test", {"192.168.7.7", "93.184.216.34"}},
      {"v6.test", {"2001:db8::5", "fe80::9"}},
      {"empty.test", {}},
      {"evil.localhost.", {"127.0.0.1"}},
      {"dns64.test", {"64:ff9b::5db8:d822"}},
      {"dns64-loopback.test", {"64:ff9b::7f00:1"}},
      {"shared-space.test", {"100.72.1.2"}},
      {"multicast.test", {"93.184.216.34", "ff05::2"}},
      {"benchmark.test", {"93.184.216.34", "198.18.0.7"}},
      {"assignment.test", {"192.0.0.170"}},
      {"dns64-benchmark.test", {"64:ff9b::c613:101"}},
      {"discard.test", {"100::7"}},
  };
  std::atomic<int> calls{0};
  // What a slow lookup waits on. The guard abandons that lookup's thread at its
  // bound, so the thread may wake after this resolver is gone: it shares the
  // gate rather than pointing into the resolver.
  struct Gate {
    std::mutex mutex;
    std::condition_variable release;
    bool released = false;
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  ~FakeResolver() {
    std::lock_guard<std::mutex> hold(gate->mutex);
    gate->released = true;
    gate->release.notify_all();
  }

  ResolveOptions options(milliseconds bound = milliseconds(300)) {
    ResolveOptions result;
    result.bound = bound;
    result.lookup = [this, gate = gate](const std::string& host,
                                        uint16_t) -> core::Result<std::vector<net::IpAddress>> {
      if (host == "slow.test") {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->release.wait(lock, [&] { return gate->released; });
        return std::vector<net::IpAddress>{*net::parse_ip("93.184.216.34")};
      }
      ++calls;
      auto found = names.find(host);
      if (found == names.end()) return core::fail(core::ErrorKind::kNotFound, "Name or service not known");
      std::vector<net::IpAddress> out;
      for (const auto& text : found->second) out.push_back(*net::parse_ip(text));
      return out;
    };
    return result;
  }
};

TEST(ExternalFetchGuard, RefusalsInTheirOrder) {
  struct Row {
    const char* url;
    const char* refusal;
  };
  Row rows[] = {
      {"not a url", "Invalid URL: relative URL without a base"},
      {"http://h:70000/", "Invalid URL: invalid port number"},
      {"ftp://example.com/", "Blocked scheme: ftp"},
      {"file:///etc/passwd", "Blocked scheme: file"},
      {"http://LocalHost/", "Blocked: localhost access not allowed for external fetch"},
      {"http://127.1/", "Blocked: localhost access not allowed for external fetch"},
      {"http://0x7f000001/", "Blocked: localhost access not allowed for external fetch"},
      {"http://a.b.localhost/", "Blocked: localhost access not allowed for external fetch"},
      {"http://[::1]:8080/", "Blocked: localhost access not allowed for external fetch"},
      {"http://[::ffff:127.0.0.1]/", "Blocked: private/reserved IP ::ffff:127.0.0.1"},
      {"http://[::]/", "Blocked: private/reserved IP ::"},
      {"http://169.254.169.254/latest", "Blocked: private/reserved IP 169.254.169.254"},
      {"http://100.100.100.200/", "Blocked: private/reserved IP 100.100.100.200"},
      {"http://[fd00:ec2::254]/", "Blocked: private/reserved IP fd00:ec2::254"},
      {"http://10.0.0.5:8080/", "Blocked: private/reserved IP 10.0.0.5"},
      {"http://0xa.0.0.1/", "Blocked: private/reserved IP 10.0.0.1"},
      {"http://nowhere.test/", "Blocked: cannot resolve host (Name or service not known)"},
      {"http://empty.test/", "Blocked: 'empty.test' resolved to no address"},
      {"http://mixed-public-first.test/", "Blocked: 'mixed-public-first.test' resolves to 10.1.2.3, a private/loopback/link-local address"},
      {"http://MIXED-private-first.test/", "Blocked: 'mixed-private-first.test' resolves to 192.168.7.7, a private/loopback/link-local address"},
      {"http://v6.test/", "Blocked: 'v6.test' resolves to fe80::9, a private/loopback/link-local address"},
      {"http://evil.localhost./", "Blocked: 'evil.localhost.' resolves to 127.0.0.1, a private/loopback/link-local address"},
      {"http://dns64-loopback.test/", "Blocked: 'dns64-loopback.test' resolves to 64:ff9b::7f00:1, a private/loopback/link-local address"},
      {"http://shared-space.test/", "Blocked: 'shared-space.test' resolves to 100.72.1.2, a private/loopback/link-local address"},
      {"http://multicast.test/", "Blocked: 'multicast.test' resolves to ff05::2, a private/loopback/link-local address"},
      {"http://benchmark.test/", "Blocked: 'benchmark.test' resolves to 198.18.0.7, a private/loopback/link-local address"},
      {"http://assignment.test/", "Blocked: 'assignment.test' resolves to 192.0.0.170, a private/loopback/link-local address"},
      {"http://dns64-benchmark.test/", "Blocked: 'dns64-benchmark.test' resolves to 64:ff9b::c613:101, a private/loopback/link-local address"},
      {"http://discard.test/", "Blocked: 'discard.test' resolves to 100::7, a private/loopback/link-local address"},
      {"http://198.18.0.7/", "Blocked: private/reserved IP 198.18.0.7"},
      {"http://192.0.0.8/", "Blocked: private/reserved IP 192.0.0.8"},
  };
  FakeResolver resolver;
  for (const auto& row : rows) {
    auto verdict = check_fetch_url(row.url, resolver.options());
    ASSERT_FALSE(verdict) << row.url;
    EXPECT_EQ(verdict.error().message, row.refusal) << row.url;
  }
}

TEST(ExternalFetchGuard, PassingUrlsAndTheirVettedAddresses) {
  struct Row {
    const char* url;
    std::vector<std::string> addresses;
    uint16_t port;
    bool looked_up;
  };
  Row rows[] = {
      {"http://8.8.8.8/", {"8.8.8.8"}, 80, false},
      {"https://[2001:db8::1]/", {"2001:db8::1"}, 443, false},
      {"http://[64:ff9b::808:808]:81/", {"64:ff9b::808:808"}, 81, false},
      {"http://dns64.test/", {"64:ff9b::5db8:d822"}, 80, true},
      {"https://Public.Test/x?y", {"93.184.216.34"}, 443, true},
  };
  for (const auto& row : rows) {
    FakeResolver resolver;
    auto verdict = check_fetch_url(row.url, resolver.options());
    ASSERT_TRUE(verdict) << row.url << ": " << verdict.error().message;
    ASSERT_EQ(verdict->size(), row.addresses.size());
    for (size_t i = 0; i < row.addresses.size(); ++i) {
      EXPECT_EQ((*verdict)[i].ip.text(), row.addresses[i]);
      EXPECT_EQ((*verdict)[i].port, row.port);
    }
    EXPECT_EQ(resolver.calls.load() > 0, row.looked_up) << row.url;
  }
}

TEST(ExternalFetchGuard, NumericHostFormsThatReachTheNumericStep) {
  // The URL parser turns every numeric host into an address, so step 6 only
  // sees what it lets through; "0x" alone parses as 0.0.0.0 and is refused earlier.
  FakeResolver resolver;
  auto verdict = check_fetch_url("http://0x/", resolver.options());
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error().message, "Blocked: localhost access not allowed for external fetch");
}

TEST(ExternalFetchGuard, ASlowResolverIsAbandonedAtTheBound) {
  FakeResolver resolver;
  auto verdict = check_fetch_url("http://slow.test/", resolver.options(milliseconds(200)));
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error().message, "Blocked: 'slow.test' did not resolve within 0.20 s");
}

TEST(ExternalFetchGuard, DefaultBoundIsFiveSecondsAndTheSystemResolverIsUsed) {
  ResolveOptions defaults;
  EXPECT_EQ(defaults.bound, std::chrono::seconds(5));
  auto verdict = check_fetch_url("http://name-that-does-not-exist.invalid/");
  ASSERT_FALSE(verdict);
  EXPECT_TRUE(verdict.error().message.starts_with("Blocked: cannot resolve host ("))
      << verdict.error().message;
}

TEST(ExternalFetchGuard, GuardedClientPinsNamesOnly) {
  VettedAddresses vetted = {{*net::parse_ip("93.184.216.34"), 443}, {*net::parse_ip("2001:db8::7"), 443}};
  auto client = guarded_http_client("public.test", vetted, std::chrono::seconds(60), "DuvodAV/2.0");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->pins, std::vector<std::string>{"public.test:443:93.184.216.34,[2001:db8::7]"});
  auto literal = guarded_http_client("[2001:db8::1]", {{*net::parse_ip("2001:db8::1"), 443}},
                                     std::chrono::seconds(60), "DuvodAV/2.0");
  ASSERT_TRUE(literal);
  EXPECT_TRUE(literal->pins.empty());
}

}  // namespace
}  // namespace velto::backends
