#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/oauth_request.h"

namespace velto::agent {
namespace {

std::string request(const std::string& line, const std::string& headers = "Host: 127.0.0.1:17872\r\n") {
  return line + "\r\n" + headers + "\r\n";
}

TEST(OauthRequest, JudgesTheRedirect) {
  struct Case {
    std::string bytes;
    bool accepted;
    bool failed = false;
    std::string query = "";
  };
  const std::vector<Case> cases{
      {request("GET /callback?code=abc&state=x HTTP/1.1"), true, false, "code=abc&state=x"},
      {request("GET /callback?error=access_denied HTTP/1.1"), true, true, "error=access_denied"},
      {request("GET /callback?state=1&code= HTTP/1.1"), true, false, "state=1&code="},
      {request("GET /callback?code=%2F+x HTTP/1.1"), true, false, "code=%2F+x"},
      {request("GET /callback?xcode=1 HTTP/1.1"), false},
      {request("GET /callback HTTP/1.1"), false},
      {request("GET /callback/?code=1 HTTP/1.1"), false},
      {request("POST /callback?code=1 HTTP/1.1"), false},
      {request("get /callback?code=1 HTTP/1.1"), false},
      {request("GET"), false},
      {request("GET /callback?code=1", "Host: localhost:17872\r\n"), true, false, "code=1"},
      {request("GET /callback?code=1", "Host: LOCALHOST:17872\r\n"), false},
      {request("GET /callback?code=1", "Host: 127.0.0.1\r\n"), false},
      {request("GET /callback?code=1", "Host: 127.0.0.1:17873\r\n"), false},
      {request("GET /callback?code=1", "host :  127.0.0.1:17872  \r\n"), true, false, "code=1"},
      {request("GET /callback?code=1", "Host: evil\r\nHost: 127.0.0.1:17872\r\n"), true, false, "code=1"},
      {request("GET /callback?code=1", "Host: 127.0.0.1:17872\r\nHost: evil\r\n"), false},
      {request("GET /callback?code=1", ""), false},
      {request("GET /callback?code=1",
               "Host: 127.0.0.1:17872\r\nSec-Fetch-Mode: Navigate\r\nSec-Fetch-Dest: DOCUMENT\r\n"),
       true, false, "code=1"},
      {request("GET /callback?code=1", "Host: 127.0.0.1:17872\r\nSec-Fetch-Mode: cors\r\n"), false},
      {request("GET /callback?code=1", "Host: 127.0.0.1:17872\r\nSec-Fetch-Dest: iframe\r\n"), false},
      {request("GET /callback?code=1", "Host: 127.0.0.1:17872\r\nOrigin: http://127.0.0.1:17872\r\n"), false},
      {request("GET /callback?code=1", "Host: 127.0.0.1:17872\r\nno colon here\r\n"), true, false, "code=1"},
      {"GET /callback?code=1 HTTP/1.1\nHost: 127.0.0.1:17872\n", true, false, "code=1"},
      {"", false},
      {std::string("GET /callback?code=\xff HTTP/1.1\r\nHost: 127.0.0.1:17872\r\n\r\n"), true, false,
       "code=\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const auto verdict = judge_callback_request(c.bytes, 17872);
    EXPECT_EQ(verdict.accepted, c.accepted) << c.bytes;
    if (!c.accepted) continue;
    EXPECT_EQ(verdict.failed_sign_in, c.failed) << c.bytes;
    EXPECT_EQ(verdict.query, c.query) << c.bytes;
  }
}

TEST(OauthRequest, ResponsesAreExact) {
  struct Case {
    CallbackVerdict verdict;
    std::string status;
    size_t page_length;
  };
  const std::vector<Case> cases{{{true, false, "code=1"}, "200 OK", 273},
                                {{true, true, "error=x"}, "200 OK", 290},
                                {{false, false, ""}, "404 Not Found", 339}};
  for (const auto& c : cases) {
    const std::string response = callback_response(c.verdict);
    const std::string head = "HTTP/1.1 " + c.status +
                             "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(c.page_length) + "\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(response.starts_with(head)) << response;
    const std::string page = response.substr(head.size());
    EXPECT_EQ(page.size(), c.page_length);
    EXPECT_TRUE(page.starts_with("<!doctype html><html><body style=\"font-family:")) << page;
    EXPECT_TRUE(page.ends_with("</p></body></html>")) << page;
  }
}

TEST(OauthRequest, HeadCompleteness) {
  EXPECT_FALSE(callback_head_complete("GET / HTTP/1.1\r\n"));
  EXPECT_TRUE(callback_head_complete("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(callback_head_complete(std::string(16383, 'a')));
  EXPECT_TRUE(callback_head_complete(std::string(16384, 'a')));
}

}  // namespace
}  // namespace velto::agent
