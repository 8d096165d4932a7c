#include <gtest/gtest.h>

#include "core/canned_server.h"
#include "core/probes.h"
#include "net/http_client.h"

namespace velto::core {
namespace {

using namespace std::chrono_literals;
using test::CannedServer;

net::HttpRequest get(const std::string& url, std::optional<uint64_t> max_body = std::nullopt) {
  net::HttpRequest request;
  request.url = url;
  request.max_body_bytes = max_body;
  return request;
}

TEST(HttpClientTest, ARedirectIsAnsweredNotFollowed) {
  CannedServer server([](const std::string&) {
    return CannedServer::reply(302, "", "Location: http://127.0.0.1:1/elsewhere\r\n");
  });
  auto response = net::http_fetch(get(server.url("/start")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("location"), "http://127.0.0.1:1/elsewhere");
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClientTest, OtherSchemesAreRefusedBeforeAnyConnection) {
  CannedServer server([](const std::string&) { return CannedServer::reply(200, "x"); });
  for (std::string url : {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/",
                          std::string("file:///etc/passwd")}) {
    auto response = net::http_fetch(get(url));
    EXPECT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::kInvalidArgument);
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpClientTest, TheSizeLimitStopsALargerBodyAndTheAgentIsSent) {
  std::string seen_head;
  CannedServer server([&](const std::string& head) {
    seen_head = head;
    return CannedServer::reply(200, std::string(5000, 'b'));
  });
  auto small = net::http_fetch(get(server.url("/"), 1000));
  EXPECT_FALSE(small);
  auto fits = net::http_fetch(get(server.url("/"), 5000));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->body.size(), 5000u);
  EXPECT_NE(seen_head.find("User-Agent: DuvodAV/3.0.11"), std::string::npos);
}

TEST(ProbesTest, LmStudioStatus) {
  struct Case {
    const char* name;
    std::string response;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"package and version", CannedServer::reply(200, R"({"package":"lms","version":"0.3"})"), true},
      {"no package", CannedServer::reply(200, R"({"version":"0.3"})"), false},
      {"not JSON", CannedServer::reply(200, "hello"), false},
      {"server error", CannedServer::reply(500, R"({"package":"lms","version":"0.3"})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string head;
    CannedServer server([&](const std::string& h) {
      head = h;
      return c.response;
    });
    EXPECT_EQ(lms_status_probe(server.port()), c.expected);
    EXPECT_TRUE(head.starts_with("GET /lms-status ")) << head;
  }
  EXPECT_FALSE(lms_status_probe(test::closed_port()));
}

TEST(ProbesTest, UrlProbe) {
  CannedServer server([](const std::string& head) {
    return head.starts_with("GET /ok ") ? CannedServer::reply(200, "fine")
                                        : CannedServer::reply(404, "no");
  });
  EXPECT_TRUE(url_probe(server.url("/ok")));
  EXPECT_FALSE(url_probe(server.url("/missing")));
  EXPECT_FALSE(url_probe("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/", 2s));
}

}  // namespace
}  // namespace velto::core
