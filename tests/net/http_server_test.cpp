#include <gtest/gtest.h>

#include <utility>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/runtime.h"
#include "net/http_server.h"
#include "support/http_get.h"
#include "support/raw_http.h"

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

std::string plain_request(const char* method, const std::string& target, const std::string& extra = {}) {
  return std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// HEAD then GET on one kept-alive connection: the HEAD answer has the GET's
// headers and no body, so both answers (and one more) are read in step.
TEST_F(HttpServerTest, HeadAnswersCarryHeadersOnlyAndKeepTheConnectionInStep) {
  struct Row {
    const char* target;
    int status;
    const char* get_body;
    bool chunked;
  };
  const Row rows[] = {
      {"/hello", 200, "hi ", false},
      {"/stream", 200, "data: 0\n\ndata: 1\n\ndata: 2\n\n", true},
      {"/nothing", 500, "The request could not be answered.", false},
  };
  for (const auto& row : rows) {
    auto session = test::raw_http(server->port(),
                                  plain_request("HEAD", row.target) + plain_request("GET", row.target) +
                                      plain_request("GET", "/hello", "Connection: close\r\n"),
                                  {true, false, false});
    ASSERT_EQ(session.replies.size(), 3u) << row.target << ": " << session.failure;
    const auto& head = session.replies[0];
    const auto& get = session.replies[1];
    EXPECT_EQ(head.status, row.status) << row.target;
    EXPECT_EQ(get.status, row.status) << row.target;
    EXPECT_EQ(get.body, row.get_body) << row.target;
    if (row.chunked) {
      EXPECT_EQ(head.headers.at("transfer-encoding"), "chunked");
    } else {
      EXPECT_EQ(head.headers.at("content-length"), std::to_string(get.body.size())) << row.target;
    }
    EXPECT_EQ(head.headers.at("content-type"), get.headers.at("content-type")) << row.target;
    EXPECT_EQ(session.replies[2].body, "hi ") << row.target;
    EXPECT_TRUE(session.closed) << row.target;
    EXPECT_EQ(session.trailing, "") << row.target;
  }
}

// Requests the core refuses before the handler: answered, then closed.
TEST_F(HttpServerTest, TwoHostHeadersAre400AndAnOversizedHeadIs431) {
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<int> statuses;
    const char* last_body;
  };
  const std::string kTwoHosts = "Host: 127.0.0.1\r\nHost: evil.example\r\n";
  const Row rows[] = {
      {"two hosts", "GET /hello HTTP/1.1\r\n" + kTwoHosts + "\r\n", {400}, "Request has more than one Host header."},
      {"same host twice", "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n\r\n", {400},
       "Request has more than one Host header."},
      {"two hosts with a body", "POST /hello HTTP/1.1\r\n" + kTwoHosts + "Content-Length: 5\r\n\r\nhello", {400},
       "Request has more than one Host header."},
      {"two hosts with a body over the limit",
       "POST /hello HTTP/1.1\r\n" + kTwoHosts + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'x'), {400},
       "Request has more than one Host header."},
      {"after a good request", plain_request("GET", "/hello") + "GET /hello HTTP/1.1\r\n" + kTwoHosts + "\r\n",
       {200, 400}, "Request has more than one Host header."},
      {"long header", plain_request("GET", "/hello", "X-Pad: " + std::string(9000, 'a') + "\r\n"), {431},
       "Request header fields too large."},
      {"long target", plain_request("GET", "/hello?" + std::string(9000, 'a')), {431},
       "Request header fields too large."},
      {"many headers", plain_request("GET", "/hello", [] {
         std::string many;
         for (int i = 0; i < 2000; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
         return many;
       }()), {431}, "Request header fields too large."},
  };
  for (const auto& row : rows) {
    auto session = test::raw_http(server->port(), row.bytes, std::vector<bool>(row.statuses.size(), false));
    ASSERT_EQ(session.replies.size(), row.statuses.size()) << row.name << ": " << session.failure;
    for (size_t i = 0; i < row.statuses.size(); ++i) {
      EXPECT_EQ(session.replies[i].status, row.statuses[i]) << row.name;
    }
    EXPECT_EQ(session.replies.back().body, row.last_body) << row.name;
    EXPECT_EQ(session.replies.back().headers.at("connection"), "close") << row.name;
    EXPECT_TRUE(session.closed) << row.name;
    EXPECT_EQ(session.trailing, "") << row.name;
  }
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

// A producer that outruns its reader waits instead of queueing without
// bound, and its wait ends when the connection does.
TEST(WebSocketBackPressureTest, ProducerWaitsForTheReaderAndStopsWaitingWhenItLeaves) {
  constexpr std::size_t kLimit = 1 << 20;
  constexpr std::size_t kPiece = 16 << 10;
  constexpr std::size_t kPieces = 2048;  // 32 MiB
  core::Runtime runtime{2, 1};
  std::promise<std::shared_ptr<WebSocketSession>> accepted;
  auto started = HttpServer::start(runtime.io(), {}, [&](HttpExchange& ex) -> asio::awaitable<void> {
    auto session = co_await ex.accept_websocket();
    if (!session) co_return;
    // On an io thread the wait answers at once, even with no room at all.
    session->wait_for_room(0);
    accepted.set_value(session);
    while (co_await session->read()) {
    }
    session->close();
  });
  ASSERT_TRUE(started.has_value()) << started.error().message;

  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), (*started)->port()));
  ws.handshake("127.0.0.1", "/");
  auto session_ready = accepted.get_future();
  ASSERT_EQ(session_ready.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto session = session_ready.get();

  std::atomic<std::size_t> most_queued{0};
  std::atomic<bool> reader_left{false};
  auto producer = std::async(std::launch::async, [&] {
    for (std::size_t i = 0; i < kPieces; ++i) {
      session->wait_for_room(kLimit);
      std::string piece(kPiece, static_cast<char>(i & 0xff));
      session->send_binary(std::move(piece));
      if (!reader_left) most_queued = std::max(most_queued.load(), session->queued_bytes());
    }
  });

  // Nothing is read until the queue is full, so the producer has to wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (session->queued_bytes() + kPiece < kLimit) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Half the stream is read, in order; then the reader leaves.
  for (std::size_t i = 0; i < kPieces / 2; ++i) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    ASSERT_EQ(buffer.size(), kPiece);
    ASSERT_EQ(static_cast<const char*>(buffer.data().data())[0], static_cast<char>(i & 0xff)) << i;
  }
  reader_left = true;
  ws.next_layer().close();
  ASSERT_EQ(producer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_LE(most_queued.load(), kLimit + kPiece);
  (*started)->stop();
  runtime.stop();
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
