// The pipeline's HTTP rules as Debian's curl sees them: preflight and CORS,
// the token forms, request ids, 405, 413 and the 401 shape.
#include <filesystem>
#include <fstream>
#include <regex>

#include "local_api_fixture.h"
#include "support/child_process.h"
#include "support/raw_http.h"

namespace velto::backends::local_api::test {
namespace {

struct CurlReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Runs curl with -i and the given arguments against the server.
CurlReply run_curl(uint16_t port, const std::string& method, const std::string& path,
                   const std::vector<std::string>& extra) {
  std::vector<std::string> argv{"/usr/bin/curl", "-sS", "-i", "--noproxy", "*", "-X", method};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  velto::test::ChildProcess curl(argv);
  auto code = curl.wait_exit(std::chrono::seconds(20));
  EXPECT_EQ(code, 0) << curl.output();
  std::string out = curl.output();
  CurlReply reply;
  size_t line_end = out.find("\r\n");
  if (line_end == std::string::npos) return reply;
  reply.status = std::stoi(out.substr(out.find(' ') + 1, 3));
  size_t at = line_end + 2;
  while (true) {
    size_t end = out.find("\r\n", at);
    if (end == std::string::npos || end == at) {
      reply.body = end == std::string::npos ? "" : out.substr(end + 2);
      break;
    }
    std::string line = out.substr(at, end - at);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = end + 2;
  }
  return reply;
}

class HttpRulesTest : public LocalApiTest {
 protected:
  void SetUp() override {
    port = start({{"upstreams", json::array()}, {"corsOrigins", {"HTTP://LOCALHOST:3000"}}});
  }
};

TEST_F(HttpRulesTest, Table) {
  const std::string bearer = std::string("Authorization: Bearer ") + kToken;
  const std::string long_id(201, 'a');
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::vector<std::string> args;
    int status;
    std::string allow_origin;  // "" when no CORS headers are expected
    std::string request_id;    // "" for a generated one
  };
  const Case cases[] = {
      {"preflight, allowed", "OPTIONS", "/v1/models", {"-H", "Origin: http://localhost:3000"}, 204,
       "http://localhost:3000", ""},
      {"preflight, null", "OPTIONS", "/anything", {"-H", "Origin: null"}, 204, "", ""},
      {"preflight, unlisted", "OPTIONS", "/v1/models", {"-H", "Origin: http://evil.example"}, 204, "", ""},
      {"allowed origin with a slash", "GET", "/kh/v1/docs", {"-H", bearer, "-H", "Origin: http://localhost:3000/"}, 200,
       "", ""},
      {"no token", "GET", "/kh/v1/docs", {}, 401, "", ""},
      {"bearer with spaces", "GET", "/kh/v1/docs", {"-H", std::string("Authorization: Bearer    ") + kToken + "  "},
       200, "", ""},
      {"basic and x-api-key", "GET", "/kh/v1/docs",
       {"-H", "Authorization: Basic dXNlcjpwYXNz", "-H", std::string("x-api-key: ") + kToken}, 200, "", ""},
      {"BEARER", "GET", "/kh/v1/docs", {"-H", std::string("Authorization: BEARER ") + kToken}, 401, "", ""},
      {"key one too long", "GET", "/kh/v1/docs", {"-H", std::string("x-api-key: ") + kToken + "x"}, 401, "", ""},
      {"id kept", "GET", "/kh/v1/docs", {"-H", bearer, "-H", "x-request-id: abc"}, 200, "", "abc"},
      {"id trimmed", "GET", "/kh/v1/docs", {"-H", bearer, "-H", "x-request-id:   abc  "}, 200, "", "abc"},
      {"id too long", "GET", "/kh/v1/docs", {"-H", bearer, "-H", "x-request-id: " + long_id}, 200, "", ""},
      {"id with inner space", "GET", "/kh/v1/docs", {"-H", bearer, "-H", "x-request-id: a b"}, 200, "", ""},
      {"id not ASCII", "GET", "/kh/v1/docs", {"-H", bearer, "-H", "x-request-id: caf\xc3\xa9"}, 200, "", ""},
      {"model route, GET, token", "GET", "/v1/chat/completions", {"-H", bearer}, 405, "", ""},
      {"model route, GET, no token", "GET", "/v1/chat/completions", {}, 401, "", ""},
      {"unknown path", "GET", "/v2/x", {"-H", bearer, "-H", "Origin: http://localhost:3000"}, 404,
       "http://localhost:3000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = run_curl(port, c.method, c.path, c.args);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers["vary"], "Origin");
    if (c.request_id.empty()) {
      EXPECT_TRUE(reply.headers["x-request-id"].starts_with("req_")) << reply.headers["x-request-id"];
    } else {
      EXPECT_EQ(reply.headers["x-request-id"], c.request_id);
    }
    if (c.allow_origin.empty()) {
      EXPECT_FALSE(reply.headers.contains("access-control-allow-origin"));
      EXPECT_FALSE(reply.headers.contains("access-control-allow-methods"));
    } else {
      EXPECT_EQ(reply.headers["access-control-allow-origin"], c.allow_origin);
      EXPECT_EQ(reply.headers["access-control-allow-methods"], "GET, POST, OPTIONS");
      EXPECT_EQ(reply.headers["access-control-allow-headers"], "authorization, x-api-key, content-type, x-request-id");
      EXPECT_EQ(reply.headers["access-control-expose-headers"], "x-request-id");
      EXPECT_EQ(reply.headers["access-control-max-age"], "600");
    }
    EXPECT_FALSE(reply.headers.contains("access-control-allow-credentials"));
    if (c.status == 401) {
      EXPECT_EQ(reply.headers["www-authenticate"], "Bearer realm=\"Velto AI local API\"");
      EXPECT_EQ(json::parse(reply.body)["error"]["code"], "invalid_api_key");
    }
    if (c.status == 405 || c.status == 204) {
      EXPECT_EQ(reply.body, "");
    }
  }
}

// HEAD is answered as GET without the body, on one keep-alive connection:
// the GET after each HEAD would be misread if a body had been sent.
TEST_F(HttpRulesTest, HeadIsAnsweredLikeGetWithoutABody) {
  const std::string key = std::string("x-api-key: ") + kToken + "\r\n";
  auto request = [&](const std::string& method, const std::string& path, bool close = false) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + key +
           (close ? "Connection: close\r\n" : "") + "\r\n";
  };
  std::string bytes;
  std::vector<bool> heads;
  const char* paths[] = {"/kh/v1/docs", "/kh/v1/tools", "/kh/v1/health", "/v1/models"};
  for (const char* path : paths) {
    bytes += request("HEAD", path) + request("GET", path);
    heads.insert(heads.end(), {true, false});
  }
  bytes += request("HEAD", "/v1/chat/completions") + request("HEAD", "/v2/none", true);
  heads.insert(heads.end(), {true, true});
  auto session = velto::test::raw_http(port, bytes, heads);
  ASSERT_EQ(session.failure, "");
  ASSERT_EQ(session.replies.size(), heads.size());
  for (size_t i = 0; i < std::size(paths); ++i) {
    SCOPED_TRACE(paths[i]);
    const auto& head = session.replies[2 * i];
    const auto& get = session.replies[2 * i + 1];
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_FALSE(get.body.empty());
    EXPECT_EQ(head.headers.at("content-type"), get.headers.at("content-type"));
    if (paths[i] == std::string("/kh/v1/docs") || paths[i] == std::string("/kh/v1/tools")) {
      EXPECT_EQ(head.headers.at("content-length"), std::to_string(get.body.size()));
    }
  }
  // A POST route still refuses HEAD as it refuses GET; an unknown path stays unknown.
  EXPECT_EQ(session.replies[2 * std::size(paths)].status, 405);
  EXPECT_EQ(session.replies[2 * std::size(paths) + 1].status, 404);
  EXPECT_EQ(session.trailing, "");
}

TEST_F(HttpRulesTest, OversizedBodyIs413AndMovesNoCounter) {
  std::filesystem::path file = std::filesystem::path(env.root()) / "big.json";
  std::ofstream(file) << std::string(3 * 1024 * 1024, ' ');
  auto reply = run_curl(port, "POST", "/v1/chat/completions",
                        {"-H", std::string("Authorization: Bearer ") + kToken, "-H", "Content-Type: application/json",
                         "--data-binary", "@" + file.string()});
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.headers["vary"], "Origin");
  EXPECT_TRUE(reply.headers.contains("x-request-id"));
  auto counts = usage();
  EXPECT_EQ(counts["requests"], 0);
  EXPECT_EQ(counts["failed"], 0);
  EXPECT_TRUE(counts["lastModel"].is_null());
  // The server still answers afterwards.
  EXPECT_EQ(run_curl(port, "GET", "/kh/v1/docs", {"-H", std::string("x-api-key: ") + kToken}).status, 200);
}

TEST_F(HttpRulesTest, GeneratedIdsCountUpByOne) {
  auto first = run_curl(port, "GET", "/kh/v1/docs", {}).headers["x-request-id"];
  auto second = run_curl(port, "GET", "/kh/v1/docs", {}).headers["x-request-id"];
  ASSERT_EQ(first.substr(0, 13), second.substr(0, 13));
  EXPECT_TRUE(std::regex_match(first, std::regex("req_[0-9a-f]{8}_[0-9a-f]+")));
  EXPECT_EQ(std::stoull(second.substr(13), nullptr, 16), std::stoull(first.substr(13), nullptr, 16) + 1);
}

}  // namespace
}  // namespace velto::backends::local_api::test
