// Commands through the real bridge: `velto --browser` started as a child with
// private data folders, reached over its WebSocket with the per-launch secret
// as a page would. A one-shot shell run answers with its members in order, a
// terminal's output and end arrive as events on the same socket, and the exit
// command ends the program with status 0. The restart command ends it too and
// a new copy, with the same arguments and environment, takes over.
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <thread>

#include "desktop/browser_access.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/temp_env.h"

namespace velto {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

std::string base64_decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    auto at = kAlphabet.find(c);
    if (at == std::string::npos) continue;  // padding
    bits = (bits << 6) | static_cast<uint32_t>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

// Like test::PageSocket, but answers keep their member order (ordered_json)
// and every read has a time limit.
class Page {
 public:
  Page(uint16_t port, const std::string& secret) : ws_(io_) {
    auto own = "127.0.0.1:" + std::to_string(port);
    ws_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    ws_.next_layer().expires_after(20s);
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::sec_websocket_protocol, std::string(desktop::kSecretProtocolPrefix) + secret);
      req.set(http::field::origin, "http://" + own);
    }));
    ws_.handshake(own, "/__velto/ws?window=main");
  }
  void send(const nlohmann::json& message) { ws_.write(boost::asio::buffer(message.dump())); }
  nlohmann::ordered_json next() {
    ws_.next_layer().expires_after(20s);
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return nlohmann::ordered_json::parse(beast::buffers_to_string(buffer.data()));
  }
  // Sends one call and answers its reply; events read meanwhile go to `events`.
  nlohmann::ordered_json call(const std::string& command, const nlohmann::json& args) {
    int id = ++last_id_;
    send({{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}});
    for (;;) {
      auto message = next();
      if (message.value("t", "") == "reply" && message["id"] == id) return message;
      if (message.value("t", "") == "event") events.push_back(message);
    }
  }
  std::vector<nlohmann::ordered_json> events;

 private:
  boost::asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  int last_id_ = 0;
};

using test::HostAddress;

// The n-th (0-based) address line in `text`, if there is one.
std::optional<HostAddress> address_in(const std::string& text, size_t nth) {
  auto found = test::host_addresses_in(text);
  if (nth >= found.size()) return std::nullopt;
  return found[nth];
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Processes of our binary whose environment names `data_home`: copies the test
// started indirectly (through the relauncher), so none outlives the test.
std::vector<pid_t> copies_using(const std::filesystem::path& data_home) {
  std::vector<pid_t> found;
  const std::string needle = "XDG_DATA_HOME=" + data_home.string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string environ = read_file(entry.path() / "environ");
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (ec || exe != std::filesystem::path(VELTO_BINARY)) continue;
    for (size_t at = 0; at < environ.size();) {
      size_t end = environ.find('\0', at);
      if (end == std::string::npos) end = environ.size();
      if (environ.compare(at, end - at, needle) == 0) found.push_back(std::stoi(name));
      at = end + 1;
    }
  }
  return found;
}

TEST(BridgeCommandsTest, ShellRunTerminalAndExitThroughTheBrowserHost) {
  test::TempEnv env;
  auto root = env.root() / "host";
  std::filesystem::create_directories(root);
  test::ChildProcess velto(
      {"/bin/bash", std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh", VELTO_BINARY, root.string()});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  Page page(address->port, address->secret);

  auto run = page.call("shell_execute", {{"command", "printf hi; echo oops >&2; exit 3"}});
  ASSERT_TRUE(run.contains("ok")) << run.dump();
  EXPECT_EQ(run["ok"].dump(), R"({"stdout":"hi","stderr":"oops\n","exitCode":3,"timedOut":false})");
  auto refused = page.call("shell_execute", {{"cwd", "/"}});
  EXPECT_TRUE(refused.contains("err")) << refused.dump();

  auto opened = page.call("pty_open", {{"id", "t1"}, {"cols", 80}, {"rows", 24}, {"shell", "/bin/sh"}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  auto written = page.call("pty_write", {{"id", "t1"}, {"data", "echo mark$((40+2)); exit\n"}});
  ASSERT_TRUE(written.contains("ok")) << written.dump();
  std::string output;
  int exits = 0;
  for (size_t seen = 0; exits == 0;) {
    while (seen < page.events.size()) {
      const auto& event = page.events[seen++];
      if (event["event"] == "pty-data" && event["payload"]["id"] == "t1") {
        output += base64_decode(event["payload"]["data"].get<std::string>());
      }
      if (event["event"] == "pty-exit" && event["payload"]["id"] == "t1") ++exits;
    }
    if (exits == 0) {
      auto message = page.next();
      if (message.value("t", "") == "event") page.events.push_back(message);
    }
  }
  EXPECT_NE(output.find("mark42"), std::string::npos) << output;
  EXPECT_EQ(page.call("pty_close", {{"id", "t1"}})["ok"], nullptr);

  // The exit command ends the program through the host's loop, with status 0.
  page.send({{"t", "invoke"}, {"id", 1000}, {"cmd", "exit_app"}, {"args", nlohmann::json::object()}});
  EXPECT_EQ(velto.wait_exit(20s), 0) << velto.output();
}

TEST(BridgeCommandsTest, RestartEndsThisCopyAndStartsAnother) {
  test::TempEnv env;
  auto root = env.root() / "host";
  std::filesystem::create_directories(root);
  auto log = env.root() / "host.log";
  // Output goes to a file: the new copy inherits it, and our pipe still ends.
  test::ChildProcess velto({"/bin/bash", "-c", "exec bash \"$0\" \"$1\" \"$2\" >\"$3\" 2>&1",
                            std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh", VELTO_BINARY,
                            root.string(), log.string()});
  auto wait_for_address = [&](size_t nth) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      if (auto found = address_in(read_file(log), nth)) return found;
      if (std::chrono::steady_clock::now() >= deadline) return std::optional<HostAddress>();
      std::this_thread::sleep_for(20ms);
    }
  };
  auto first = wait_for_address(0);
  ASSERT_TRUE(first.has_value()) << read_file(log);
  {
    Page page(first->port, first->secret);
    page.send({{"t", "invoke"}, {"id", 1}, {"cmd", "restart_after_update"}, {"args", nlohmann::json::object()}});
    EXPECT_EQ(velto.wait_exit(20s), 0) << read_file(log);
  }
  auto second = wait_for_address(1);
  ASSERT_TRUE(second.has_value()) << read_file(log);
  EXPECT_NE(second->secret, first->secret);
  auto copies = copies_using(root / "data");
  EXPECT_EQ(copies.size(), 1u);
  {
    Page page(second->port, second->secret);
    page.send({{"t", "invoke"}, {"id", 1}, {"cmd", "exit_app"}, {"args", nlohmann::json::object()}});
    EXPECT_TRUE([&] {
      auto deadline = std::chrono::steady_clock::now() + 20s;
      while (std::chrono::steady_clock::now() < deadline) {
        if (copies_using(root / "data").empty()) return true;
        std::this_thread::sleep_for(20ms);
      }
      return false;
    }());
  }
  for (pid_t pid : copies_using(root / "data")) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace velto
