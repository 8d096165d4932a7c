// GET "/ws": the upgrade's refusals, and the relay between a phone's
// WebSocket (a Beast client here) and the ComfyUI stand-in.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "proxy_fixture.h"
#include "support/raw_http.h"

namespace velto::remote::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The phone's WebSocket: every message and control frame it receives.
class PhoneSocket {
 public:
  struct Frame {
    std::string kind;  // "text", "binary", "ping", "pong", "close"
    std::string data;
  };

  // Opens "/ws" + query on the server; false when the handshake failed.
  bool open(uint16_t port, const std::string& target) {
    tcp::socket& socket = beast::get_lowest_layer(ws_);
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return false;
    timeval limit{15, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ws_.read_message_max(100 * 1024 * 1024);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      const char* name = kind == websocket::frame_type::ping ? "ping"
                         : kind == websocket::frame_type::pong ? "pong"
                                                               : "close";
      frames_.push_back({name, std::string(payload)});
    });
    ws_.handshake("127.0.0.1:" + std::to_string(port), target, ec);
    return !ec;
  }
  // The next message, with the control frames that came before it; the
  // error that ended the connection otherwise.
  std::optional<Frame> read(beast::error_code& ec) {
    beast::flat_buffer buffer;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    Frame frame{ws_.got_binary() ? "binary" : "text", beast::buffers_to_string(buffer.data())};
    frames_.push_back(frame);
    return frame;
  }
  // Reads until a message equal to `data` or the end.
  bool read_until(const std::string& data) {
    for (;;) {
      beast::error_code ec;
      auto frame = read(ec);
      if (!frame) return false;
      if (frame->data == data) return true;
    }
  }
  void send(const std::string& data, bool binary = false) {
    ws_.binary(binary);
    ws_.write(asio::buffer(data));
  }
  void ping(const std::string& data) { ws_.ping(websocket::ping_data(data.c_str())); }
  void close() {
    beast::error_code ignored;  // the relay may drop the connection before answering
    ws_.close(websocket::close_code::normal, ignored);
  }
  bool saw(const std::string& kind, const std::string& data) const {
    for (const auto& frame : frames_) {
      if (frame.kind == kind && frame.data == data) return true;
    }
    return false;
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  std::vector<Frame> frames_;
};

class RelayTest : public ProxyTest {
 protected:
  void SetUp() override {
    comfy = std::make_unique<StandinServer>("comfyui/api_server.py");
    start_with("http://127.0.0.1:9", comfy->port());
    switches(false, false, true);
  }
  json received() const { return json::parse(velto::test::http_request(comfy->port(), "GET", "/__ws/received").body); }
  bool comfy_received(const std::string& kind, const std::string& data = {}) const {
    for (const auto& entry : received()) {
      if (entry["kind"] == kind && (data.empty() || entry.value("data", "") == data)) return true;
    }
    return false;
  }
  bool wait_comfy_received(const std::string& kind, const std::string& data = {}) const {
    for (int i = 0; i < 500; ++i) {
      if (comfy_received(kind, data)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void comfy_sends(const json& script) {
    velto::test::http_request(comfy->port(), "POST", "/__ws/send", {{"content-type", "application/json"}},
                              script.dump());
  }
  // Opens the phone's socket and waits for ComfyUI's greeting through it.
  void open_relay(PhoneSocket& phone) {
    ASSERT_TRUE(phone.open(port(), "/ws?clientId=abc&token=" + token));
    beast::error_code ec;
    auto greeting = phone.read(ec);
    ASSERT_TRUE(greeting) << ec.message();
    EXPECT_NE(greeting->data.find("\"status\""), std::string::npos);
  }
  // The relay ended the phone's side: its next read fails, and not with a
  // close frame.
  static void expect_dropped(PhoneSocket& phone) {
    beast::error_code ec;
    while (phone.read(ec)) {
    }
    EXPECT_NE(ec, websocket::error::closed) << ec.message();
    EXPECT_NE(ec, beast::error::timeout);
    EXPECT_FALSE(phone.saw("close", ""));
  }

  std::unique_ptr<StandinServer> comfy;
};

TEST_F(RelayTest, PassesEachKindBothWaysWithoutTheQuery) {
  PhoneSocket phone;
  open_relay(phone);
  auto upgrades = comfy->log();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0]["path"], "/ws");

  comfy_sends({{"frames", {{{"text", "hello"}}, {{"binary", "bytes\x01"}}, {{"ping", "p1"}}, {{"text", "after"}}}}});
  beast::error_code ec;
  auto text = phone.read(ec);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->kind, "text");
  EXPECT_EQ(text->data, "hello");
  auto binary = phone.read(ec);
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->kind, "binary");
  EXPECT_EQ(binary->data, "bytes\x01");
  ASSERT_TRUE(phone.read_until("after"));
  EXPECT_TRUE(phone.saw("ping", "p1"));

  phone.send("up");
  phone.send("down\x02", true);
  phone.ping("cp");
  EXPECT_TRUE(wait_comfy_received("text", "up"));
  EXPECT_TRUE(wait_comfy_received("binary", "down\x02"));
  EXPECT_TRUE(wait_comfy_received("ping", "cp"));
  // The phone's answer to ComfyUI's ping travels back as a pong.
  EXPECT_TRUE(wait_comfy_received("pong", "p1"));

  // A close from the phone ends the relay; ComfyUI gets no close frame.
  phone.close();
  EXPECT_TRUE(wait_comfy_received("eof"));
  EXPECT_FALSE(comfy_received("close"));
}

TEST_F(RelayTest, EndsWhenComfyClosesOrTooMuchArrives) {
  {
    PhoneSocket phone;
    open_relay(phone);
    comfy_sends({{"frames", json::array()}, {"then", "close"}});
    expect_dropped(phone);
  }
  {
    PhoneSocket phone;
    open_relay(phone);
    comfy_sends({{"frames", {{{"binary_size", 70 * 1024 * 1024}}}}});
    expect_dropped(phone);
  }
}

TEST_F(RelayTest, RevocationAndTheSwitchEndOpenRelays) {
  PhoneSocket first;
  PhoneSocket second;
  open_relay(first);
  open_relay(second);
  ASSERT_TRUE(call("revoke_remote_memory"));
  expect_dropped(first);
  expect_dropped(second);

  call("stop_remote_server");
  start_with("http://127.0.0.1:9", comfy->port());
  switches(false, false, true);
  PhoneSocket third;
  open_relay(third);
  switches(true, true, false);
  expect_dropped(third);
}

// The desktop quits with a phone's relay open: the I/O threads stop first and
// the relay is dropped with them, before the revocation signals it waited on
// (they belong to the app's state, which goes last).
class RelayAtQuitTest : public RelayTest {
 protected:
  void TearDown() override { runtime.stop(); }
};

TEST_F(RelayAtQuitTest, ARelayOpenAtQuitEndsWithTheIoThreads) {
  PhoneSocket phone;
  open_relay(phone);
  comfy_sends({{"frames", {{{"text", "still here"}}}}});
  ASSERT_TRUE(phone.read_until("still here"));
}

TEST_F(RelayTest, UpgradeRefusals) {
  const std::map<std::string, std::string> upgrade = {{"connection", "Upgrade"},
                                                      {"upgrade", "websocket"},
                                                      {"sec-websocket-version", "13"},
                                                      {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                                      {"authorization", "Bearer " + token}};
  struct Case {
    std::string drop;  // the header left out, or changed
    std::string value;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"connection", "keep-alive", 400, "Connection header did not include 'upgrade'"},
      {"upgrade", "", 400, "`Upgrade` header did not include 'websocket'"},
      {"sec-websocket-version", "8", 400, "`Sec-WebSocket-Version` header did not include '13'"},
      {"sec-websocket-key", "", 400, "`Sec-WebSocket-Key` header missing"},
      {"authorization", "", 401, ""},
  };
  for (const auto& c : cases) {
    auto headers = upgrade;
    if (c.value.empty()) {
      headers.erase(c.drop);
    } else {
      headers[c.drop] = c.value;
    }
    auto reply = request("GET", "/ws", headers);
    EXPECT_EQ(reply.status, c.status) << c.drop;
    if (!c.text.empty()) {
      EXPECT_EQ(reply.body, c.text) << c.drop;
    }
  }
  auto old = velto::test::raw_http(port(),
                                   "GET /ws HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: upgrade\r\nUpgrade: websocket\r\n"
                                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Authorization: Bearer " + token + "\r\n\r\n",
                                   {false});
  ASSERT_EQ(old.replies.size(), 1u) << old.failure;
  EXPECT_EQ(old.replies[0].status, 426);
  EXPECT_EQ(old.replies[0].body, "WebSocket request couldn't be upgraded since no upgrade state was present");

  switches(true, true, false);
  auto off = request("GET", "/ws", upgrade);
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.body, "ComfyUI remote access disabled (enable Process Control)");
  EXPECT_TRUE(comfy->log().empty());
}

TEST_F(RelayTest, ComfyDownDropsThePhoneAfterTheUpgrade) {
  call("stop_remote_server");
  start_with("http://127.0.0.1:9", velto::test::unused_loopback_port());
  switches(false, false, true);
  PhoneSocket phone;
  ASSERT_TRUE(phone.open(port(), "/ws?token=" + token));
  expect_dropped(phone);
}

}  // namespace
}  // namespace velto::remote::test
