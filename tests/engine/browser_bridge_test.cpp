// The engine commands through `velto --browser`'s WebSocket bridge, with the
// stand-in engine beside a copy of the program (the executable's folder is
// the first place the program is looked for).
#include <utility>

#include <signal.h>

#include <fstream>

#include "core/sha256.h"
#include "engine_fixture.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"

namespace velto::test {
namespace {

using nlohmann::json;

class BrowserBridge : public EngineTest {};

TEST_F(BrowserBridge, StartStatusKeyAndTheGoneEventThroughTheWebSocket) {
  auto bin = root / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(VELTO_BINARY, bin / "velto");
  std::filesystem::create_symlink(ENGINE_STANDIN, bin / "kh-llama-server");
  auto model = make_model("a.gguf");

  ChildProcess velto({(bin / "velto").string(), "--browser"}, {{"OLLAMA_HOST", "http://127.0.0.1:2"}});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  PageSocket page(address->port, address->secret);
  page.send({{"t", "listen"}, {"id", 1}, {"event", "kh-sidecar-gone"}});

  auto bad = page.call(2, "start_bundled_engine", {{"modelPath", model.string()}, {"port", 70000}});
  EXPECT_TRUE(bad.contains("err")) << bad.dump();
  // A tuning member given twice is refused, not read as its last value.
  page.send_text(R"({"t":"invoke","id":20,"cmd":"start_bundled_engine","args":{"modelPath":)" +
                 json(model.string()).dump() + R"(,"tuning":{"ctx":4096,"ctx":2048}}})");
  EXPECT_EQ(page.reply_to(20)["err"],
            "invalid args `tuning` for command `start_bundled_engine`: duplicate field `ctx`");
  EXPECT_TRUE(launches(model).empty());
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
