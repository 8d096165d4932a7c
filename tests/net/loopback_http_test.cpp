// The loopback client (Beast on the io threads) and AsyncHttpClient's choice
// between it and curl, against real servers on 127.0.0.1: the program's own
// server core for well-behaved answers, and a raw socket server for peers that
// hang, cut answers short or close kept-alive connections.
#include "net/async_http_client.h"
#include "net/loopback_http.h"

// g++ 12 reports a false mismatched-new-delete on Asio coroutine frames here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "net/http_server.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto::net {
namespace {

using Kind = HttpStream::EventKind;
using namespace std::chrono_literals;

// An io_context run by a few threads for the life of the fixture.
class IoThreads {
 public:
  explicit IoThreads(int count) : guard_(asio::make_work_guard(io_)) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IoThreads() {
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }
  asio::io_context& io() { return io_; }

  template <typename T>
  T run(asio::awaitable<T> work) {
    return asio::co_spawn(io_, std::move(work), asio::use_future).get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// A server of blocking sockets: each accepted connection runs `script` on a
// thread of its own. The destructor stops accepting and waits for the scripts.
class RawServer {
 public:
  using Script = std::function<void(tcp::socket&)>;
  explicit RawServer(Script script)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), script_(std::move(script)) {
    accepting_ = std::thread([this] {
      for (;;) {
        tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec) return;
        ++accepted_;
        scripts_.emplace_back([this, socket = std::move(socket)]() mutable { script_(socket); });
      }
    });
  }
  ~RawServer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    accepting_.join();
    for (auto& thread : scripts_) thread.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int accepted() const { return accepted_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  Script script_;
  std::atomic<int> accepted_{0};
  std::thread accepting_;
  std::vector<std::thread> scripts_;
};

// Reads one request head; false once the peer has closed.
bool read_head(tcp::socket& socket, asio::streambuf& buffer) {
  boost::system::error_code ec;
  asio::read_until(socket, buffer, "\r\n\r\n", ec);
  if (ec) return false;
  buffer.consume(buffer.size());
  return true;
}

void send(tcp::socket& socket, std::string_view text) {
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(text.data(), text.size()), ec);
}

// Waits until the peer closes (or the connection breaks).
void wait_for_close(tcp::socket& socket) {
  char byte;
  boost::system::error_code ec;
  while (!ec) socket.read_some(asio::buffer(&byte, 1), ec);
}

struct Events {
  std::vector<Kind> kinds;
  std::string body;
  HttpHead head;
  core::Error error;
};

asio::awaitable<Events> read_all(std::unique_ptr<AsyncHttpReader> reader) {
  Events events;
  for (;;) {
    HttpStream::Event event = co_await reader->next();
    events.kinds.push_back(event.kind);
    if (event.kind == Kind::kHead) {
      events.head = event.head;
    } else if (event.kind == Kind::kData) {
      events.body += event.data;
    } else {
      if (event.kind == Kind::kFailed) events.error = event.error;
      break;
    }
  }
  co_return events;
}

HttpRequest get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.total_timeout = 10s;
  request.connect_timeout = 5s;
  request.reuse_connection = true;
  return request;
}

TEST(LoopbackClientChoiceTest, OnlyPlainHttpToThisMachineWithoutExtrasGoesToTheLoopbackClient) {
  struct Case {
    std::string url;
    HttpHeaders headers;
    bool proxy;
    std::vector<std::string> resolve;
    bool served;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8127/v1/models", {}, false, {}, true},
      {"http://127.9.8.7:1/", {}, false, {}, true},
      {"http://localhost:11434/v1", {}, false, {}, true},
      {"http://[::1]:1234/v1/models?x=1", {}, false, {}, true},
      {"http://127.0.0.1:8127/v1", {{"x-request-id", "r1"}}, false, {}, true},
      {"https://127.0.0.1:8127/v1", {}, false, {}, false},
      {"http://10.0.0.1:8127/v1", {}, false, {}, false},
      {"http://models.example/v1", {}, false, {}, false},
      {"http://user:secret@127.0.0.1:8127/v1", {}, false, {}, false},
      {"http://127.0.0.1:8127/v1", {{"Accept-Encoding", "gzip"}}, false, {}, false},
      {"http://127.0.0.1:8127/v1", {}, true, {}, false},
      {"http://127.0.0.1:8127/v1", {}, false, {"127.0.0.1:8127:127.0.0.2"}, false},
      {"not a url", {}, false, {}, false},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    request.headers = c.headers;
    request.use_proxy_environment = c.proxy;
    request.resolve = c.resolve;
    EXPECT_EQ(loopback_client_serves(request), c.served) << c.url;
  }
}

class LoopbackHttpTest : public ::testing::Test {
 protected:
  test::TempEnv env;
  IoThreads threads{3};
  AsyncHttpClient client{threads.io()};
};

// The program's server core as the peer: answers by path, and notes the
// client port of every request so connection reuse can be seen.
class CoreServer {
 public:
  explicit CoreServer(asio::io_context& io) {
    auto started = HttpServer::start(io, ServerOptions{}, [this](HttpExchange& exchange) { return serve(exchange); });
    if (started) server_ = *started;
  }
  ~CoreServer() {
    if (server_) server_->stop();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  std::set<uint16_t> client_ports() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ports_;
  }
  // The streamed answer's second piece waits until this is called.
  void release_second_piece() {
    std::lock_guard<std::mutex> hold(mutex_);
    second_piece_ = true;
    changed_.notify_all();
  }

 private:
  asio::awaitable<void> serve(HttpExchange& exchange) {
    std::string target(to_std(exchange.request().target()));
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ports_.insert(exchange.remote_endpoint().port());
    }
    if (target == "/echo") {
      std::string text = std::string(to_std(exchange.request().method_string())) + "\n";
      for (const auto& field : exchange.request()) {
        text += std::string(to_std(field.name_string())) + ": " + std::string(to_std(field.value())) + "\n";
      }
      text += "\n" + exchange.request().body();
      co_await exchange.respond(make_response(http::status::created, text));
    } else if (target == "/stream") {
      HeaderList head;
      head.emplace_back("Content-Type", "text/event-stream");
      if (!co_await exchange.start_chunked(http::status::ok, head)) co_return;
      if (!co_await exchange.write_chunk("data: one\n\n")) co_return;
      // Off the io threads: the client must see the first piece before the
      // second exists.
      co_await run_on_helper_thread([this] {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait_for(hold, 10s, [this] { return second_piece_; });
      });
      if (!co_await exchange.write_chunk("data: two\n\n")) co_return;
      co_await exchange.finish_chunked();
    } else {
      co_await exchange.respond(make_response(http::status::ok, "path " + target));
    }
  }

  std::shared_ptr<HttpServer> server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<uint16_t> ports_;
  bool second_piece_ = false;
};

TEST_F(LoopbackHttpTest, WholeAnswersRideOneKeptAliveConnection) {
  CoreServer server(threads.io());
  for (int i = 0; i < 5; ++i) {
    AsyncHttpOutcome outcome = threads.run(client.call(get(server.url("/n" + std::to_string(i) + "?q=1"))));
    ASSERT_TRUE(outcome.response) << outcome.response.error().message;
    EXPECT_EQ(outcome.response->head.status, 200);
    EXPECT_EQ(outcome.response->body, "path /n" + std::to_string(i) + "?q=1");
    EXPECT_EQ(outcome.response->head.content_length, outcome.response->body.size());
  }
  EXPECT_EQ(server.client_ports().size(), 1u) << "every request after the first reused its connection";
  EXPECT_EQ(client.idle_loopback_connections(), 1u);

  // Without reuse a request neither takes nor leaves a connection.
  HttpRequest single = get(server.url("/x"));
  single.reuse_connection = false;
  ASSERT_TRUE(threads.run(client.call(single)).response);
  EXPECT_EQ(client.idle_loopback_connections(), 1u);
  EXPECT_EQ(server.client_ports().size(), 2u);
}

TEST_F(LoopbackHttpTest, RequestCarriesMethodHeadersAndBodyAsCurlWould) {
  CoreServer server(threads.io());
  HttpRequest request = get(server.url("/echo"));
  request.method = "POST";
  request.headers = {{"x-request-id", "abc"}, {"content-type", "application/json"}, {"x-empty", ""}};
  request.body = R"({"model":"m"})";
  AsyncHttpOutcome outcome = threads.run(client.call(request));
  ASSERT_TRUE(outcome.response) << outcome.response.error().message;
  EXPECT_EQ(outcome.response->head.status, 201);
  const std::string& echo = outcome.response->body;
  EXPECT_TRUE(echo.starts_with("POST\n")) << echo;
  const std::vector<std::string> lines = {"Host: 127.0.0.1:", "User-Agent: " + default_user_agent(), "Accept: */*",
                                         "x-request-id: abc", "content-type: application/json", "x-empty: \n",
                                         "Content-Length: 13"};
  for (const auto& line : lines) {
    EXPECT_NE(echo.find(line), std::string::npos) << line << " in\n" << echo;
  }
  EXPECT_TRUE(echo.ends_with("\n\n{\"model\":\"m\"}")) << echo;

  // The caller's own user-agent replaces the default one.
  request.headers = {{"User-Agent", "mine/1"}};
  outcome = threads.run(client.call(request));
  ASSERT_TRUE(outcome.response);
  EXPECT_NE(outcome.response->body.find("User-Agent: mine/1\n"), std::string::npos);
  EXPECT_EQ(outcome.response->body.find(default_user_agent()), std::string::npos);
}

// Clients built and dropped per request, as a relay builds them, keep
// reusing connections when they share one pool.
TEST_F(LoopbackHttpTest, ShortLivedClientsOnOnePoolShareItsConnections) {
  CoreServer server(threads.io());
  auto pool = std::make_shared<LoopbackHttpPool>(threads.io());
  for (int i = 0; i < 3; ++i) {
    AsyncHttpClient per_request(pool);
    AsyncHttpOutcome outcome = threads.run(per_request.call(get(server.url("/p"))));
    ASSERT_TRUE(outcome.response) << outcome.response.error().message;
    EXPECT_EQ(outcome.response->body, "path /p");
  }
  EXPECT_EQ(server.client_ports().size(), 1u);
  EXPECT_EQ(pool->idle_count(), 1u);
}

// A body the socket cannot take in one write goes out in pieces, whole and
// in order, and the connection stays usable after it.
TEST_F(LoopbackHttpTest, ABodyLargerThanTheSocketTakesAtOnceArrivesWhole) {
  CoreServer server(threads.io());
  HttpRequest request = get(server.url("/echo"));
  request.method = "POST";
  std::string body(12 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  request.body = body;
  for (int i = 0; i < 2; ++i) {
    AsyncHttpOutcome outcome = threads.run(client.call(request));
    ASSERT_TRUE(outcome.response) << outcome.response.error().message;
    const std::string& echo = outcome.response->body;
    EXPECT_NE(echo.find("Content-Length: " + std::to_string(body.size()) + "\n"), std::string::npos);
    EXPECT_TRUE(echo.ends_with("\n\n" + body)) << "echo of " << echo.size() << " bytes";
  }
  EXPECT_EQ(server.client_ports().size(), 1u);
}

TEST_F(LoopbackHttpTest, StreamedAnswerArrivesPieceByPiece) {
  CoreServer server(threads.io());
  auto reader = client.open(get(server.url("/stream")));
  auto first = threads.run([](AsyncHttpReader& reader) -> asio::awaitable<std::vector<HttpStream::Event>> {
    std::vector<HttpStream::Event> events;
    events.push_back(co_await reader.next());
    events.push_back(co_await reader.next());
    co_return events;
  }(*reader));
  ASSERT_EQ(first[0].kind, Kind::kHead);
  EXPECT_EQ(first[0].head.status, 200);
  EXPECT_EQ(find_header(first[0].head.headers, "content-type"), "text/event-stream");
  ASSERT_EQ(first[1].kind, Kind::kData);
  EXPECT_EQ(first[1].data, "data: one\n\n") << "the first piece came before the second was written";

  server.release_second_piece();
  Events rest = threads.run(read_all(std::move(reader)));
  EXPECT_EQ(rest.body, "data: two\n\n");
  EXPECT_EQ(rest.kinds.back(), Kind::kEnd);
  EXPECT_EQ(client.idle_loopback_connections(), 1u) << "a complete chunked answer leaves its connection";
}

// Coroutines on a plain multi-threaded io_context (no strand): each exchange
// then runs on a strand of its own.
TEST_F(LoopbackHttpTest, ManyConcurrentCallersEachGetTheirOwnAnswer) {
  CoreServer server(threads.io());
  constexpr int kCalls = 100;
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kCalls; ++i) {
    auto call = [](AsyncHttpClient& client, HttpRequest request) -> asio::awaitable<std::string> {
      AsyncHttpOutcome outcome = co_await client.call(std::move(request));
      co_return outcome.response ? outcome.response->body : "failed: " + outcome.response.error().message;
    };
    answers.push_back(asio::co_spawn(threads.io(), call(client, get(server.url("/c" + std::to_string(i)))),
                                     asio::use_future));
  }
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i].get(), "path /c" + std::to_string(i));
  EXPECT_LE(client.idle_loopback_connections(), static_cast<size_t>(kCalls));
  EXPECT_GE(client.idle_loopback_connections(), 1u);
}

// Servers that answer once per connection. One says so ("Connection:
// close": nothing is kept); the other claims keep-alive and closes anyway: the
// next request finds the kept connection dead before any answer and is sent
// once more on a fresh one.
TEST_F(LoopbackHttpTest, ConnectionsClosedByTheServerAreNeverUsedAgain) {
  struct Case {
    const char* answer;
    size_t idle_after;
  };
  for (const Case& c : {Case{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", 0},
                        Case{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 1}}) {
    AsyncHttpClient fresh(threads.io());
    RawServer server([&c](tcp::socket& socket) {
      asio::streambuf buffer;
      if (read_head(socket, buffer)) send(socket, c.answer);
    });
    for (int i = 0; i < 3; ++i) {
      AsyncHttpOutcome outcome = threads.run(fresh.call(get(server.url("/"))));
      ASSERT_TRUE(outcome.response) << i << ": " << outcome.response.error().message;
      EXPECT_EQ(outcome.response->body, "ok");
    }
    EXPECT_EQ(server.accepted(), 3) << c.answer;
    EXPECT_EQ(fresh.idle_loopback_connections(), c.idle_after) << c.answer;
  }
}

TEST_F(LoopbackHttpTest, FailuresComeBackAsOneEventWithAClearText) {
  uint16_t closed_port = test::unused_loopback_port();
  RawServer hanging([](tcp::socket& socket) { wait_for_close(socket); });
  RawServer cut_short([](tcp::socket& socket) {
    asio::streambuf buffer;
    if (!read_head(socket, buffer)) return;
    send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..");
  });
  RawServer garbage([](tcp::socket& socket) {
    asio::streambuf buffer;
    if (!read_head(socket, buffer)) return;
    send(socket, "SMTP ready\r\n\r\n");
  });
  RawServer silent_close([](tcp::socket& socket) {
    asio::streambuf buffer;
    read_head(socket, buffer);
  });

  struct Case {
    const char* name;
    HttpRequest request;
    std::vector<Kind> kinds;
    core::ErrorKind error_kind;
    std::string text_start;
  };
  HttpRequest refused = get("http://127.0.0.1:" + std::to_string(closed_port) + "/");
  HttpRequest hang = get(hanging.url("/"));
  hang.total_timeout = 300ms;
  HttpRequest zero_limit = get(hanging.url("/"));
  zero_limit.total_timeout = 0ms;
  HttpRequest bad_header = get(hanging.url("/"));
  bad_header.headers = {{"bad name", "x"}};
  const std::vector<Case> cases = {
      {"refused", refused, {Kind::kFailed}, core::ErrorKind::kIo,
       "Failed to connect to 127.0.0.1 port " + std::to_string(closed_port) + ": "},
      {"hang", hang, {Kind::kFailed}, core::ErrorKind::kTimedOut, "the request timed out after 300 ms"},
      {"zero limit", zero_limit, {Kind::kFailed}, core::ErrorKind::kTimedOut, "the request timed out"},
      {"bad header", bad_header, {Kind::kFailed}, core::ErrorKind::kInvalidArgument, "the header name \"bad name\""},
      {"cut short", get(cut_short.url("/")), {Kind::kHead, Kind::kData, Kind::kFailed}, core::ErrorKind::kIo,
       "the server closed the connection before the answer was complete"},
      {"not http", get(garbage.url("/")), {Kind::kFailed}, core::ErrorKind::kIo, "the server's answer is not valid HTTP"},
      {"closed unanswered", get(silent_close.url("/")), {Kind::kFailed}, core::ErrorKind::kIo,
       "the server closed the connection without answering"},
  };
  int hanging_before = hanging.accepted();
  for (const auto& c : cases) {
    Events events = threads.run(read_all(client.open(c.request)));
    EXPECT_EQ(events.kinds, c.kinds) << c.name;
    EXPECT_EQ(events.error.kind, c.error_kind) << c.name;
    EXPECT_TRUE(events.error.message.starts_with(c.text_start)) << c.name << ": " << events.error.message;
  }
  EXPECT_EQ(hanging.accepted(), hanging_before + 1) << "requests that fail their checks send nothing";
  EXPECT_EQ(client.idle_loopback_connections(), 0u);
}

// One client watches the limits of all its exchanges: a shorter limit set
// after a longer one still ends first, a limit set after another has passed
// is still kept, and the longer one still ends when its own time comes.
TEST_F(LoopbackHttpTest, TimeLimitsOfConcurrentExchangesEndEachInItsOwnTime) {
  RawServer hanging([](tcp::socket& socket) { wait_for_close(socket); });
  auto limited = [&](std::chrono::milliseconds limit) {
    HttpRequest request = get(hanging.url("/"));
    request.total_timeout = limit;
    return request;
  };
  auto longest = asio::co_spawn(threads.io(), client.call(limited(3000ms)), asio::use_future);
  for (auto limit : {300ms, 200ms}) {
    AsyncHttpOutcome outcome = threads.run(client.call(limited(limit)));
    ASSERT_FALSE(outcome.response);
    EXPECT_EQ(outcome.response.error().message, "the request timed out after " + std::to_string(limit.count()) + " ms");
    EXPECT_EQ(longest.wait_for(0s), std::future_status::timeout) << "the longer limit ended with the shorter one";
  }
  AsyncHttpOutcome outcome = longest.get();
  ASSERT_FALSE(outcome.response);
  EXPECT_EQ(outcome.response.error().message, "the request timed out after 3000 ms");
}

// A connect time-out needs an address that never answers a SYN; loopback
// answers at once, so the limit is checked on a hung answer instead and the
// connect limit alone does not end an exchange that has connected.
TEST_F(LoopbackHttpTest, ConnectLimitEndsWithTheConnectionAndTotalLimitCoversTheRest) {
  RawServer slow([](tcp::socket& socket) {
    asio::streambuf buffer;
    if (!read_head(socket, buffer)) return;
    // Answers after the client has shown it waits past the connect limit.
    std::this_thread::sleep_for(200ms);
    send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
  });
  HttpRequest request = get(slow.url("/"));
  request.connect_timeout = 50ms;
  request.total_timeout = kNoTimeLimit;
  AsyncHttpOutcome outcome = threads.run(client.call(request));
  ASSERT_TRUE(outcome.response) << outcome.response.error().message;
  EXPECT_EQ(outcome.response->body, "late");
}

TEST_F(LoopbackHttpTest, DroppingAReaderMidAnswerClosesItsConnection) {
  std::promise<void> closed;
  RawServer server([&closed](tcp::socket& socket) {
    asio::streambuf buffer;
    if (!read_head(socket, buffer)) return;
    send(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
    wait_for_close(socket);
    closed.set_value();
  });
  auto reader = client.open(get(server.url("/")));
  auto kinds = threads.run([](AsyncHttpReader& reader) -> asio::awaitable<std::vector<Kind>> {
    std::vector<Kind> kinds;
    kinds.push_back((co_await reader.next()).kind);
    kinds.push_back((co_await reader.next()).kind);
    co_return kinds;
  }(*reader));
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kHead, Kind::kData}));
  reader.reset();
  EXPECT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(client.idle_loopback_connections(), 0u);
}

// Requests the loopback client does not serve still work, through curl.
TEST_F(LoopbackHttpTest, OtherRequestsGoThroughCurl) {
  CoreServer server(threads.io());
  HttpRequest request = get(server.url("/echo"));
  request.headers = {{"Accept-Encoding", "identity"}};
  AsyncHttpOutcome outcome = threads.run(client.call(request));
  ASSERT_TRUE(outcome.response) << outcome.response.error().message;
  EXPECT_NE(outcome.response->body.find("Accept-Encoding: identity"), std::string::npos);
  EXPECT_EQ(client.idle_loopback_connections(), 0u);
}

}  // namespace
}  // namespace velto::net
