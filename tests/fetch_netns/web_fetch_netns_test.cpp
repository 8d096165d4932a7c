// web_fetch end to end against page stand-ins on public-looking addresses.
// Loopback is refused by design, so the program moves into private network
// and mount namespaces where 192.0.2.10 and 198.51.100.20 are local
// addresses; /etc/hosts names "pinned.example" as the second one while the
// injected resolver answers the first, which shows the pinning. The
// namespaces are this test program's, shared by every file in the folder.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/web_fetch.h"
#include "fetch_network.h"
#include "net/external_fetch_guard.h"
#include "net/http_client.h"
#include "support/net_namespace.h"
#include "support/openai_standin.h"

namespace velto::test {
namespace {

std::optional<std::string>& namespace_failure() {
  static std::optional<std::string> failure;
  return failure;
}

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    // The benchmarking and protocol-assignment names are never connected to:
    // the guard refuses them first.
    namespace_failure() = enter_private_network({"192.0.2.10", "198.51.100.20"},
                                                {{"198.51.100.20", "pinned.example"},
                                                 {"192.0.2.10", "civitai.com"},
                                                 {"198.18.0.9", "bench.example"},
                                                 {"192.0.0.9", "assignment.example"}});
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

}  // namespace

const std::optional<std::string>& fetch_network_failure() { return namespace_failure(); }

}  // namespace velto::test

namespace velto::agent {
namespace {

using nlohmann::json;

// Every name answers 192.0.2.10, whatever /etc/hosts says.
backends::ResolveOptions first_address() {
  backends::ResolveOptions options;
  options.lookup = [](const std::string&, uint16_t) -> core::Result<std::vector<net::IpAddress>> {
    return std::vector<net::IpAddress>{*net::parse_ip("192.0.2.10")};
  };
  return options;
}

size_t requests(const velto::test::OpenAiStandin& server) {
  size_t count = 0;
  for (const auto& entry : server.log()) count += entry.value("event", "") == "request";
  return count;
}

std::string header_of(const json& echo, const std::string& wanted) {
  for (const auto& pair : echo["headers"]) {
    std::string name = pair[0];
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == wanted) return pair[1];
  }
  return "<none>";
}

class WebFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& failure = velto::test::fetch_network_failure()) {
      GTEST_SKIP() << "no private network namespace: " << *failure;
    }
    page_ = std::make_unique<velto::test::OpenAiStandin>("192.0.2.10");
    options_.resolve = first_address();
  }
  std::string at(const std::string& path) const {
    return "http://page.example:" + std::to_string(page_->port()) + path;
  }
  core::Result<PageReply> fetch(const std::string& path,
                                              const std::optional<std::string>& agent = std::nullopt) {
    return web_fetch(at(path), agent, options_);
  }

  std::unique_ptr<velto::test::OpenAiStandin> page_;
  WebFetchOptions options_;
};

TEST_F(WebFetch, RedirectsAreFollowedByHandUpToSix) {
  auto six = fetch("/redirect/6?to=/status/200%3Fbody%3Ddone");
  ASSERT_TRUE(six) << six.error().message;
  EXPECT_EQ(six->text, "done");
  EXPECT_EQ(six->url, at("/status/200?body=done"));

  auto seven = fetch("/redirect/7?to=/status/200%3Fbody%3Ddone");
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error().message, "Fetch failed: too many redirects");

  auto relative = fetch("/status/302?location=200%3Fbody%3Drelative");
  ASSERT_TRUE(relative) << relative.error().message;
  EXPECT_EQ(relative->text, "relative");

  for (const char* path : {"/status/302?body=moved", "/status/302?body=moved&location=%E9"}) {
    auto page = fetch(path);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->status, 302);
    EXPECT_EQ(page->text, "moved");
  }

  auto missing = fetch("/status/404?body=gone");
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->text, "gone");
}

TEST_F(WebFetch, ARedirectToLoopbackIsRefusedBeforeAnyConnection) {
  velto::test::OpenAiStandin loopback("127.0.0.1");
  auto refused = fetch("/redirect/1?to=http://127.0.0.1:" + std::to_string(loopback.port()) + "/echo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Blocked: localhost access not allowed for external fetch");
  EXPECT_EQ(requests(loopback), 0u);
}

TEST_F(WebFetch, ConnectionsGoOnlyToTheVettedAddress) {
  velto::test::OpenAiStandin other("198.51.100.20", {"--port", std::to_string(page_->port())});
  auto page = web_fetch("http://pinned.example:" + std::to_string(page_->port()) + "/status/200?body=pinned",
                        std::nullopt, options_);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->text, "pinned");
  EXPECT_EQ(requests(*page_), 1u);
  EXPECT_EQ(requests(other), 0u);
}

TEST_F(WebFetch, BodiesAreCappedAt8MiB) {
  const std::string too_large =
      "Fetch failed: the page is larger than 8 MB, so it was not read. Use a different address.";
  auto announced = fetch("/bytes?size=9000000&type=text/plain");
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().message, too_large);
  auto growing = fetch("/bytes?size=8388609&chunked=1&type=text/plain");
  ASSERT_FALSE(growing);
  EXPECT_EQ(growing.error().message, too_large);
  auto exact = fetch("/bytes?size=8388608&chunked=1&type=text/plain");
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_TRUE(exact->truncated);
}

TEST_F(WebFetch, HeadersUserAgentsAndEncodings) {
  struct Case {
    std::optional<std::string> given;
    std::string sent;
  };
  const std::vector<Case> cases{{std::nullopt, kFetchUserAgent},
                                {std::string(600, 'a'), kFetchUserAgent},
                                {"Agent/1\nX: y", kFetchUserAgent},
                                {"  Agent/2  ", "Agent/2"}};
  for (const auto& row : cases) {
    auto page = fetch("/echo", row.given);
    ASSERT_TRUE(page) << page.error().message;
    json echo = json::parse(page->text);
    EXPECT_EQ(header_of(echo, "user-agent"), row.sent);
    EXPECT_EQ(header_of(echo, "accept-encoding"), "<none>");
    EXPECT_EQ(header_of(echo, "accept"), kFetchAccept);
    EXPECT_EQ(header_of(echo, "accept-language"), kFetchAcceptLanguage);
  }
  auto packed = fetch("/status/200?body=unpacked%20here&gzip=1");
  ASSERT_TRUE(packed) << packed.error().message;
  EXPECT_EQ(packed->text, "unpacked here");
}

TEST_F(WebFetch, OneDeadlineCoversTheBody) {
  options_.deadline = std::chrono::seconds(1);
  auto stalled = fetch("/stream?piece=first&then=stall");
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message, "Fetch failed: timed out");
}

TEST_F(WebFetch, TheRedirectPolicyCountsAndPinsEveryHop) {
  velto::test::OpenAiStandin other("198.51.100.20", {"--port", std::to_string(page_->port())});
  auto policy = backends::guarded_redirect_policy(10, first_address());
  std::string base = "http://pinned.example:" + std::to_string(page_->port());
  std::vector<std::string> visited{base + "/redirect/10"};
  auto vetted = backends::check_fetch_url(visited.back(), first_address());
  ASSERT_TRUE(vetted);
  std::string failure;
  for (int hop = 0; hop < 20 && failure.empty(); ++hop) {
    auto url = *net::parse_url(visited.back());
    auto client = backends::guarded_http_client(url.host_text(), *vetted, std::chrono::seconds(5), "test");
    ASSERT_TRUE(client);
    auto answer = net::http_call(client->request(url));
    ASSERT_TRUE(answer) << answer.error().message;
    auto location = net::find_header(answer->head.headers, "location");
    ASSERT_TRUE(location) << "the chain ended early";
    std::string target = net::parse_url(*location, &url)->serialize();
    auto next = policy.check(visited, target);
    if (!next) {
      failure = next.error().message;
      break;
    }
    vetted = std::move(next);
    visited.push_back(target);
  }
  EXPECT_EQ(failure, "too many redirects");
  EXPECT_EQ(visited.size(), 10u);
  EXPECT_EQ(requests(*page_), 10u);
  EXPECT_EQ(requests(other), 0u);
}

}  // namespace
}  // namespace velto::agent
