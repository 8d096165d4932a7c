// The asynchronous reading of streamed transfers: coroutines on a plain
// multi-threaded io_context (no strand) resumed from the curl thread, waits
// bounded by a deadline or broken off by a cancel signal, and keep-alive
// connections reused only when asked for.
#include "net/async_http.h"

// g++ 12 reports a false mismatched-new-delete on Asio coroutine frames here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_server.h"
#include "support/await_blocking.h"
#include "support/openai_standin.h"
#include "support/temp_env.h"

namespace velto::net {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Kind = HttpStream::EventKind;

class AsyncHttpTest : public ::testing::Test {
 protected:
  test::TempEnv env;
  static test::OpenAiStandin& server() {
    static test::OpenAiStandin instance;
    return instance;
  }
};

TEST_F(AsyncHttpTest, ManyCoroutinesOnSeveralThreadsEachGetTheirOwnAnswer) {
  boost::asio::io_context io;
  // Without this the threads could find no work and leave run() before the first call is spawned.
  auto guard = boost::asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });

  constexpr int kCalls = 200;
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kCalls; ++i) {
    // The lambda is gone after each round while its coroutine still runs. The URL is therefore a
    // parameter, which is copied into the coroutine, and not a capture, which would dangle.
    auto call = [](std::string url) -> boost::asio::awaitable<std::string> {
      HttpRequest request;
      request.url = url;
      request.total_timeout = std::chrono::seconds(30);
      AsyncHttpOutcome outcome = co_await async_http_call(std::move(request));
      if (!outcome.response) co_return "failed: " + outcome.response.error().message;
      co_return outcome.response->body;
    };
    std::string piece = "p" + std::to_string(i);
    answers.push_back(boost::asio::co_spawn(
        io, call(server().url("/stream?piece=" + piece + "-a&piece=" + piece + "-b")), boost::asio::use_future));
  }
  for (int i = 0; i < kCalls; ++i) {
    std::string piece = "p" + std::to_string(i);
    // Every call asks for its own two pieces, so number 7 must get "p7-ap7-b". Text from another
    // call or a lost piece would show.
    EXPECT_EQ(answers[i].get(), piece + "-a" + piece + "-b");
  }
  // Lets run() return once the calls are done; the joins would otherwise wait forever.
  guard.reset();
  for (auto& thread : threads) thread.join();
}

TEST_F(AsyncHttpTest, WaitsEndAtTheDeadlineOrTheCancelSignal) {
  HttpRequest late;
  // The first piece comes after 3 seconds, ten times the 300 ms that each wait allows, so the head
  // arrives and the next wait runs out.
  late.url = server().url("/stream?first_ms=3000&piece=late");
  auto first = test::await_blocking([](HttpRequest request) -> boost::asio::awaitable<std::vector<Kind>> {
    AsyncHttpStream stream(std::move(request));
    std::vector<Kind> kinds;
    for (;;) {
      // The deadline is set anew for each event and does not limit the whole transfer.
      HttpStream::Event event = co_await stream.next(Clock::now() + std::chrono::milliseconds(300), nullptr);
      kinds.push_back(event.kind);
      if (event.kind != Kind::kHead) break;
    }
    co_return kinds;
  }(late));
  EXPECT_EQ(first, (std::vector<Kind>{Kind::kHead, Kind::kDeadline}));

  HttpRequest stalled;
  // Sends one piece and then nothing more. The wait below has no deadline, so only the cancel can
  // end it. The "n" value makes this URL unique, so the closing event can be matched to this
  // request.
  stalled.url = server().url("/stream?piece=one&then=stall&n=async-cancel");
  core::CancelToken cancel = core::make_cancel_token();
  auto events = test::await_blocking(
      [](HttpRequest request, core::CancelToken cancel) -> boost::asio::awaitable<std::vector<Kind>> {
        AsyncHttpStream stream(std::move(request));
        std::vector<Kind> kinds;
        for (;;) {
          HttpStream::Event event = co_await stream.next(Clock::time_point::max(), cancel);
          kinds.push_back(event.kind);
          // Cancelled from another thread once the first piece is in.
          if (event.kind == Kind::kData) std::thread([cancel] { cancel->cancel(); }).detach();
          if (event.kind != Kind::kHead && event.kind != Kind::kData) break;
        }
        co_return kinds;
      }(stalled, cancel));
  EXPECT_EQ(events, (std::vector<Kind>{Kind::kHead, Kind::kData, Kind::kCancelled}));
  EXPECT_TRUE(server().wait_for_event("closed", "/stream?piece=one&then=stall&n=async-cancel",
                                      std::chrono::seconds(5)))
      << "dropping the stream closes the connection";
}

// Two requests one after the other to a keep-alive server: with
// reuse_connection the second rides the first one's connection.
TEST_F(AsyncHttpTest, ConnectionsAreReusedOnlyWhenAsked) {
  boost::asio::io_context server_io;
  std::mutex mutex;
  std::vector<uint16_t> client_ports;
  auto started = HttpServer::start(server_io, ServerOptions{}, [&](HttpExchange& exchange) -> boost::asio::awaitable<void> {
    {
      std::lock_guard<std::mutex> hold(mutex);
      // A new connection comes from a new client port while the old one is still held, so equal
      // ports mean the same connection. The lock ends before the response is awaited.
      client_ports.push_back(exchange.remote_endpoint().port());
    }
    co_await exchange.respond(make_response(http::status::ok, "fine"));
  });
  ASSERT_TRUE(started);
  auto guard = boost::asio::make_work_guard(server_io);
  std::thread serving([&server_io] { server_io.run(); });
  std::string url = "http://127.0.0.1:" + std::to_string((*started)->port()) + "/";

  // The requests run strictly one after another, so the first connection is idle when the second
  // request wants it. The third must ignore that idle connection, and the fourth must not ride the
  // third's.
  for (bool reuse : {true, true, false, false}) {
    HttpRequest request;
    request.url = url;
    request.reuse_connection = reuse;
    AsyncHttpOutcome outcome = test::await_blocking(async_http_call(request));
    ASSERT_TRUE(outcome.response) << outcome.response.error().message;
    EXPECT_EQ(outcome.response->body, "fine");
  }
  (*started)->stop();
  guard.reset();
  server_io.stop();
  // After the join no handler can run, so the ports are read below without the lock.
  serving.join();
  ASSERT_EQ(client_ports.size(), 4u);
  EXPECT_EQ(client_ports[0], client_ports[1]) << "the second request reused the first one's connection";
  EXPECT_NE(client_ports[2], client_ports[1]);
  EXPECT_NE(client_ports[3], client_ports[2]) << "without reuse every request opens its own connection";
}

}  // namespace
}  // namespace velto::net
