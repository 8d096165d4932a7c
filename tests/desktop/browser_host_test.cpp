#include <gtest/gtest.h>

#include "core/runtime.h"
#include "desktop/browser_host.h"
#include "support/http_get.h"

namespace velto::desktop {
namespace {

class BrowserHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = BrowserHost::start(runtime.io(), {});
    ASSERT_TRUE(started.has_value()) << started.error().message;
    host = std::move(*started);
    secret = host->address().substr(host->address().find("secret=") + 7);
    own_host = "127.0.0.1:" + std::to_string(host->port());
  }
  void TearDown() override {
    host.reset();
    runtime.stop();
  }
  test::HttpReply get(const std::string& target, std::map<std::string, std::string> headers = {}) {
    if (!headers.contains("Host")) headers["Host"] = own_host;
    return test::http_request(host->port(), "GET", target, headers);
  }

  core::Runtime runtime{2, 1};
  std::unique_ptr<BrowserHost> host;
  std::string secret;
  std::string own_host;
};

TEST_F(BrowserHostTest, AddressIsLoopbackWithAFreshSecret) {
  EXPECT_TRUE(host->address().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_NE(new_browser_secret(), new_browser_secret());
}

TEST_F(BrowserHostTest, SecretByQueryThenByCookie) {
  auto first = get("/?secret=" + secret);
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("Velto AI"), std::string::npos);
  std::string cookie = first.headers["set-cookie"];
  ASSERT_NE(cookie.find("HttpOnly"), std::string::npos);
  std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(get("/", {{"Cookie", "other=1; " + pair}}).status, 200);
}

TEST_F(BrowserHostTest, RefusesWhatDoesNotCarryTheSecretOrComesFromElsewhere) {
  struct Case {
    const char* name;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
  };
  std::string port = std::to_string(host->port());
  const Case cases[] = {
      {"no secret", "/", {}, 403},
      {"wrong secret", "/?secret=" + std::string(64, 'a'), {}, 403},
      {"prefix of the secret", "/?secret=" + secret.substr(0, 10), {}, 403},
      {"wrong cookie", "/", {{"Cookie", "kh_browser_secret=nope"}}, 403},
      {"foreign host", "/?secret=" + secret, {{"Host", "evil.example:" + port}}, 403},
      {"rebinding host", "/?secret=" + secret, {{"Host", "127.0.0.1.nip.io:" + port}}, 403},
      {"foreign origin", "/?secret=" + secret, {{"Origin", "http://evil.example"}}, 403},
      {"localhost name", "/?secret=" + secret, {{"Host", "localhost:" + port}}, 200},
      {"own origin", "/?secret=" + secret, {{"Origin", "http://127.0.0.1:" + port}}, 200},
      {"unknown path", "/nothing?secret=" + secret, {}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(get(c.target, c.headers).status, c.status);
  }
}

TEST_F(BrowserHostTest, OnlyReadsAreServed) {
  auto reply = test::http_request(host->port(), "POST", "/?secret=" + secret, {{"Host", own_host}}, "x");
  EXPECT_EQ(reply.status, 405);
}

TEST(BrowserHostParsingTest, QueryAndCookieValues) {
  EXPECT_EQ(query_value("/?a=1&secret=xyz&b=2", "secret"), "xyz");
  EXPECT_EQ(query_value("/?secretx=1", "secret"), "");
  EXPECT_EQ(query_value("/", "secret"), "");
  EXPECT_EQ(cookie_value("a=1; kh_browser_secret=s; b=2", "kh_browser_secret"), "s");
  EXPECT_EQ(cookie_value("xkh_browser_secret=s", "kh_browser_secret"), "");
}

}  // namespace
}  // namespace velto::desktop
