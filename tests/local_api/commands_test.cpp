// The five local API commands through the dispatcher: starting, restarting,
// stopping, the token and argument errors, and the usage record.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <regex>

#include "backends/local_api/usage.h"
#include "local_api_fixture.h"

namespace velto::backends::local_api::test {
namespace {

// Tells whether something listens on the loopback port. The error code form is used so that a
// refused connection answers false instead of throwing.
bool accepts_connections(uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

uint16_t port_of(const core::AnswerValue& answer) {
  std::string address = answer["address"];
  return static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// Answers are compared as text, which checks the order of their members as well as their values.
TEST_F(LocalApiTest, StartAnswersAndStatusAndUsageFollow) {
  EXPECT_EQ(call("local_api_status", json::object())->dump(), R"({"running":false})");
  EXPECT_EQ(call("local_api_usage", json::object())->dump(), R"({"running":false})");
  // Taken before the start, so that together with the clock read at the end it brackets the
  // `since` time.
  uint64_t before = local_api::now_millis();
  // Port 0 leaves the choice to the system, which is why the expected texts are built from the
  // address in the answer.
  auto answer = call("start_local_api", {{"port", 0}, {"token", kToken}, {"upstreams", json::array()}});
  ASSERT_TRUE(answer) << answer.error();
  port = port_of(*answer);
  std::string address = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(answer->dump(), R"({"running":true,"address":")" + address +
                                R"(","reach":"localhost","baseUrl":"http://)" + address + R"(/v1"})");
  EXPECT_EQ(call("local_api_status", json::object())->dump(), R"({"running":true,"address":")" + address + "\"}");
  std::string counts_text = call("local_api_usage", json::object())->dump();
  auto counts = usage();
  // `since` changes with every run, so the exact comparison begins after it, at `requests`. A
  // fresh server has zero counts and null for the last model and time.
  EXPECT_EQ(counts_text.substr(counts_text.find(",\"requests\"")),
            R"(,"requests":0,"failed":0,"active":0,"promptTokens":0,"completionTokens":0,"withoutCounts":0,"lastModel":null,"lastAt":null})");
  EXPECT_GE(counts["since"].get<uint64_t>(), before);
  EXPECT_LE(counts["since"].get<uint64_t>(), local_api::now_millis());
}

TEST_F(LocalApiTest, RestartOnAnotherPortClosesTheOldOne) {
  uint16_t first = start();
  ASSERT_TRUE(accepts_connections(first));
  // There is no stop in between: starting again must itself close the first server.
  uint16_t second = start();
  EXPECT_NE(first, second);
  EXPECT_FALSE(accepts_connections(first));
  EXPECT_TRUE(accepts_connections(second));
}

// The stop may answer only when the port is really free, because the next lines find it closed and
// bind it again without a pause. Three rounds make a late release more likely to show.
TEST_F(LocalApiTest, StopThenStartOnTheSamePortAtOnce) {
  uint16_t first = start();
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(call("stop_local_api", json::object())->dump(), R"({"running":false})");
    EXPECT_FALSE(accepts_connections(first));
    auto again = call("start_local_api", {{"port", first}, {"token", kToken}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(port_of(*again), first);
  }
  // The first of these ends the server of the last round. The second finds nothing running and
  // must give the same answer, not an error.
  EXPECT_EQ(call("stop_local_api", json::object())->dump(), R"({"running":false})");
  EXPECT_EQ(call("stop_local_api", json::object())->dump(), R"({"running":false})");
}

TEST_F(LocalApiTest, TakenPortIsAnErrorAndLeavesNoServer) {
  // A running server comes first, so that the final status shows the failed start did not leave
  // the old one behind.
  start();
  boost::asio::io_context io;
  // Binds and listens at once on a port the system picks, and holds it until the test ends.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  uint16_t taken = holder.local_endpoint().port();
  auto answer = call("start_local_api", {{"port", taken}, {"token", kToken}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not listen on 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
  EXPECT_EQ(call("local_api_status", json::object())->dump(), R"({"running":false})");
}

// Unlike a taken port, a blank token is refused before the running server is touched, so it keeps
// accepting connections.
TEST_F(LocalApiTest, BlankTokenKeepsTheRunningServer) {
  port = start();
  auto answer = call("start_local_api", {{"port", 0}, {"token", " \t "}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The local API needs a token before it can start. Generate one in Settings.");
  EXPECT_TRUE(accepts_connections(port));
  EXPECT_EQ((*call("local_api_status", json::object()))["running"], true);
}

TEST_F(LocalApiTest, TokenIsTrimmedAndCorsOriginsNormalised) {
  // The blanks around the token and the origin must go, and the entry that is only a blank must
  // not count as an allowed origin.
  auto answer = call("start_local_api", {{"port", 0},
                                         {"token", "  spaced  "},
                                         {"upstreams", json::array()},
                                         {"corsOrigins", {" ", " http://localhost:3000 "}}});
  ASSERT_TRUE(answer) << answer.error();
  port = port_of(*answer);
  EXPECT_EQ(request("GET", "/kh/v1/docs", {}, {{"authorization", "Bearer spaced"}}).status, 200);
  // Trimming removes outer blanks only. What remains here is "spaced  x", which is not the token.
  EXPECT_EQ(request("GET", "/kh/v1/docs", {}, {{"x-api-key", "  spaced  x"}}).status, 401);
  auto allowed = request("GET", "/kh/v1/docs", {}, {{"authorization", "Bearer spaced"}, {"origin", "http://localhost:3000"}});
  EXPECT_EQ(allowed.headers["access-control-allow-origin"], "http://localhost:3000");
  // A blank Origin would match the blank entry in the list if that entry had been kept.
  auto blank = request("GET", "/kh/v1/docs", {}, {{"authorization", "Bearer spaced"}, {"origin", " "}});
  EXPECT_FALSE(blank.headers.contains("access-control-allow-origin"));
}

TEST_F(LocalApiTest, ArgumentErrorsNameTheirKey) {
  struct Case {
    json args;
    const char* key;
  };
  // Each row breaks one argument: a missing token, ports outside 0 to 65535, and lists whose
  // elements or type are wrong. The key beside it is the one the error has to name.
  const Case cases[] = {
      {{{"port", 0}}, "token"},
      {{{"port", 70000}, {"token", "t"}}, "port"},
      {{{"port", -1}, {"token", "t"}}, "port"},
      {{{"token", "t"}, {"upstreams", {{{"lane_prefix", "kh"}}}}}, "upstreams"},
      {{{"token", "t"}, {"upstreams", {{"kh"}}}}, "upstreams"},
      {{{"token", "t"}, {"corsOrigins", {1}}}, "corsOrigins"},
      {{{"token", "t"}, {"corsOrigins", "http://a"}}, "corsOrigins"},
  };
  for (const auto& c : cases) {
    auto answer = call("start_local_api", c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    // Only the beginning is compared; the detail after it may differ from case to case.
    EXPECT_TRUE(answer.error().starts_with(std::string("invalid args `") + c.key + "` for command `start_local_api`"))
        << answer.error();
  }
  // None of the refused calls may have started a server.
  EXPECT_EQ(call("local_api_status", json::object())->dump(), R"({"running":false})");
}

TEST_F(LocalApiTest, NewTokensAreFreshHex) {
  auto first = call("local_api_new_token", json::object());
  auto second = call("local_api_new_token", json::object());
  ASSERT_TRUE(first && second);
  // 64 hex digits stand for 32 bytes. `regex_match` needs the whole string to fit, so a longer
  // token or an upper-case digit fails.
  std::regex hex("[0-9a-f]{64}");
  EXPECT_TRUE(std::regex_match(first->get<std::string>(), hex));
  EXPECT_TRUE(std::regex_match(second->get<std::string>(), hex));
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace velto::backends::local_api::test
