#include <gtest/gtest.h>

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/runtime.h"
#include "net/http_server.h"
#include "support/http_get.h"

namespace velto::net {
namespace {

// A server with three routes: a plain answer, a chunked stream and a
// WebSocket echo; anything else is left unanswered on purpose.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.body_limit = 1024;
    auto started = HttpServer::start(runtime.io(), options, [](HttpExchange& ex) -> asio::awaitable<void> {
      std::string_view target = to_std(ex.request().target());
      if (target == "/hello") {
        co_await ex.respond(make_response(http::status::ok, "hi " + ex.request().body()));
      } else if (target == "/stream") {
        HeaderList headers;
        headers.emplace_back("Content-Type", "text/event-stream");
        co_await ex.start_chunked(http::status::ok, headers);
        for (int i = 0; i < 3; ++i) co_await ex.write_chunk("data: " + std::to_string(i) + "\n\n");
        co_await ex.finish_chunked();
      } else if (target == "/ws" && ex.is_websocket_upgrade()) {
        auto session = co_await ex.accept_websocket();
        if (!session) co_return;
        while (auto message = co_await session->read()) session->send("echo:" + *message);
      }
    });
    ASSERT_TRUE(started.has_value()) << started.error().message;
    server = *started;
  }
  void TearDown() override {
    server->stop();
    runtime.stop();
  }

  core::Runtime runtime{2, 1};
  std::shared_ptr<HttpServer> server;
};

TEST_F(HttpServerTest, AnswersAndKeepsTheConnectionAlive) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
  for (int i = 0; i < 3; ++i) {
    http::request<http::string_body> request{http::verb::post, "/hello", 11};
    request.set(http::field::host, "127.0.0.1");
    request.body() = std::to_string(i);
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.body(), "hi " + std::to_string(i));
    EXPECT_TRUE(response.keep_alive());
  }
}

TEST_F(HttpServerTest, StreamsChunks) {
  auto reply = test::http_request(server->port(), "GET", "/stream");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["transfer-encoding"], "chunked");
  EXPECT_EQ(reply.body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
}

TEST_F(HttpServerTest, UnansweredRequestGetsA500AndOversizedBodyA413) {
  EXPECT_EQ(test::http_request(server->port(), "GET", "/nothing").status, 500);
  EXPECT_EQ(test::http_request(server->port(), "POST", "/hello", {}, std::string(4096, 'x')).status,
            413);
}

TEST_F(HttpServerTest, WebSocketEchoesInOrder) {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
  ws.handshake("127.0.0.1", "/ws");
  for (int i = 0; i < 5; ++i) ws.write(asio::buffer("m" + std::to_string(i)));
  for (int i = 0; i < 5; ++i) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "echo:m" + std::to_string(i));
  }
  ws.close(beast::websocket::close_code::normal);
}

TEST(HttpServerStartTest, TakenPortIsAnErrorWithItsErrno) {
  core::Runtime runtime{1, 1};
  auto first = HttpServer::start(runtime.io(), {}, [](HttpExchange&) -> asio::awaitable<void> { co_return; });
  ASSERT_TRUE(first.has_value());
  ServerOptions same;
  same.port = (*first)->port();
  auto second = HttpServer::start(runtime.io(), same, [](HttpExchange&) -> asio::awaitable<void> { co_return; });
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().os_code, EADDRINUSE);
  (*first)->stop();
  runtime.stop();
}

}  // namespace
}  // namespace velto::net
