// The browser host of a running velto, written to byte for byte: HEAD answers
// end with their headers (the next answer on the connection stays in step),
// two Host headers are answered 400 and an oversized head 431.
#include <gtest/gtest.h>

#include <csignal>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/raw_http.h"
#include "support/temp_env.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Each test gets its own freshly started program. Stopping it is a check of its own: a host that
// does not end with status 0 within 10 seconds of SIGTERM fails the test even when its answers
// were right.
class BrowserHostFramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the start below, because a process receives its environment at launch.
    env.set("OLLAMA_HOST", std::nullopt);
    velto = std::make_unique<test::ChildProcess>(std::vector<std::string>{VELTO_BINARY, "--browser"});
    auto address = test::wait_for_address(*velto);
    ASSERT_TRUE(address) << velto->output();
    port = address->port;
  }
  void TearDown() override {
    velto->signal(SIGTERM);
    EXPECT_EQ(velto->wait_exit(10s), 0) << velto->output();
  }

  // The text always carries one correct Host line. `extra` must consist of whole lines, each with
  // its own CRLF, since the last "\r\n" here is the blank line that ends the head.
  std::string request_text(const char* method, const std::string& target, const std::string& extra = {}) {
    return std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\n" + extra + "\r\n";
  }

  // Members are destroyed in reverse order, so `velto` goes before the folders it was using.
  test::TempEnv env;
  std::unique_ptr<test::ChildProcess> velto;
  uint16_t port = 0;
};

TEST_F(BrowserHostFramingTest, HeadThenGetReadAsTwoAnswers) {
  // The unknown file is in the list because the rule holds for error answers too; statuses are
  // therefore compared with each other and not with 200.
  for (const char* target : {"/", "/index.html", "/__velto/shell.js", "/no-such-file.css"}) {
    // All three requests are sent on one connection. The flags follow the order of the requests,
    // true marking the HEAD, whose answer has a length but no body to read. Only the last request
    // asks for a close, which is what `closed` checks below.
    auto session = test::raw_http(port,
                                  request_text("HEAD", target) + request_text("GET", target) +
                                      request_text("GET", target, "Connection: close\r\n"),
                                  {true, false, false});
    ASSERT_EQ(session.replies.size(), 3u) << target << ": " << session.failure;
    const auto& head = session.replies[0];
    const auto& get = session.replies[1];
    EXPECT_EQ(head.status, get.status) << target;
    EXPECT_EQ(head.body, "") << target;
    // HEAD announces the size that GET delivers. Body bytes sent after it would be taken for the
    // start of the next answer and upset the replies that follow.
    EXPECT_EQ(head.headers.at("content-length"), std::to_string(get.body.size())) << target;
    EXPECT_EQ(session.replies[2].body, get.body) << target;
    EXPECT_TRUE(session.closed) << target;
    EXPECT_EQ(session.trailing, "") << target;
  }
}

TEST_F(BrowserHostFramingTest, TwoHostHeadersAndOversizedHeadsAreAnsweredThenClosed) {
  struct Row {
    const char* name;
    std::string bytes;
    int status;
  };
  // `request_text` already writes this line, so passing it as `extra` gives two identical Host
  // headers. Even a repeat that agrees must be refused.
  const std::string own_host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // In the oversized rows the filler alone is 16384 bytes, so the whole head is longer than that,
  // whether the filler sits in a header or in the target.
  const Row rows[] = {
      {"own host twice", request_text("GET", "/", own_host), 400},
      {"another host second", request_text("GET", "/", "Host: 127.0.0.1:1\r\n"), 400},
      {"a second host on the upgrade",
       request_text("GET", "/__velto/ws",
                    "Host: evil.example\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
       400},
      {"oversized head", request_text("GET", "/", "Cookie: " + std::string(16384, 'c') + "\r\n"), 431},
      {"oversized target", request_text("GET", "/?" + std::string(16384, 't')), 431},
  };
  for (const auto& row : rows) {
    auto session = test::raw_http(port, row.bytes, {false});
    ASSERT_EQ(session.replies.size(), 1u) << row.name << ": " << session.failure;
    EXPECT_EQ(session.replies[0].status, row.status) << row.name;
    EXPECT_TRUE(session.closed) << row.name;
  }
}

}  // namespace
}  // namespace velto
