// The local API on its real listener, written to byte for byte: a HEAD answer
// ends with its headers so the next answer on the connection stays in step,
// and the server core refuses two Host headers (400) and an oversized head (431).
#include "local_api_fixture.h"
#include "support/raw_http.h"

namespace velto::backends::local_api::test {
namespace {

class HttpFramingTest : public LocalApiTest {
 protected:
  void SetUp() override { port = start({{"upstreams", json::array()}}); }

  std::string request_text(const char* method, const char* target, const std::string& extra = {}) {
    return std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer " + kToken + "\r\n" + extra + "\r\n";
  }
};

TEST_F(HttpFramingTest, HeadThenGetOnOneConnection) {
  for (const char* target : {"/kh/v1/docs", "/no/such/route", "/v1/chat/completions"}) {
    auto session = velto::test::raw_http(port,
                                         request_text("HEAD", target) + request_text("GET", "/v1/models") +
                                             request_text("GET", "/kh/v1/tools", "Connection: close\r\n"),
                                         {true, false, false});
    ASSERT_EQ(session.replies.size(), 3u) << target << ": " << session.failure;
    EXPECT_EQ(session.replies[0].body, "") << target;
    EXPECT_EQ(session.replies[1].status, 200) << target;
    EXPECT_TRUE(json::parse(session.replies[1].body).contains("data")) << session.replies[1].body;
    EXPECT_EQ(session.replies[2].status, 200) << target;
    EXPECT_TRUE(session.closed) << target;
    EXPECT_EQ(session.trailing, "") << target;
  }
}

TEST_F(HttpFramingTest, RequestsTheCoreRefuses) {
  struct Row {
    const char* name;
    std::string bytes;
    int status;
  };
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const Row rows[] = {
      {"two hosts", request_text("GET", "/v1/models", host), 400},
      {"two hosts on a POST",
       request_text("POST", "/v1/chat/completions", "Host: evil.example\r\nContent-Length: 2\r\n") + "{}", 400},
      {"oversized head", request_text("GET", "/v1/models", "X-Pad: " + std::string(20000, 'p') + "\r\n"), 431},
  };
  for (const auto& row : rows) {
    auto session = velto::test::raw_http(port, row.bytes, {false});
    ASSERT_EQ(session.replies.size(), 1u) << row.name << ": " << session.failure;
    EXPECT_EQ(session.replies[0].status, row.status) << row.name;
    EXPECT_TRUE(session.closed) << row.name;
  }
}

}  // namespace
}  // namespace velto::backends::local_api::test
