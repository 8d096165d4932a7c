#include "backends/proxy_allow_list.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.h"

namespace velto::backends {
using namespace velto::app;
namespace {

const std::string kNotAllowedTail =
    "' not allowed. Configure remote backends via Settings → Providers or Settings → ComfyUI (Host).";

TEST(ProxyAllowList, CheckProxyUrl) {
  AllowListSnapshot snapshot{"192.168.1.20", "", {"gpu-box"}};
  struct Row {
    const char* url;
    const char* refusal;  // nullptr: accepted
  };
  Row rows[] = {
      {"http://localhost:1/x", nullptr},
      {"http://127.0.0.1:65535/", nullptr},
      {"http://[::1]:8080/v1", nullptr},
      {"https://my-box.localhost/", nullptr},
      {"http://LOCALHOST/", nullptr},
      {"http://0.0.0.0:9/", nullptr},
      {"http://192.168.1.20:9999/api", nullptr},
      {"http://GPU-BOX:1234/v1", nullptr},
      {"http://127.0.0.2/", "proxy_localhost: host '127.0.0.2"},
      {"http://192.168.1.21/", "proxy_localhost: host '192.168.1.21"},
      {"ftp://localhost/", "Blocked scheme: ftp"},
      {"localhost:11434", "Blocked scheme: localhost"},
      {"/relative", "Invalid URL: relative URL without a base"},
      {"http://h:65536/", "Invalid URL: invalid port number"},
      {"http://169.254.169.254/", "Blocked: '169.254.169.254' is a metadata/link-local address and is never proxied"},
      {"http://100.100.100.200/", "Blocked: '100.100.100.200' is a metadata/link-local address and is never proxied"},
      {"http://[fd00:ec2::254]/", "Blocked: '[fd00:ec2::254]' is a metadata/link-local address and is never proxied"},
      {"http://0xa9fea9fe/", "Blocked: '169.254.169.254' is a metadata/link-local address and is never proxied"},
  };
  for (const auto& row : rows) {
    auto verdict = check_proxy_url(row.url, snapshot);
    if (row.refusal == nullptr) {
      EXPECT_TRUE(verdict) << row.url << ": " << verdict.error().message;
      continue;
    }
    ASSERT_FALSE(verdict) << row.url;
    std::string expected = row.refusal;
    if (expected.starts_with("proxy_localhost: host '")) expected += kNotAllowedTail;
    EXPECT_EQ(verdict.error().message, expected) << row.url;
  }
}

TEST(ProxyAllowList, HostOfBase) {
  EXPECT_EQ(host_of_base("http://Studio-PC:11434/api"), "studio-pc");
  EXPECT_EQ(host_of_base("  192.168.1.20 "), "192.168.1.20");
  EXPECT_EQ(host_of_base("http://localhost:11434"), "localhost");
}

class Registration : public ::testing::Test {
 protected:
  app::AppState state{app::AppStateInit{}};
};

TEST_F(Registration, AcceptsLanAndOrdinaryNamesAndRefusesTheRest) {
  struct Row {
    const char* host;
    const char* error;    // nullptr: registered
    const char* stored;   // what the set holds afterwards
  };
  Row rows[] = {
      {"http://192.168.1.20:8080/v1", nullptr, "192.168.1.20"},
      {"gpu-box", nullptr, "gpu-box"},
      {"gpu-box.example.org", nullptr, "gpu-box.example.org"},
      {"100.64.0.7", nullptr, "100.64.0.7"},
      {"nas.home.arpa", nullptr, "nas.home.arpa"},
      {"fe80::1", nullptr, "[fe80::1]"},
      {"[FD12::0:1]", nullptr, "[fd12::1]"},
      {"8.8.8.8", "refused: '8.8.8.8' is not a usable backend host", nullptr},
      {"10.1.2", "refused: '10.1.2' is not a usable backend host", nullptr},
      {"100.128.0.1", "refused: '100.128.0.1' is not a usable backend host", nullptr},
      {"bad_name.example", "refused: 'bad_name.example' is not a usable backend host", nullptr},
      {"2001:db8::1", "refused: '2001:db8::1' is not a usable backend host", nullptr},
      {"a b", "invalid host", nullptr},
      {"", "invalid host", nullptr},
      {"169.254.169.254", "refused: '169.254.169.254' is a metadata/link-local address", nullptr},
  };
  for (const auto& row : rows) {
    auto before = state.registered_hosts.snapshot();
    auto result = register_openai_host(state, row.host);
    if (row.error != nullptr) {
      ASSERT_FALSE(result) << row.host;
      EXPECT_EQ(result.error().message, row.error);
      EXPECT_EQ(state.registered_hosts.snapshot(), before) << row.host;
    } else {
      EXPECT_TRUE(result) << row.host << ": " << result.error().message;
      EXPECT_TRUE(state.registered_hosts.snapshot().contains(row.stored)) << row.host;
    }
  }
}

TEST_F(Registration, AnIpv6LiteralRegisteredBareIsAllowedInUrls) {
  ASSERT_TRUE(register_openai_host(state, "fe80::1"));
  // fe80::/10 is link-local but not a metadata address: only loopback is ever contacted here.
  auto verdict = check_proxy_url("http://[fe80::1]:8080/", proxy_allow_list(state));
  EXPECT_TRUE(verdict) << verdict.error().message;
}

TEST_F(Registration, SixtyFourHostsAtMostEvenUnderContention) {
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int i = 0; i < 64; ++i) {
    threads.emplace_back([&, i] {
      for (int k = i; k < 65; k += 64) {
        auto result = register_openai_host(state, "box-" + std::to_string(k));
        if (!result) {
          EXPECT_EQ(result.error().message, "too many registered hosts");
          ++refused;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto hosts = state.registered_hosts.snapshot();
  EXPECT_EQ(hosts.size(), 64u);
  EXPECT_EQ(refused.load(), 1);
  EXPECT_TRUE(register_openai_host(state, *hosts.begin()));  // one of the 64 again
}

}  // namespace
}  // namespace velto::backends
