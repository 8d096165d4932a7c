// fetch_external and fetch_external_bytes end to end inside this program's
// private network (fetch_network.h): the special-purpose blocks refused as
// literals, names and redirect targets.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "backends/external_fetch_commands.h"
#include "fetch_network.h"
#include "support/openai_standin.h"

namespace velto::backends {
namespace {

size_t request_count(const velto::test::OpenAiStandin& server) {
  size_t count = 0;
  for (const auto& entry : server.log()) count += entry.value("event", "") == "request";
  return count;
}

class FetchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& failure = velto::test::fetch_network_failure()) {
      GTEST_SKIP() << "no private network namespace: " << *failure;
    }
    server_ = std::make_unique<velto::test::OpenAiStandin>("192.0.2.10");
  }
  std::string port() const { return std::to_string(server_->port()); }

  std::unique_ptr<velto::test::OpenAiStandin> server_;
};

// Both commands refuse the benchmarking network and the protocol-assignment
// block however they are reached, before any connection to them.
TEST_F(FetchCommands, SpecialPurposeBlocksAreRefusedAsLiteralsNamesAndRedirectTargets) {
  struct Case {
    std::string url;
    std::string refusal;
    size_t requests;  // to the stand-in, which only redirects
  };
  const Case cases[] = {
      {"http://198.18.0.9:" + port() + "/echo", "Blocked: private/reserved IP 198.18.0.9", 0},
      {"http://192.0.0.9:" + port() + "/echo", "Blocked: private/reserved IP 192.0.0.9", 0},
      {"http://[64:ff9b::c612:9]:" + port() + "/echo", "Blocked: private/reserved IP 64:ff9b::c612:9", 0},
      {"http://bench.example:" + port() + "/echo",
       "Blocked: 'bench.example' resolves to 198.18.0.9, a private/loopback/link-local address", 0},
      {"http://assignment.example:" + port() + "/echo",
       "Blocked: 'assignment.example' resolves to 192.0.0.9, a private/loopback/link-local address", 0},
      {server_->url("/redirect/1?to=http://198.19.1.1:" + port() + "/echo"),
       "Blocked: private/reserved IP 198.19.1.1", 1},
      {server_->url("/redirect/1?to=http://assignment.example:" + port() + "/echo"),
       "Blocked: 'assignment.example' resolves to 192.0.0.9, a private/loopback/link-local address", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    size_t before = request_count(*server_);
    auto text = fetch_external(c.url, std::nullopt);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().message, c.refusal);
    auto bytes = fetch_external_bytes(c.url);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message, c.refusal);
    EXPECT_EQ(request_count(*server_), before + 2 * c.requests);
  }
  // The documentation blocks stay reachable (they stand in for public hosts here).
  auto public_bytes = fetch_external_bytes(server_->url("/bytes?size=3"));
  ASSERT_TRUE(public_bytes) << public_bytes.error().message;
  EXPECT_EQ(*public_bytes, "aaa");
}

}  // namespace
}  // namespace velto::backends
