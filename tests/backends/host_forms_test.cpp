// One table of host forms, judged by both guards: the external fetch (which
// refuses everything that is not public) and the proxy with nothing
// configured (which forwards loopback only and never a metadata address).
#include <gtest/gtest.h>

#include "net/external_fetch_guard.h"
#include "backends/proxy_allow_list.h"

namespace velto::backends {
namespace {

enum class Proxy { kForwards, kNotAllowed, kMetadata };

struct Row {
  const char* url;
  const char* fetch_refusal;  // nullptr: the fetch may go there
  Proxy proxy;
};

constexpr const char* kLocalhost = "Blocked: localhost access not allowed for external fetch";

const Row kRows[] = {
    // Loopback names and spellings.
    {"http://LocalHost/", kLocalhost, Proxy::kForwards},
    {"http://a.b.localhost/", kLocalhost, Proxy::kForwards},
    {"http://127.1/", kLocalhost, Proxy::kForwards},
    {"http://0x7f000001/", kLocalhost, Proxy::kForwards},
    {"http://0.0.0.0/", kLocalhost, Proxy::kForwards},
    {"http://[::1]:8080/", kLocalhost, Proxy::kForwards},
    {"http://127.0.0.2/", "Blocked: private/reserved IP 127.0.0.2", Proxy::kNotAllowed},
    {"http://[::ffff:127.0.0.1]/", "Blocked: private/reserved IP ::ffff:127.0.0.1", Proxy::kNotAllowed},
    {"http://[::]/", "Blocked: private/reserved IP ::", Proxy::kNotAllowed},
    // Metadata and link-local.
    {"http://169.254.169.254/latest", "Blocked: private/reserved IP 169.254.169.254", Proxy::kMetadata},
    {"http://0xa9fea9fe/", "Blocked: private/reserved IP 169.254.169.254", Proxy::kMetadata},
    {"http://100.100.100.200/", "Blocked: private/reserved IP 100.100.100.200", Proxy::kMetadata},
    {"http://[fd00:ec2::254]/", "Blocked: private/reserved IP fd00:ec2::254", Proxy::kMetadata},
    {"http://[fe80::1]/", "Blocked: private/reserved IP fe80::1", Proxy::kNotAllowed},
    // Private networks and shared address space.
    {"http://10.0.0.5:8080/", "Blocked: private/reserved IP 10.0.0.5", Proxy::kNotAllowed},
    {"http://0xa.0.0.1/", "Blocked: private/reserved IP 10.0.0.1", Proxy::kNotAllowed},
    {"http://172.31.255.255/", "Blocked: private/reserved IP 172.31.255.255", Proxy::kNotAllowed},
    {"http://192.168.1.1/", "Blocked: private/reserved IP 192.168.1.1", Proxy::kNotAllowed},
    {"http://[fd12::1]/", "Blocked: private/reserved IP fd12::1", Proxy::kNotAllowed},
    {"http://100.64.0.1/", "Blocked: private/reserved IP 100.64.0.1", Proxy::kNotAllowed},
    {"http://100.127.255.255/", "Blocked: private/reserved IP 100.127.255.255", Proxy::kNotAllowed},
    // Multicast, reserved and broadcast.
    {"http://224.0.0.1/", "Blocked: private/reserved IP 224.0.0.1", Proxy::kNotAllowed},
    {"http://239.255.255.250:1900/", "Blocked: private/reserved IP 239.255.255.250", Proxy::kNotAllowed},
    {"http://240.0.0.1/", "Blocked: private/reserved IP 240.0.0.1", Proxy::kNotAllowed},
    {"http://255.255.255.255/", "Blocked: private/reserved IP 255.255.255.255", Proxy::kNotAllowed},
    {"http://[ff02::1]/", "Blocked: private/reserved IP ff02::1", Proxy::kNotAllowed},
    {"http://[ff0e::1]/", "Blocked: private/reserved IP ff0e::1", Proxy::kNotAllowed},
    // NAT64 and 6to4 judged by the IPv4 address they carry.
    {"http://[64:ff9b::7f00:1]/", "Blocked: private/reserved IP 64:ff9b::7f00:1", Proxy::kNotAllowed},
    {"http://[64:ff9b::127.0.0.1]/", "Blocked: private/reserved IP 64:ff9b::7f00:1", Proxy::kNotAllowed},
    {"http://[64:ff9b::a00:1]/", "Blocked: private/reserved IP 64:ff9b::a00:1", Proxy::kNotAllowed},
    {"http://[64:ff9b::a9fe:a9fe]/", "Blocked: private/reserved IP 64:ff9b::a9fe:a9fe", Proxy::kMetadata},
    {"http://[64:ff9b:1::7f00:1]/", "Blocked: private/reserved IP 64:ff9b:1::7f00:1", Proxy::kNotAllowed},
    {"http://[64:ff9b:1:7f00:0:100::]/", "Blocked: private/reserved IP 64:ff9b:1:7f00:0:100::", Proxy::kNotAllowed},
    {"http://[64:ff9b:1:c0:a8:1:100::]/", "Blocked: private/reserved IP 64:ff9b:1:c0:a8:1:100:0", Proxy::kNotAllowed},
    {"http://[2002:7f00:1::]/", "Blocked: private/reserved IP 2002:7f00:1::", Proxy::kNotAllowed},
    {"http://[2002:c0a8:101::1]/", "Blocked: private/reserved IP 2002:c0a8:101::1", Proxy::kNotAllowed},
    {"http://[2002:a9fe:a9fe::]/", "Blocked: private/reserved IP 2002:a9fe:a9fe::", Proxy::kMetadata},
    // IETF protocol assignments and the benchmarking network, spelled every way.
    {"http://192.0.0.8/", "Blocked: private/reserved IP 192.0.0.8", Proxy::kNotAllowed},
    {"http://192.0.0.170/", "Blocked: private/reserved IP 192.0.0.170", Proxy::kNotAllowed},
    {"http://198.18.0.1/", "Blocked: private/reserved IP 198.18.0.1", Proxy::kNotAllowed},
    {"http://198.19.255.255/", "Blocked: private/reserved IP 198.19.255.255", Proxy::kNotAllowed},
    {"http://0xc6120001/", "Blocked: private/reserved IP 198.18.0.1", Proxy::kNotAllowed},
    {"http://3323068417/", "Blocked: private/reserved IP 198.18.0.1", Proxy::kNotAllowed},
    {"http://[::ffff:198.18.0.1]/", "Blocked: private/reserved IP ::ffff:198.18.0.1", Proxy::kNotAllowed},
    {"http://[64:ff9b::c000:8]/", "Blocked: private/reserved IP 64:ff9b::c000:8", Proxy::kNotAllowed},
    {"http://[2002:c612:1::]/", "Blocked: private/reserved IP 2002:c612:1::", Proxy::kNotAllowed},
    // IPv6 special-purpose and unassigned blocks.
    {"http://[100::1]/", "Blocked: private/reserved IP 100::1", Proxy::kNotAllowed},
    {"http://[2001::1]/", "Blocked: private/reserved IP 2001::1", Proxy::kNotAllowed},
    {"http://[5f00::1]/", "Blocked: private/reserved IP 5f00::1", Proxy::kNotAllowed},
    {"http://[fec0::1]/", "Blocked: private/reserved IP fec0::1", Proxy::kNotAllowed},
    {"http://[4000::1]/", "Blocked: private/reserved IP 4000::1", Proxy::kNotAllowed},
    // Public: the fetch may go, the proxy refuses what was not configured.
    {"http://198.20.0.1/", nullptr, Proxy::kNotAllowed},
    {"http://192.0.2.1/", nullptr, Proxy::kNotAllowed},
    {"https://[3fff::1]/", nullptr, Proxy::kNotAllowed},
    {"http://8.8.8.8/", nullptr, Proxy::kNotAllowed},
    {"http://100.128.0.1/", nullptr, Proxy::kNotAllowed},
    {"http://223.255.255.255/", nullptr, Proxy::kNotAllowed},
    {"https://[2001:db8::1]/", nullptr, Proxy::kNotAllowed},
    {"http://[64:ff9b::808:808]/", nullptr, Proxy::kNotAllowed},
    {"http://[64:ff9b:1::808:808]/", nullptr, Proxy::kNotAllowed},
    {"http://[64:ff9b:1:abcd::808:808]/", nullptr, Proxy::kNotAllowed},
    {"http://[2002:808:808::1]/", nullptr, Proxy::kNotAllowed},
};

TEST(HostForms, BothGuardsJudgeEveryForm) {
  ResolveOptions no_lookup;
  no_lookup.lookup = [](const std::string& host, uint16_t) -> core::Result<std::vector<net::IpAddress>> {
    ADD_FAILURE() << "a literal host was looked up: " << host;
    return core::fail(core::ErrorKind::kOther, "no lookups here");
  };
  const AllowListSnapshot nothing_configured;
  for (const auto& row : kRows) {
    auto fetch = check_fetch_url(row.url, no_lookup);
    if (row.fetch_refusal == nullptr) {
      EXPECT_TRUE(fetch) << row.url << ": " << fetch.error().message;
    } else {
      ASSERT_FALSE(fetch) << row.url;
      EXPECT_EQ(fetch.error().message, row.fetch_refusal) << row.url;
    }

    auto proxy = check_proxy_url(row.url, nothing_configured);
    switch (row.proxy) {
      case Proxy::kForwards:
        EXPECT_TRUE(proxy) << row.url << ": " << proxy.error().message;
        break;
      case Proxy::kNotAllowed:
        ASSERT_FALSE(proxy) << row.url;
        EXPECT_TRUE(proxy.error().message.starts_with("proxy_localhost: host '")) << row.url << ": " << proxy.error().message;
        break;
      case Proxy::kMetadata:
        ASSERT_FALSE(proxy) << row.url;
        EXPECT_TRUE(proxy.error().message.ends_with("is a metadata/link-local address and is never proxied"))
            << row.url << ": " << proxy.error().message;
        break;
    }
  }
}

}  // namespace
}  // namespace velto::backends
