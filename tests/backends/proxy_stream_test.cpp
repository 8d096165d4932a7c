#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "backends/proxy_commands.h"
#include "support/await_blocking.h"
#include "backends/proxy_fixture.h"

namespace velto::backends {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::ProxyFixture;
using test::RecordingChannel;

class ChunkedStream : public ProxyFixture {
 protected:
  // Sets the address alone, so timeouts and the stream id stay at their defaults unless a test
  // fills them in.
  ProxyStreamArgs args(const std::string& path) {
    ProxyStreamArgs a;
    a.url = server().url(path);
    return a;
  }
  RecordingChannel channel;
};

TEST_F(ChunkedStream, Limits) {
  struct Row {
    std::optional<uint64_t> idle, first;
    int64_t idle_ms, first_ms, total_s;
  };
  // A first-piece limit of 0 gives the largest one, 2592000000 ms or 30 days, and 4000000000000 is
  // cut to the same value. An idle limit of 0 stays 0. The total is 7200 s unless the first-piece
  // limit plus one hour is longer: 600 + 3600 = 4200 s stays at 7200, while 30 days becomes
  // 2592000 + 3600.
  Row rows[] = {
      {std::nullopt, std::nullopt, 60000, 600000, 7200},
      {5, 0, 5, 2592000000, 2592000 + 3600},
      {0, 10000, 0, 10000, 7200},
      {std::nullopt, 4000000000000, 60000, 2592000000, 2592000 + 3600},
  };
  for (const auto& row : rows) {
    auto limits = stream_limits(row.idle, row.first);
    EXPECT_EQ(limits.idle.count(), row.idle_ms);
    EXPECT_EQ(limits.first_piece.count(), row.first_ms);
    EXPECT_EQ(std::chrono::duration_cast<seconds>(limits.client_total).count(), row.total_s);
  }
}

TEST_F(ChunkedStream, PiecesArriveByteExactThenOneEndMessage) {
  // One server line split over two pieces stays split and exact.
  auto a = args("/stream?piece=data%3A%20%7B%22a%22%3A&piece=1%7D%0A%0A&piece=&piece=data%3A%20%5BDONE%5D%0A%0A&gap_ms=30");
  auto result = velto::test::await_blocking(proxy_localhost_stream_chunked(state, a, channel.channel()));
  ASSERT_TRUE(result) << result.error().message;
  // The server is given four pieces, the third of them empty, yet only three messages carry data.
  // An empty message is the end mark, so passing the empty piece on would end the stream too early
  // for the page.
  std::vector<std::string> expected = {"data: {\"a\":", "1}\n\n", "data: [DONE]\n\n", ""};
  EXPECT_EQ(channel.snapshot(), expected);
}

TEST_F(ChunkedStream, LateFirstPieceFailsWithNothingOnTheChannel) {
  auto a = args("/stream?head_ms=0&first_ms=3000&piece=late");
  // The server sends its headers at once but waits 3000 ms before the body, so it is this limit
  // that fires. The error text counts whole seconds, which turns 1500 ms into "1 s".
  a.first_chunk_timeout_ms = 1500;
  auto result = velto::test::await_blocking(proxy_localhost_stream_chunked(state, a, channel.channel()));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("the backend accepted the request but sent nothing for 1 s.")) << result.error().message;
  EXPECT_TRUE(channel.snapshot().empty());
}

TEST_F(ChunkedStream, StallAfterPiecesSendsTheEndThenTheStoppedText) {
  auto a = args("/stream?piece=one&then=stall&n=idle");
  // The idle limit governs here, because "one" has already arrived when the server stalls.
  a.idle_timeout_ms = 1000;
  auto result = velto::test::await_blocking(proxy_localhost_stream_chunked(state, a, channel.channel()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "the backend stopped sending data (nothing for 1 s). The model server may have crashed or been "
            "killed — check that it is still running and try again.");
  // The page has already received data, so it gets the end message as well as the error.
  EXPECT_EQ(channel.snapshot(), (std::vector<std::string>{"one", ""}));
}

TEST_F(ChunkedStream, ErrorStatusSendsNothing) {
  auto result = velto::test::await_blocking(proxy_localhost_stream_chunked(
      state, args("/status/500?body=%7B%22error%22%3A%22boom%22%7D&type=application/json"), channel.channel()));
  ASSERT_FALSE(result);
  // The body of an error answer becomes part of the error text and is not relayed as stream data.
  EXPECT_EQ(result.error().message, "HTTP 500: {\"error\":\"boom\"}");
  EXPECT_TRUE(channel.snapshot().empty());
}

TEST_F(ChunkedStream, RefusalsAndSendFailures) {
  // The host check fails before any connection, and its text begins with "proxy_localhost". The
  // failed connection below reports under the name of the streaming command instead.
  auto refused = velto::test::await_blocking(proxy_localhost_stream_chunked(state, {"http://10.0.0.1/", {}, {}, {}, {}, {}, {}}, channel.channel()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("proxy_localhost: host '10.0.0.1' not allowed.")) << refused.error().message;
  auto closed = velto::test::await_blocking(proxy_localhost_stream_chunked(state, {"http://127.0.0.1:9/", {}, {}, {}, {}, {}, {}}, channel.channel()));
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().message.starts_with("proxy_localhost_stream_chunked: ")) << closed.error().message;
  EXPECT_TRUE(channel.snapshot().empty());
}

TEST_F(ChunkedStream, CancelMidRelayEndsQuietly) {
  auto a = args("/stream?piece=first&then=stall&n=cancel");
  a.stream_id = "s_1";
  // The stream occupies the test thread until it ends, so the cancel has to come from another one.
  // Waiting for the first message makes sure the relay is under way, and the deadline lets join()
  // return even if no piece ever comes.
  std::thread canceller([&] {
    auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (channel.snapshot().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    cancel_proxy_stream(state, "s_1");
  });
  auto result = velto::test::await_blocking(proxy_localhost_stream_chunked(state, a, channel.channel()));
  canceller.join();
  // A cancelled stream counts as a success, and the page still gets its end message.
  EXPECT_TRUE(result) << result.error().message;
  EXPECT_EQ(channel.snapshot(), (std::vector<std::string>{"first", ""}));
  // The server would hold this stalled connection open, so its "closed" event shows that the
  // cancel reached the upstream side. The n=cancel part sets this request apart from other stalls
  // in the shared log.
  EXPECT_TRUE(server().wait_for_event("closed", "/stream?piece=first&then=stall&n=cancel", seconds(10)));
  EXPECT_EQ(state.stream_cancels->size(), 0u);
}

TEST_F(ChunkedStream, ARefusingChannelStopsTheRelayAndClosesUpstream) {
  // The channel compares the number of the incoming message with this value. "a" is message 1 and
  // is kept; "b" would be message 2, so it is refused and not recorded.
  channel.refuse_from = 2;
  auto result = velto::test::await_blocking(proxy_localhost_stream_chunked(
      state, args("/stream?piece=a&piece=b&piece=c&then=stall&n=refuse&gap_ms=20"), channel.channel()));
  // A page that no longer takes messages ends the relay without an error.
  EXPECT_TRUE(result) << result.error().message;
  EXPECT_EQ(channel.snapshot(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(server().wait_for_event("closed", "/stream?piece=a&piece=b&piece=c&then=stall&n=refuse", seconds(10)));
}

TEST_F(ChunkedStream, ASupersededStreamDoesNotTakeTheNewerOnesEntryWithIt) {
  auto wait_for_piece = [](RecordingChannel& c) {
    auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (c.snapshot().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
  };
  auto first = args("/stream?piece=x&then=stall&n=first");
  first.stream_id = "same";
  auto second = args("/stream?piece=y&then=stall&n=second");
  second.stream_id = "same";
  RecordingChannel second_channel;
  core::Status first_result, second_result;

  std::thread first_stream([&] { first_result = velto::test::await_blocking(proxy_localhost_stream_chunked(state, first, channel.channel())); });
  // The first stream must be registered and relaying before the second starts, otherwise either
  // one could be the older.
  wait_for_piece(channel);
  std::thread second_stream([&] { second_result = velto::test::await_blocking(proxy_localhost_stream_chunked(state, second, second_channel.channel())); });
  first_stream.join();  // registering the second stream cancelled the first
  EXPECT_TRUE(first_result);
  EXPECT_EQ(channel.snapshot(), (std::vector<std::string>{"x", ""}));

  wait_for_piece(second_channel);
  // The first stream has fully ended by now. Had its cleanup removed the entry that the second
  // stream holds under the same id, this cancel would find nothing to stop.
  cancel_proxy_stream(state, "same");
  second_stream.join();
  EXPECT_TRUE(second_result);
  EXPECT_EQ(second_channel.snapshot(), (std::vector<std::string>{"y", ""}));
  EXPECT_EQ(state.stream_cancels->size(), 0u);
}

}  // namespace
}  // namespace velto::backends
