#include "net/host_rules.h"

#include <gtest/gtest.h>

namespace velto::net {
namespace {

TEST(HostRules, MetadataHosts) {
  for (const char* host : {"169.254.169.254", "[::ffff:169.254.169.254]", "FD00:EC2::254",
                           "[fd00:ec2::254]", "100.100.100.200", "::169.254.0.1",
                           "[64:ff9b::a9fe:a9fe]", "2002:6464:64c8::", "[64:ff9b:1:a9fe:a9:fe00::]"}) {
    EXPECT_TRUE(is_metadata_host(host)) << host;
  }
  for (const char* host : {"100.100.100.201", "10.0.0.1", "127.0.0.1", "fd00::1",
                           "metadata.google.internal", "169.254.169.254.nip.io", "",
                           "64:ff9b::808:808", "2002:a64:1::"}) {
    EXPECT_FALSE(is_metadata_host(host)) << host;
  }
}

TEST(HostRules, PrivateOrReserved) {
  struct Row {
    const char* address;
    bool refused;
  };
  Row rows[] = {
      {"0.1.2.3", true},        {"10.9.9.9", true},       {"127.0.0.2", true},
      {"169.254.1.1", true},    {"172.16.0.1", true},     {"172.31.255.255", true},
      {"192.168.0.1", true},    {"100.100.100.200", true}, {"::", true},
      {"::1", true},            {"::ffff:10.0.0.1", true}, {"fc00::1", true},
      {"fd00:ec2::254", true},  {"fe80::1", true},        {"febf::1", true},
      {"100.64.0.1", true},     {"224.0.0.1", true},      {"255.255.255.255", true},
      {"ff02::1", true},        {"::ffff:224.0.0.1", true}, {"64:ff9b::7f00:1", true},
      {"64:ff9b:1::a00:1", true}, {"2002:7f00:1::", true},  {"2002:a64:1::", true},
      {"172.32.0.1", false},    {"100.63.255.255", false}, {"100.128.0.0", false},
      {"223.255.255.255", false}, {"8.8.8.8", false},     {"2001:db8::1", false},
      {"fec0::1", true},        {"::ffff:8.8.8.8", false}, {"64:ff9b::808:808", false},
      {"2002:808:808::", false},
  };
  for (const auto& row : rows) {
    auto address = parse_ip(row.address);
    ASSERT_TRUE(address) << row.address;
    EXPECT_EQ(is_private_or_reserved(*address), row.refused) << row.address;
  }
}

// The table of special-purpose blocks every outbound fetch judges by: each
// block's edges, its neighbours outside it, its class name and whether a
// backend on the user's own network may live there.
TEST(HostRules, SpecialPurposeBlocks) {
  struct Row {
    const char* address;
    const char* name;  // nullptr: reachable by an outside fetch
    bool local_network;
  };
  const Row rows[] = {
      // IPv4.
      {"0.0.0.0", "an address of this host", false},
      {"0.255.255.255", "an address of this host", false},
      {"1.0.0.0", nullptr, false},
      {"10.255.255.255", "a private network address", true},
      {"100.63.255.255", nullptr, false},
      {"100.64.0.0", "a carrier or Tailscale address", true},
      {"100.127.255.255", "a carrier or Tailscale address", true},
      {"127.0.0.1", "a loopback address", true},
      {"169.254.0.1", "a link-local address", false},
      {"172.15.255.255", nullptr, false},
      {"172.16.0.0", "a private network address", true},
      {"172.32.0.0", nullptr, false},
      {"191.255.255.255", nullptr, false},
      {"192.0.0.0", "a protocol assignment address", false},
      {"192.0.0.8", "a protocol assignment address", false},
      {"192.0.0.170", "a protocol assignment address", false},
      {"192.0.0.255", "a protocol assignment address", false},
      {"192.0.1.0", nullptr, false},
      {"192.0.2.1", nullptr, false},  // documentation: never routed
      {"192.168.255.255", "a private network address", true},
      {"198.17.255.255", nullptr, false},
      {"198.18.0.0", "a benchmark network address", false},
      {"198.19.255.255", "a benchmark network address", false},
      {"198.20.0.0", nullptr, false},
      {"198.51.100.7", nullptr, false},
      {"203.0.113.7", nullptr, false},
      {"223.255.255.255", nullptr, false},
      {"224.0.0.0", "a multicast address", false},
      {"239.255.255.255", "a multicast address", false},
      {"240.0.0.0", "a reserved or broadcast address", false},
      {"255.255.255.255", "a reserved or broadcast address", false},
      // IPv6: mapped, compatible and translated forms by the IPv4 they carry.
      {"::", "an address of this host", false},
      {"::1", "an address of this host", false},
      {"::ffff:198.18.0.1", "a benchmark network address", false},
      {"::ffff:192.168.1.1", "a private network address", true},
      {"64:ff9b::c612:1", "a benchmark network address", false},
      {"64:ff9b::c000:aa", "a protocol assignment address", false},
      {"64:ff9b:1::c612:1", "a benchmark network address", false},
      {"2002:c612:1::", "a benchmark network address", false},
      {"2002:c0a8:101::", "a private network address", false},  // reached through a relay, not on the LAN
      {"64:ff9b::808:808", nullptr, false},
      // IPv6 blocks of its own registry.
      {"100::1", "a discard-only address", false},
      {"100:0:0:1::1", "a discard-only address", false},
      {"100:0:0:2::1", "a reserved address", false},
      {"2001::1", "a protocol assignment address", false},
      {"2001:2::1", "a protocol assignment address", false},
      {"2001:1ff:ffff::1", "a protocol assignment address", false},
      {"2001:200::1", nullptr, false},
      {"2001:db8::1", nullptr, false},
      {"3fff::1", nullptr, false},
      {"3fff:1000::1", nullptr, false},
      {"5f00::1", "a segment routing address", false},
      {"fc00::1", "a private network address", true},
      {"fdff:ffff::1", "a private network address", true},
      {"fe80::1", "a link-local or site-local address", true},
      {"febf::1", "a link-local or site-local address", true},
      {"fec0::1", "a link-local or site-local address", false},
      {"ff02::1", "a multicast address", false},
      // Outside the global unicast block 2000::/3: unassigned.
      {"::2:3:4:5", "a reserved address", false},
      {"4000::1", "a reserved address", false},
      {"1fff:ffff::1", "a reserved address", false},
      {"2606:4700::1111", nullptr, false},
      {"3fff:ffff::1", nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    auto address = parse_ip(row.address);
    ASSERT_TRUE(address);
    auto kind = reserved_class(*address);
    if (row.name == nullptr) {
      EXPECT_FALSE(kind) << kind->name;
      EXPECT_FALSE(is_private_or_reserved(*address));
    } else {
      ASSERT_TRUE(kind);
      EXPECT_EQ(kind->name, row.name);
      EXPECT_TRUE(is_private_or_reserved(*address));
    }
    EXPECT_EQ(is_local_network(*address), row.local_network);
    if (auto v4 = ipv4_form(*address); v4 && !address->v6) {
      EXPECT_EQ(reserved_class_v4(*v4).has_value(), row.name != nullptr);
    }
  }
}

TEST(HostRules, TokensGoOverHttpsOnly) {
  struct Row {
    const char* url;
    bool civitai;
    bool huggingface;
  };
  const Row rows[] = {
      {"https://civitai.com/api/download/models/1", true, false},
      {"HTTPS://Api.CivitAI.green/x", true, false},
      {"http://civitai.com/api/download/models/1", false, false},
      {"http://civitai.com:443/", false, false},
      {"ws://civitai.com/", false, false},
      {"https://civitai.com.evil.example/", false, false},
      {"https://huggingface.co/o/m/resolve/main/f", false, true},
      {"https://hf.co/o/m", false, true},
      {"http://huggingface.co/o/m/resolve/main/f", false, false},
      {"http://cdn-lfs.huggingface.co/x", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(may_send_civitai_token(row.url), row.civitai) << row.url;
    EXPECT_EQ(may_send_huggingface_token(row.url), row.huggingface) << row.url;
  }
}

TEST(HostRules, TranslatedAddressesAndTheIpv4TheyCarry) {
  struct Row {
    const char* address;
    std::vector<std::string> readings;
  };
  const Row rows[] = {
      {"2002:7f00:1::", {"127.0.0.1"}},
      {"2002:c0a8:101:5::9", {"192.168.1.1"}},
      {"64:ff9b::7f00:1", {"127.0.0.1"}},
      {"64:ff9b::1:7f00:1", {}},  // outside the /96
      {"64:ff9b:1::808:808", {"8.8.8.8"}},
      {"64:ff9b:1:7f00:0:100::", {"127.0.0.1", "0.0.0.0"}},
      {"64:ff9b:1:abcd:ef:102:304:506", {"171.205.239.1", "205.239.1.2", "239.1.2.3", "3.4.5.6"}},
      {"2001:db8::1", {}},
      {"::ffff:127.0.0.1", {}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> readings;
    for (uint32_t v4 : translated_ipv4(*parse_ip(row.address))) readings.push_back(ipv4_text(v4));
    EXPECT_EQ(readings, row.readings) << row.address;
  }
}

TEST(HostRules, LiteralsAndTheirTextForms) {
  struct Row {
    const char* host;
    const char* text;  // nullptr: not an IP literal
  };
  Row rows[] = {
      {"[::ffff:127.0.0.1]", "::ffff:127.0.0.1"}, {"[::ffff:7f00:1]", "::ffff:127.0.0.1"},
      {"[::]", "::"}, {"[2001:DB8:0:0:0:0:0:1]", "2001:db8::1"}, {"8.8.8.8", "8.8.8.8"},
      {"[::1.2.3.4]", "::102:304"}, {"127.1", nullptr}, {"010.0.0.1", nullptr},
      {"example.com", nullptr}, {"[fe80::1%eth0]", nullptr},
  };
  for (const auto& row : rows) {
    auto address = host_ip_literal(row.host);
    if (row.text == nullptr) {
      EXPECT_FALSE(address) << row.host;
    } else {
      ASSERT_TRUE(address) << row.host;
      EXPECT_EQ(address->text(), row.text);
    }
  }
  EXPECT_EQ(ipv4_form("::ffff:192.168.1.20"), ipv4_form("192.168.1.20"));
  EXPECT_FALSE(ipv4_form("[::1]"));  // brackets are not accepted here
  EXPECT_FALSE(ipv4_form("2001:db8::1"));
}

TEST(HostRules, CivitaiHosts) {
  for (const char* url : {"https://civitai.com/api", "https://CivitAI.com/", "https://api.civitai.green/x"}) {
    EXPECT_TRUE(is_civitai_host(url)) << url;
  }
  for (const char* url : {"https://notcivitai.com/", "https://civitai.com.evil.example/",
                          "https://example.com/?civitai.com", "civitai.com"}) {
    EXPECT_FALSE(is_civitai_host(url)) << url;
  }
}

}  // namespace
}  // namespace velto::net
