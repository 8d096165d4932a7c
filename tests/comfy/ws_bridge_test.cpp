// The ComfyUI WebSocket bridge against the API stand-in on loopback: frames
// relayed in order, the two connect errors, one "comfy-ws-closed" only for
// the connection that still holds the slot.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <mutex>
#include <sys/socket.h>
#include <netinet/in.h>

#include "comfy/ws_bridge.h"
#include "api_standin.h"
#include "comfy_test_fixture.h"
#include "core/runtime.h"
#include "support/child_process.h"
#include "support/http_get.h"
#include "support/loopback_port.h"

namespace velto::comfy {
namespace {

using nlohmann::json;
using test::comfy::wait_until;

// Every event the bridge pushes, in order.
class Recorder : public core::EventSink {
 public:
  // Listeners run on whichever thread pushes the event, while the test thread reads, so both sides
  // take the mutex. They are registered in the constructor, so no event of a later connection can
  // be missed.
  Recorder() {
    for (const char* name : {"comfy-ws-message", "comfy-ws-closed"}) {
      listen(name, [this](std::string_view event, const std::string& payload) {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
      });
    }
  }
  // Returns a copy made under the lock, so callers can walk the list while new events arrive.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  size_t count(const std::string& name) {
    auto all = events();
    return std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.first == name; });
  }
  // A payload is the frame text encoded as a JSON string. Parsing removes that one layer, so even
  // a frame reading "not json" comes back exactly as it was sent.
  std::vector<std::string> messages() {
    std::vector<std::string> texts;
    for (const auto& [event, payload] : events()) {
      if (event == "comfy-ws-message") texts.push_back(json::parse(payload).get<std::string>());
    }
    return texts;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class WsBridge : public ::testing::Test {
 protected:
  // The bridge's connection is reached through free functions and is not a fixture member, so it
  // is closed here before the next test. The runtime stops last, as the connection runs on it.
  void TearDown() override {
    comfy_ws_disconnect();
    runtime.stop();
  }
  // Runs the coroutine on the runtime and blocks until it finishes, so it must be called from the
  // test thread and not from a runtime thread that the coroutine may need.
  core::Status connect(uint16_t port, const std::string& id = "kh-test",
                       std::chrono::milliseconds limit = kComfyWsConnectLimit, const std::string& host = "127.0.0.1") {
    return boost::asio::co_spawn(runtime.io(), comfy_ws_connect(host, port, id, events, limit),
                                 boost::asio::use_future)
        .get();
  }

  test::comfy::Env env;
  core::Runtime runtime{2, 2};
  std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
};

TEST(WsUrl, PercentEncodesTheClientId) {
  // Encoding works byte by byte: the accented letter is two bytes in UTF-8 and becomes %C3%A9.
  // Letters, digits and "-._~" pass through.
  EXPECT_EQ(comfy_ws_url("127.0.0.1", 8188, "a b&c/\xC3\xA9"), "ws://127.0.0.1:8188/ws?clientId=a%20b%26c%2F%C3%A9");
  EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(comfy_ws_url("::1", 1, ""), "ws://::1:1/ws?clientId=");
}

TEST_F(WsBridge, RelaysTextFramesInOrderAndEndsOnce) {
  test::comfy::ApiStandin standin;
  ASSERT_TRUE(connect(standin.port(), "a b&c/\xC3\xA9"));
  EXPECT_EQ(standin.ws_requests(), std::vector<std::string>{"/ws?clientId=a%20b%26c%2F%C3%A9"});
  ASSERT_TRUE(wait_until([&] { return events->messages().size() == 1; }));  // the stand-in's "status"

  // Of the five frames only the three text frames are relayed, the empty one included; binary and
  // ping frames produce no event. Together with the "status" already received that makes four
  // messages.
  standin.post("/__ws/send", {{"frames", json::array({{{"text", R"({"type":"progress","data":{"value":1}})"}},
                                                      {{"binary", "image bytes"}},
                                                      {{"ping", "p"}},
                                                      {{"text", "not json"}},
                                                      {{"text", ""}}})},
                              {"then", "close"}});
  ASSERT_TRUE(wait_until([&] { return events->count("comfy-ws-closed") == 1; }));
  auto messages = events->messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1], R"({"type":"progress","data":{"value":1}})");
  EXPECT_EQ(messages[2], "not json");
  EXPECT_EQ(messages[3], "");
  // The end is reported after the last message, with null as its payload.
  EXPECT_EQ(events->events().back(), (std::pair<std::string, std::string>{"comfy-ws-closed", "null"}));
  // Zero means that no connection holds the slot.
  EXPECT_EQ(comfy_ws_current_connection(), 0u);
  // Disconnecting after the server has closed must not report the end again; the short sleep gives
  // a second event time to show up.
  comfy_ws_disconnect();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events->count("comfy-ws-closed"), 1u);
}

TEST_F(WsBridge, DroppedConnectionEndsOnce) {
  test::comfy::ApiStandin standin;
  ASSERT_TRUE(connect(standin.port()));
  // A drop without a WebSocket close is reported like a regular end: one event and an empty slot.
  standin.post("/__ws/send", {{"then", "drop"}});
  ASSERT_TRUE(wait_until([&] { return events->count("comfy-ws-closed") == 1; }));
  EXPECT_EQ(comfy_ws_current_connection(), 0u);
}

TEST_F(WsBridge, ConnectErrors) {
  // A refused port and a host name that cannot be resolved share one message prefix, followed by
  // the system's reason.
  auto refused = connect(test::unused_loopback_port());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("ComfyUI WebSocket connect failed: ")) << refused.error().message;

  auto bad_host = connect(1, "x", kComfyWsConnectLimit, "no such host.invalid");
  ASSERT_FALSE(bad_host);
  EXPECT_TRUE(bad_host.error().message.starts_with("ComfyUI WebSocket connect failed: "));

  test::comfy::ApiStandin standin;
  // The server accepts the connection but leaves the handshake unanswered, so only the 300 ms
  // limit ends the attempt, with its own message.
  standin.post("/__ws/silent", {{"silent", true}});
  auto silent = connect(standin.port(), "x", std::chrono::milliseconds(300));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message, "ComfyUI WebSocket connect timeout");
  // A failed connect is reported through the returned status alone, not as a closed event.
  EXPECT_TRUE(events->events().empty());
}

TEST_F(WsBridge, FailedConnectKeepsTheOpenConnection) {
  test::comfy::ApiStandin standin;
  ASSERT_TRUE(connect(standin.port()));
  auto number = comfy_ws_current_connection();
  ASSERT_FALSE(connect(test::unused_loopback_port()));
  // The slot changes hands only once a new connection is up, so the old one keeps its number and
  // still relays frames.
  EXPECT_EQ(comfy_ws_current_connection(), number);
  standin.post("/__ws/send", {{"frames", json::array({{{"text", "still here"}}})}});
  ASSERT_TRUE(wait_until([&] { return !events->messages().empty() && events->messages().back() == "still here"; }));
}

TEST_F(WsBridge, ReplacingAndDisconnectingSendNoEvent) {
  test::comfy::ApiStandin standin;
  ASSERT_TRUE(connect(standin.port(), "first"));
  auto first = comfy_ws_current_connection();
  ASSERT_TRUE(connect(standin.port(), "second"));
  // Connection numbers grow, which lets a replaced connection be told apart from the one now in
  // the slot.
  EXPECT_GT(comfy_ws_current_connection(), first);
  // Waits until the first socket is gone, so the frame sent next can only travel over the second.
  ASSERT_TRUE(wait_until([&] { return standin.open_sockets() == 1; }));
  standin.post("/__ws/send", {{"frames", json::array({{{"text", "to the second"}}})}});
  ASSERT_TRUE(wait_until([&] { return !events->messages().empty() && events->messages().back() == "to the second"; }));

  comfy_ws_disconnect();
  EXPECT_EQ(comfy_ws_current_connection(), 0u);
  ASSERT_TRUE(wait_until([&] { return standin.open_sockets() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events->count("comfy-ws-closed"), 0u);
}

// The hosts disconnect before their pages go: once the call returns, no
// listener may start, even in the middle of a burst.
TEST_F(WsBridge, NoEventStartsAfterDisconnectReturns) {
  test::comfy::ApiStandin standin;
  auto sink = std::make_shared<core::EventSink>();
  std::atomic<bool> disconnected{false};
  std::atomic<int> seen{0};
  std::atomic<int> late{0};
  for (const char* name : {"comfy-ws-message", "comfy-ws-closed"}) {
    // The 1 ms pause slows the relay, so the disconnect lands inside the burst. The listener
    // refers to locals of this test, so an event after the test returns would touch variables that
    // no longer exist.
    sink->listen(name, [&](std::string_view, const std::string&) {
      if (disconnected) ++late;
      ++seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  ASSERT_TRUE(boost::asio::co_spawn(runtime.io(), comfy_ws_connect("127.0.0.1", standin.port(), "burst", sink),
                                    boost::asio::use_future)
                  .get());
  standin.post("/__ws/send", {{"frames", json::array({{{"text", "tick"}}})}, {"count", 3000}});
  ASSERT_TRUE(wait_until([&] { return seen > 50; }));
  comfy_ws_disconnect();
  // Set only after the disconnect has returned, so a listener that finds it true must have started
  // too late.
  disconnected = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(late, 0);
  // The full run would be 3001 events, 3000 ticks plus the first "status"; fewer shows that the
  // burst was cut short.
  EXPECT_LT(seen, 3001);
}

// Server-side closes racing replacements: a replaced connection never
// reports its end, so the connection that stays open hears nothing.
TEST_F(WsBridge, RacingClosesNeverReportAReplacedConnection) {
  test::comfy::ApiStandin standin;
  ASSERT_TRUE(connect(standin.port()));
  for (int round = 0; round < 1000; ++round) {
    // The close request runs on its own thread, so it can hit the old connection, the new one or
    // the moment of the swap. Joining each round keeps the closes from piling up.
    std::thread closer([&] { standin.post("/__ws/close", json::object()); });
    ASSERT_TRUE(connect(standin.port()));
    closer.join();
  }
  ASSERT_TRUE(wait_until([&] { return standin.open_sockets() <= 1; }));
  const size_t ended = events->count("comfy-ws-closed");
  // There is one close request per round, so there can be at most as many reported ends.
  EXPECT_LE(ended, 1000u);
  // The last connection either ended by a close (slot empty) or is current.
  ASSERT_TRUE(connect(standin.port()));
  ASSERT_TRUE(wait_until([&] { return standin.open_sockets() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events->count("comfy-ws-closed"), ended);
  EXPECT_NE(comfy_ws_current_connection(), 0u);
}

}  // namespace
}  // namespace velto::comfy
