// The remote server of the real program under a crowd on its local network,
// and the relays under a side that reads nothing. The program runs as a
// browser host child inside private namespaces (netns_rerun.h); phones and
// other hosts connect from their own LAN addresses. Memory is judged by the
// child's peak resident size (VmHWM) with a wide margin below what the faults
// took; each such test prints its figure for bench/remote_crowd.
//
// The program is VELTO_BINARY, or the one KH_CROWD_VELTO names (the
// benchmark runs these tests against an earlier build for its "before").
#include <sys/socket.h>
#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "netns_rerun.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto::remote::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr uint16_t kRemotePort = 11435;
constexpr std::size_t kMiB = 1024 * 1024;

std::string other_peer(int i) { return "192.0.2." + std::to_string(10 + i % kOtherPeers); }

std::string crowd_program() {
  const char* chosen = std::getenv("KH_CROWD_VELTO");
  return chosen != nullptr && *chosen != '\0' ? chosen : VELTO_BINARY;
}

// The peak resident size of a process, in bytes.
uint64_t peak_resident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

void print_figure(const std::string& what, uint64_t before, uint64_t after) {
  std::printf("%s%s: peak resident %llu MB -> %llu MB (+%lld MB)\n", kFigures, what.c_str(),
              static_cast<unsigned long long>(before >> 20), static_cast<unsigned long long>(after >> 20),
              static_cast<long long>((after >> 20) - (before >> 20)));
  std::fflush(stdout);
}

// Whether the descriptor has something to read (or its end) within `limit`.
bool readable_within(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(limit.count())) > 0;
}

// A WebSocket message written within `limit`: false when the peer took too
// little of it in that time (the connection is then closed).
bool write_within(asio::io_context& io, websocket::stream<beast::tcp_stream>& ws, const std::string& message,
                  std::chrono::milliseconds limit) {
  beast::get_lowest_layer(ws).expires_after(limit);
  beast::error_code result = asio::error::would_block;
  ws.async_write(asio::buffer(message), [&](beast::error_code ec, std::size_t) { result = ec; });
  io.restart();
  io.run();
  beast::get_lowest_layer(ws).expires_never();
  return !result;
}

// A blocking connection from `from` to the remote server's LAN address.
tcp::socket connect_from(asio::io_context& io, const std::string& from) {
  tcp::socket socket(io);
  socket.open(tcp::v4());
  socket.bind({asio::ip::make_address(from), 0});
  socket.connect({asio::ip::make_address("192.0.2.1"), kRemotePort});
  return socket;
}

struct Reply {
  int status = 0;  // 0: no reply
  std::string body;
};

Reply read_reply(tcp::socket& socket) {
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  beast::error_code ec;
  http::read(socket, buffer, response, ec);
  if (ec) return {0, ec.message()};
  return {static_cast<int>(response.result_int()), response.body()};
}

Reply send_request(tcp::socket& socket, const std::string& method, const std::string& target,
                   const std::string& token = {}, const std::string& body = {}) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 192.0.2.1:11435\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  if (!body.empty()) {
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  beast::error_code ec;
  asio::write(socket, asio::buffer(request), ec);
  if (ec) return {0, ec.message()};
  return read_reply(socket);
}

// Whether the server ended the connection (end of stream or reset) within 15 s.
bool closed_by_server(tcp::socket& socket) {
  if (!readable_within(socket.native_handle(), 15s)) return false;
  char byte;
  return ::recv(socket.native_handle(), &byte, 1, 0) <= 0;
}

// A ComfyUI on loopback that completes WebSocket upgrades and then, per its
// mode, reads nothing, echoes each message back, or sends `frames` text
// messages of `frame_size` bytes (a message not taken within 500 ms ends
// that).
class FakeComfy {
 public:
  enum class Mode { kSilent, kEcho, kFlood };
  explicit FakeComfy(Mode mode, int frames = 0, std::size_t frame_size = 0)
      : mode_(mode), frames_(frames), frame_size_(frame_size) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeComfy() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    {
      std::lock_guard hold(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int frames_sent() const { return sent_.load(); }
  bool flood_over() const { return flood_over_.load(); }
  int connections_ended() const { return ended_.load(); }
  std::vector<std::string> received() {
    std::lock_guard hold(mutex_);
    return received_;
  }

 private:
  void serve() {
    while (!stopping_) {
      tcp::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      // Small buffers, so a side that stops reading shows at once.
      int small = 64 * 1024;
      setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      {
        std::lock_guard hold(mutex_);
        open_.push_back(socket.native_handle());
      }
      websocket::stream<beast::tcp_stream> ws(beast::tcp_stream(std::move(socket)));
      ws.read_message_max(64 * kMiB);
      ws.accept(ec);
      if (ec) continue;
      if (mode_ == Mode::kSilent) {
        // Holds the connection and reads nothing until the end.
        while (!stopping_) {
          pollfd gone{beast::get_lowest_layer(ws).socket().native_handle(), POLLRDHUP, 0};
          if (::poll(&gone, 1, 100) > 0 && (gone.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
        }
      } else if (mode_ == Mode::kEcho) {
        for (;;) {
          beast::flat_buffer buffer;
          ws.read(buffer, ec);
          if (ec) break;
          std::string text = beast::buffers_to_string(buffer.data());
          {
            std::lock_guard hold(mutex_);
            received_.push_back(text);
          }
          ws.text(true);
          ws.write(asio::buffer("echo:" + text), ec);
          if (ec) break;
        }
      } else {
        const std::string frame(frame_size_, 'a');
        ws.text(true);
        for (int i = 0; i < frames_ && write_within(io_, ws, frame, 500ms); ++i) ++sent_;
        flood_over_ = true;
      }
      ++ended_;
    }
  }

  Mode mode_;
  int frames_;
  std::size_t frame_size_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> sent_{0};
  std::atomic<bool> flood_over_{false};
  std::atomic<int> ended_{0};
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::string> received_;
};

// The program as a browser host child, with the page's bridge socket.
class Desktop {
 public:
  // False (with a failure added) when the program did not come up.
  bool start(std::map<std::string, std::string> extra_env = {}) {
    root_ = env_.root() / "host";
    std::filesystem::create_directories(root_);
    velto_ = std::make_unique<velto::test::ChildProcess>(
        std::vector<std::string>{std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh",
                                 crowd_program(), root_.string()},
        extra_env);
    auto address = velto::test::wait_for_address(*velto_);
    if (!address) {
      ADD_FAILURE() << velto_->output();
      return false;
    }
    page = std::make_unique<velto::test::PageSocket>(address->port, address->secret);
    return true;
  }
  ~Desktop() {
    page.reset();
    if (!velto_) return;
    velto_->signal(SIGTERM);
    velto_->wait_exit(10s);
    if (::testing::Test::HasFailure()) std::cerr << "program output:\n" << velto_->output();
  }
  pid_t pid() const { return velto_->pid(); }
  json ok(const std::string& command, const json& args = json::object()) {
    auto reply = page->call(command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
    return reply.value("ok", json());
  }
  // Starts the remote server with ComfyUI on `comfy_port`; the pass code.
  std::string start_remote(uint16_t comfy_port = 0) {
    if (comfy_port != 0) ok("set_comfyui_port", {{"port", comfy_port}});
    ok("set_remote_permissions",
       {{"permissions", {{"filesystem", false}, {"downloads", false}, {"process_control", true}}}});
    return ok("start_remote_server").value("passcode", "");
  }

  std::unique_ptr<velto::test::PageSocket> page;

 private:
  velto::test::TempEnv env_;
  std::filesystem::path root_;
  std::unique_ptr<velto::test::ChildProcess> velto_;
};

Reply pair_from_crowd_netns(asio::io_context& io, const std::string& from, const std::string& code) {
  auto socket = connect_from(io, from);
  return send_request(socket, "POST", "/remote-api/auth", {}, json{{"passcode", code}}.dump());
}

std::string token_of(const Reply& paired) {
  auto body = json::parse(paired.body, nullptr, false);
  return body.is_object() ? body.value("token", "") : "";
}

std::string wrong_code(const std::string& code) { return code == "111111" ? "222222" : "111111"; }

// The phone's WebSocket to "/ws" through the remote server.
std::unique_ptr<websocket::stream<beast::tcp_stream>> open_phone_relay(asio::io_context& io,
                                                                       const std::string& token) {
  auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(beast::tcp_stream(connect_from(io, "192.0.2.2")));
  ws->read_message_max(64 * kMiB);
  beast::error_code ec;
  ws->handshake("192.0.2.1:11435", "/ws?clientId=phone&token=" + token, ec);
  EXPECT_FALSE(ec) << ec.message();
  return ws;
}

TEST(RemoteCrowd, ChunkedBodiesWithoutASessionStopAtAFewKiB) {
  if (ran_in_namespaces("RemoteCrowd.ChunkedBodiesWithoutASessionStopAtAFewKiB")) return;
  Desktop desktop;
  ASSERT_TRUE(desktop.start());
  desktop.start_remote();
  const uint64_t before = peak_resident(desktop.pid());

  // Eight hosts stream 32 MiB chunked bodies with no session, to a route
  // that takes 100 MiB from a paired phone and to the pairing route.
  constexpr int kSenders = 8;
  std::vector<Reply> replies(kSenders);
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([i, &replies] {
      asio::io_context io;
      auto socket = connect_from(io, other_peer(i));
      const std::string target = i % 2 == 0 ? "/api/chat" : "/remote-api/auth";
      std::string head = "POST " + target +
                         " HTTP/1.1\r\nHost: 192.0.2.1:11435\r\nContent-Type: application/json\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n";
      const std::string chunk = "100000\r\n" + std::string(kMiB, 'x') + "\r\n";
      beast::error_code ec;
      asio::write(socket, asio::buffer(head), ec);
      for (int piece = 0; piece < 32 && !ec; ++piece) asio::write(socket, asio::buffer(chunk), ec);
      if (!ec) asio::write(socket, asio::buffer(std::string("0\r\n\r\n")), ec);
      replies[i] = read_reply(socket);
    });
  }
  for (auto& sender : senders) sender.join();
  const uint64_t after = peak_resident(desktop.pid());
  print_figure("8 hosts, 32 MiB chunked bodies each, no session", before, after);

  for (int i = 0; i < kSenders; ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(replies[i].status, 401) << i << ": " << replies[i].body;
    } else {
      EXPECT_EQ(replies[i].status, 413) << i << ": " << replies[i].body;
    }
  }
  // Buffered, those bodies took 256 MiB or more.
  EXPECT_LT(after - before, 64 * kMiB);
}

TEST(RemoteCrowd, PhoneRelayReadsNoMoreWhileComfyUIReadsNothing) {
  if (ran_in_namespaces("RemoteCrowd.PhoneRelayReadsNoMoreWhileComfyUIReadsNothing")) return;
  FakeComfy comfy(FakeComfy::Mode::kSilent);
  Desktop desktop;
  ASSERT_TRUE(desktop.start());
  const std::string code = desktop.start_remote(comfy.port());
  asio::io_context io;
  const std::string token = token_of(pair_from_crowd_netns(io, "192.0.2.2", code));
  ASSERT_FALSE(token.empty());
  auto phone = open_phone_relay(io, token);
  const uint64_t before = peak_resident(desktop.pid());

  // 256 messages of 1 MiB; one not taken within 500 ms shows the relay
  // holding back, and ends the sending.
  phone->binary(true);
  const std::string message(kMiB, 'm');
  int sent = 0;
  while (sent < 256 && write_within(io, *phone, message, 500ms)) ++sent;
  const uint64_t after = peak_resident(desktop.pid());
  print_figure("phone sends 256 MiB to a ComfyUI that reads nothing", before, after);
  EXPECT_LT(sent, 256);
  EXPECT_LT(after - before, 64 * kMiB);
}

TEST(RemoteCrowd, ComfyUIBridgeReadsNoMoreWhileThePageReadsNothing) {
  if (ran_in_namespaces("RemoteCrowd.ComfyUIBridgeReadsNoMoreWhileThePageReadsNothing")) return;
  FakeComfy comfy(FakeComfy::Mode::kFlood, 256, kMiB);
  Desktop desktop;
  ASSERT_TRUE(desktop.start());
  desktop.ok("set_comfyui_port", {{"port", comfy.port()}});
  const uint64_t before = peak_resident(desktop.pid());
  desktop.ok("comfy_ws_connect", {{"clientId", "page"}});
  // The page reads nothing meanwhile.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       !comfy.flood_over() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(comfy.flood_over());
  const uint64_t after = peak_resident(desktop.pid());
  print_figure("ComfyUI sends 256 MiB to a page that reads nothing", before, after);
  EXPECT_LT(comfy.frames_sent(), 256);
  EXPECT_LT(after - before, 64 * kMiB);
  // What was taken reaches the page whole.
  json event = desktop.page->events.empty() ? desktop.page->next() : desktop.page->events.front();
  EXPECT_EQ(event.value("event", ""), "comfy-ws-message");
  EXPECT_EQ(event.value("payload", std::string()).size(), kMiB);
}

TEST(RemoteCrowd, GuessersDoNotLockTheOwnersPhoneOut) {
  if (ran_in_namespaces("RemoteCrowd.GuessersDoNotLockTheOwnersPhoneOut")) return;
  Desktop desktop;
  ASSERT_TRUE(desktop.start());
  const std::string code = desktop.start_remote();
  asio::io_context io;
  // Ten wrong codes from four hosts spend the budget of all addresses; the
  // owner's phone, new on the network, still pairs, and another new host
  // gets one try.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pair_from_crowd_netns(io, other_peer(i / 3), wrong_code(code)).status, 403) << i;
  EXPECT_EQ(pair_from_crowd_netns(io, other_peer(0), code).status, 429);
  auto paired = pair_from_crowd_netns(io, "192.0.2.2", code);
  EXPECT_EQ(paired.status, 200) << paired.body;
  EXPECT_EQ(pair_from_crowd_netns(io, other_peer(5), wrong_code(code)).status, 403);
  EXPECT_EQ(pair_from_crowd_netns(io, other_peer(5), code).status, 429);
}

TEST(RemoteCrowd, OwnersPhoneGetsThroughAnIdleCrowd) {
  if (ran_in_namespaces("RemoteCrowd.OwnersPhoneGetsThroughAnIdleCrowd")) return;
  Desktop desktop;
  // Guests stay for the whole test unless closed to make room.
  ASSERT_TRUE(desktop.start({{"KH_REMOTE_GUEST_IDLE_MS", "600000"}}));
  const std::string code = desktop.start_remote();
  asio::io_context io;
  const std::string token = token_of(pair_from_crowd_netns(io, "192.0.2.2", code));
  ASSERT_FALSE(token.empty());

  // Nine hosts fill the server with 64 kept-alive connections each (more
  // than the 512 it holds at once).
  const uint64_t before = peak_resident(desktop.pid());
  std::vector<tcp::socket> crowd;
  for (int host = 0; host < 9; ++host) {
    for (int i = 0; i < 64; ++i) {
      crowd.push_back(connect_from(io, other_peer(host)));
      send_request(crowd.back(), "GET", "/remote-api/status");
    }
  }
  // The phone's request with its session is answered.
  auto phone = connect_from(io, "192.0.2.2");
  auto status = send_request(phone, "GET", "/remote-api/status/full", token);
  EXPECT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(send_request(phone, "GET", "/remote-api/devices", token).status, 200);
  const uint64_t after = peak_resident(desktop.pid());
  print_figure("9 hosts x 64 idle connections, then the phone", before, after);
  // A host that holds few connections keeps them while others hold many.
  auto few = connect_from(io, other_peer(11));
  EXPECT_EQ(send_request(few, "GET", "/remote-api/status").status, 200);
  auto more = connect_from(io, other_peer(10));
  EXPECT_EQ(send_request(more, "GET", "/remote-api/status").status, 200);
  EXPECT_EQ(send_request(few, "GET", "/remote-api/status").status, 200);
  EXPECT_EQ(send_request(phone, "GET", "/remote-api/devices", token).status, 200);
}

TEST(RemoteCrowd, IdleConnectionsWithoutASessionAreClosed) {
  if (ran_in_namespaces("RemoteCrowd.IdleConnectionsWithoutASessionAreClosed")) return;
  Desktop desktop;
  ASSERT_TRUE(desktop.start({{"KH_REMOTE_GUEST_IDLE_MS", "1000"}}));
  const std::string code = desktop.start_remote();
  asio::io_context io;
  const std::string token = token_of(pair_from_crowd_netns(io, "192.0.2.2", code));
  ASSERT_FALSE(token.empty());
  auto phone = connect_from(io, "192.0.2.2");
  EXPECT_EQ(send_request(phone, "GET", "/remote-api/devices", token).status, 200);

  // A connection that never sends, and one between requests.
  auto silent = connect_from(io, other_peer(0));
  auto asked = connect_from(io, other_peer(1));
  EXPECT_EQ(send_request(asked, "GET", "/remote-api/status").status, 200);
  EXPECT_TRUE(closed_by_server(silent));
  EXPECT_TRUE(closed_by_server(asked));
  // The phone's connection, which carried its session, stays.
  EXPECT_EQ(send_request(phone, "GET", "/remote-api/devices", token).status, 200);
}

TEST(RemoteCrowd, DisconnectingADeviceEndsItsRelayAndConnections) {
  if (ran_in_namespaces("RemoteCrowd.DisconnectingADeviceEndsItsRelayAndConnections")) return;
  FakeComfy comfy(FakeComfy::Mode::kEcho);
  Desktop desktop;
  ASSERT_TRUE(desktop.start());
  const std::string code = desktop.start_remote(comfy.port());
  asio::io_context io;
  const std::string token = token_of(pair_from_crowd_netns(io, "192.0.2.2", code));
  ASSERT_FALSE(token.empty());
  auto kept = connect_from(io, "192.0.2.2");
  EXPECT_EQ(send_request(kept, "GET", "/remote-api/devices", token).status, 200);
  auto relay = open_phone_relay(io, token);
  relay->text(true);
  relay->write(asio::buffer(std::string("one")));
  beast::flat_buffer buffer;
  relay->read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "echo:one");

  auto devices = desktop.ok("remote_connected_devices");
  ASSERT_EQ(devices.size(), 1u) << devices.dump();
  desktop.ok("disconnect_remote_device", {{"deviceId", devices[0]["id"]}});

  // The relay ends on both sides, and the kept-alive connection closes.
  ASSERT_TRUE(readable_within(beast::get_lowest_layer(*relay).socket().native_handle(), 15s));
  beast::error_code ec;
  buffer.clear();
  relay->read(buffer, ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset || ec == websocket::error::closed)
      << ec.message();
  for (auto deadline = std::chrono::steady_clock::now() + 15s;
       comfy.connections_ended() == 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(comfy.connections_ended(), 1);
  EXPECT_TRUE(closed_by_server(kept));
  auto again = connect_from(io, "192.0.2.2");
  EXPECT_EQ(send_request(again, "GET", "/remote-api/devices", token).status, 401);
}

}  // namespace
}  // namespace velto::remote::test
