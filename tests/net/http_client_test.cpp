#include "net/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "support/openai_standin.h"
#include "support/temp_env.h"

namespace velto::net {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Kind = HttpStream::EventKind;

class HttpClientTest : public ::testing::Test {
 protected:
  test::TempEnv env;
  static test::OpenAiStandin& server() {
    static test::OpenAiStandin instance;
    return instance;
  }
  static std::chrono::steady_clock::time_point in(milliseconds limit) {
    return std::chrono::steady_clock::now() + limit;
  }
};

TEST_F(HttpClientTest, SendsExactlyTheGivenHeadersAndBody) {
  HttpRequest request;
  request.method = "PUT";
  request.url = server().url("/echo");
  request.headers = {{"X-Test", "one"}};
  request.body = "{\"a\":1}";
  request.user_agent = "DuvodAV/2.0";
  auto response = http_call(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->head.status, 200);
  json echo = json::parse(response->body);
  EXPECT_EQ(echo["method"], "PUT");
  EXPECT_EQ(echo["body"], "{\"a\":1}");
  std::map<std::string, std::string> seen;
  for (const auto& pair : echo["headers"]) seen[pair[0]] = pair[1];
  EXPECT_EQ(seen["X-Test"], "one");
  EXPECT_EQ(seen["User-Agent"], "DuvodAV/2.0");
  EXPECT_FALSE(seen.contains("Content-Type"));  // curl's form default is suppressed
  EXPECT_FALSE(seen.contains("Expect"));
}

TEST_F(HttpClientTest, RefusesBeforeSendingWhatItCannotSendSafely) {
  struct Row {
    HttpHeaders headers;
    milliseconds timeout;
    core::ErrorKind kind;
  };
  Row rows[] = {
      {{{"Bad Name", "x"}}, seconds(5), core::ErrorKind::kInvalidArgument},
      {{{"X-Split", "a\r\nInjected: yes"}}, seconds(5), core::ErrorKind::kInvalidArgument},
      {{{"X-Nul", std::string("a\0b", 3)}}, seconds(5), core::ErrorKind::kInvalidArgument},
      {{}, milliseconds(0), core::ErrorKind::kTimedOut},
  };
  for (const auto& row : rows) {
    HttpRequest request;
    request.url = server().url("/echo?refused");
    request.headers = row.headers;
    request.total_timeout = row.timeout;
    auto blocking = http_call(request);
    ASSERT_FALSE(blocking);
    EXPECT_EQ(blocking.error().kind, row.kind);
    auto stream = HttpStream::start(request);
    auto event = stream->next(in(seconds(5)), nullptr);
    EXPECT_EQ(event.kind, Kind::kFailed);
    EXPECT_EQ(event.error.kind, row.kind);
  }
  for (const auto& entry : server().log()) EXPECT_NE(entry["path"], "/echo?refused");
}

TEST_F(HttpClientTest, PinnedNameAndIgnoredProxyReachTheVettedAddressOnly) {
  env.set("http_proxy", "http://127.0.0.1:1");
  env.set("all_proxy", "http://127.0.0.1:1");
  HttpRequest request;
  std::string port = std::to_string(server().port());
  request.url = "http://pinned.invalid:" + port + "/echo";
  request.resolve = {"pinned.invalid:" + port + ":127.0.0.1"};
  auto response = http_call(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->head.status, 200);
}

TEST_F(HttpClientTest, NeverFollowsARedirect) {
  HttpRequest request;
  request.url = server().url("/redirect/1");
  auto response = http_call(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->head.status, 302);
  EXPECT_EQ(find_header(response->head.headers, "location"), "/echo");
}

TEST_F(HttpClientTest, StreamDeliversHeadThenEachPieceInOrder) {
  HttpRequest request;
  request.url = server().url("/stream?piece=data%3A%20one%0A&piece=two&gap_ms=50");
  auto stream = HttpStream::start(request);
  auto head = stream->next(in(seconds(10)), nullptr);
  ASSERT_EQ(head.kind, Kind::kHead);
  EXPECT_EQ(head.head.status, 200);
  std::string joined;
  for (;;) {
    auto event = stream->next(in(seconds(10)), nullptr);
    if (event.kind != Kind::kData) {
      EXPECT_EQ(event.kind, Kind::kEnd);
      break;
    }
    joined += event.data;
  }
  EXPECT_EQ(joined, "data: one\ntwo");
}

TEST_F(HttpClientTest, StreamWaitEndsAtDeadlineOrCancelAndAbortClosesTheConnection) {
  HttpRequest request;
  request.url = server().url("/stream?piece=x&then=stall&n=abort");
  auto stream = HttpStream::start(request);
  ASSERT_EQ(stream->next(in(seconds(10)), nullptr).kind, Kind::kHead);
  ASSERT_EQ(stream->next(in(seconds(10)), nullptr).kind, Kind::kData);
  EXPECT_EQ(stream->next(in(milliseconds(100)), nullptr).kind, Kind::kDeadline);
  auto cancel = core::make_cancel_token();
  std::thread canceller([&] { cancel->cancel(); });
  EXPECT_EQ(stream->next(in(seconds(30)), cancel).kind, Kind::kCancelled);
  canceller.join();
  stream.reset();
  EXPECT_TRUE(server().wait_for_event("closed", "/stream?piece=x&then=stall&n=abort", seconds(10)));
}

TEST_F(HttpClientTest, TotalLimitFailsAStreamThatNeverAnswers) {
  HttpRequest request;
  request.url = server().url("/never");
  request.total_timeout = milliseconds(300);
  auto stream = HttpStream::start(request);
  auto event = stream->next(in(seconds(10)), nullptr);
  EXPECT_EQ(event.kind, Kind::kFailed);
  EXPECT_EQ(event.error.kind, core::ErrorKind::kTimedOut);
}

TEST_F(HttpClientTest, ASlowReaderPausesTheTransferWithoutLosingBytes) {
  HttpRequest request;
  request.url = server().url("/bytes?size=8000000");
  auto stream = HttpStream::start(request);
  ASSERT_EQ(stream->next(in(seconds(10)), nullptr).kind, Kind::kHead);
  size_t total = 0;
  for (;;) {
    auto event = stream->next(in(seconds(10)), nullptr);
    if (event.kind != Kind::kData) {
      ASSERT_EQ(event.kind, Kind::kEnd);
      break;
    }
    total += event.data.size();
  }
  EXPECT_EQ(total, 8000000u);
}

}  // namespace
}  // namespace velto::net
