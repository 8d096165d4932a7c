// The engine commands through `velto --browser`'s WebSocket bridge, with the
// stand-in engine beside a copy of the program (the executable's folder is
// the first place the program is looked for).
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <signal.h>

#include <fstream>
#include <regex>

#include "core/sha256.h"
#include "desktop/browser_access.h"
#include "engine_fixture.h"
#include "support/child_process.h"

namespace velto::test {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;

class PageSocket {
 public:
  PageSocket(uint16_t port, const std::string& secret) : ws_(io_) {
    auto own = "127.0.0.1:" + std::to_string(port);
    ws_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::cookie, std::string(desktop::kSecretCookie) + "=" + secret);
      req.set(http::field::origin, "http://" + own);
    }));
    ws_.handshake(own, "/__velto/ws?window=main");
  }
  void send(const json& message) { ws_.write(boost::asio::buffer(message.dump())); }
  json next() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
  // Answers the reply to `id`; events that arrive first are kept.
  json call(uint32_t id, const std::string& command, const json& args) {
    send({{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}});
    for (;;) {
      auto message = next();
      if (message.value("t", "") == "reply" && message["id"] == id) return message;
      if (message.value("t", "") == "event") events.push_back(message);
    }
  }
  std::vector<json> events;

 private:
  boost::asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
};

class BrowserBridge : public EngineTest {};

TEST_F(BrowserBridge, StartStatusKeyAndTheGoneEventThroughTheWebSocket) {
  auto bin = root / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(VELTO_BINARY, bin / "velto");
  std::filesystem::create_symlink(ENGINE_STANDIN, bin / "kh-llama-server");
  auto model = make_model("a.gguf");

  ChildProcess velto({(bin / "velto").string(), "--browser"}, {{"OLLAMA_HOST", "http://127.0.0.1:2"}});
  auto line = velto.wait_for_line("Velto AI browser host: ", std::chrono::seconds(20));
  ASSERT_TRUE(line) << velto.output();
  std::smatch match;
  static const std::regex kAddress(R"(http://127\.0\.0\.1:(\d+)/\?secret=([0-9a-f]{64}))");
  ASSERT_TRUE(std::regex_search(*line, match, kAddress)) << *line;
  PageSocket page(static_cast<uint16_t>(std::stoi(match[1])), match[2]);
  page.send({{"t", "listen"}, {"id", 1}, {"event", "kh-sidecar-gone"}});

  auto bad = page.call(2, "start_bundled_engine", {{"modelPath", model.string()}, {"port", 70000}});
  EXPECT_TRUE(bad.contains("err")) << bad.dump();
  auto started = page.call(3, "start_bundled_engine", {{"modelPath", model.string()}, {"port", 8137}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  EXPECT_EQ(started["ok"]["status"], "started");
  EXPECT_EQ(started["ok"]["port"], 8137);
  auto status = page.call(4, "bundled_engine_status", json::object());
  EXPECT_EQ(status["ok"]["healthy"], true);
  auto key = page.call(5, "engine_key_for", {{"url", "http://127.0.0.1:8137/health"}});
  ASSERT_TRUE(key["ok"].is_string()) << key.dump();
  auto launch = launches(model).at(0);
  EXPECT_EQ(launch["key_sha256"], core::sha256_hex(key["ok"].get<std::string>()));

  ::kill(launch["pid"].get<pid_t>(), SIGKILL);
  json gone;
  for (const auto& event : page.events) {
    if (event["event"] == "kh-sidecar-gone") gone = event;
  }
  while (gone.is_null()) {
    auto message = page.next();
    if (message.value("t", "") == "event" && message["event"] == "kh-sidecar-gone") gone = message;
  }
  EXPECT_EQ(gone["payload"], (json{{"sidecar", "engine"}, {"port", 8137}}));
  EXPECT_EQ(page.call(6, "stop_bundled_engine", json::object())["ok"], (json{{"status", "idle"}}));

  velto.signal(SIGTERM);
  EXPECT_EQ(velto.wait_exit(std::chrono::seconds(10)), 0) << velto.output();
  EXPECT_EQ(velto.output().find(key["ok"].get<std::string>()), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "data")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content.find(key["ok"].get<std::string>()), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace velto::test
