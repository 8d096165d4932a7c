#include <gtest/gtest.h>

#include "support/canned_server.h"
#include "support/loopback_port.h"
#include "net/probes.h"

namespace velto::core {
namespace {

using namespace std::chrono_literals;
using test::CannedServer;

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
  EXPECT_FALSE(lms_status_probe(test::unused_loopback_port()));
}

TEST(ProbesTest, UrlProbe) {
  CannedServer server([](const std::string& head) {
    return head.starts_with("GET /ok ") ? CannedServer::reply(200, "fine")
                                        : CannedServer::reply(404, "no");
  });
  EXPECT_TRUE(url_probe(server.url("/ok")));
  EXPECT_FALSE(url_probe(server.url("/missing")));
  EXPECT_FALSE(url_probe("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/", 2s));
}

}  // namespace
}  // namespace velto::core
