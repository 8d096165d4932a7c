// The folder overview and the ComfyUI WebSocket relay end to end: the real
// program as a browser host, a page socket speaking the bridge protocol, and
// the ComfyUI API stand-in on loopback as the running ComfyUI.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_standin.h"
#include "comfy_test_fixture.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::comfy::write_file;
using namespace std::chrono_literals;

// The script comes first in the argument vector, with the program's binary and its root folder as
// arguments, so the program starts through it.
const std::string kLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";

class BrowserComfyBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    root = env.root() / "host";
    fs::create_directories(root);
    velto = std::make_unique<test::ChildProcess>(std::vector<std::string>{kLauncher, VELTO_BINARY, root.string()});
    auto address = test::wait_for_address(*velto);
    // The page below is built from the port and secret in this address, so without one SetUp stops
    // here and shows what the program printed.
    ASSERT_TRUE(address) << velto->output();
    page = std::make_unique<test::PageSocket>(address->port, address->secret);
    auto port = page->call("set_comfyui_port", {{"port", standin.port()}});
    ASSERT_TRUE(port.contains("ok")) << port.dump();
  }
  void TearDown() override {
    // The page's socket goes before the signal, so the program is not asked to end while the test
    // still holds a connection to it.
    page.reset();
    if (velto) {
      velto->signal(SIGTERM);
      velto->wait_exit(10s);
      // Read after the wait, so that lines printed while the program was ending can be included.
      if (HasFailure()) ADD_FAILURE() << "program output:\n" << velto->output();
    }
  }
  // The next event pushed to the page (those that came before a call's reply
  // first), replies skipped.
  json next_event() {
    // A call that meets events while it waits for its reply leaves them in this queue. They are
    // older than anything still on the socket, so they are handed out first, from the front.
    if (!page->events.empty()) {
      json event = page->events.front();
      page->events.erase(page->events.begin());
      return event;
    }
    // The loop has no limit of its own and ends only on an event. A message without "t" counts as
    // an empty string and is skipped.
    for (;;) {
      auto message = page->next();
      if (message.value("t", "") == "event") return message;
    }
  }

  test::comfy::Env env;
  test::comfy::ApiStandin standin;
  fs::path root;
  std::unique_ptr<test::ChildProcess> velto;
  std::unique_ptr<test::PageSocket> page;
};

// Each row shows one source winning: loras is in both the yaml file and the running ComfyUI and
// takes the yaml's folder, checkpoints is known only to the running one, and vae is in neither, so
// it falls back to models/vae under the ComfyUI folder.
TEST_F(BrowserComfyBridge, FolderTargetsNameTheUserFolderTheRunningComfyUIAndTheComfyUIFolder) {
  const fs::path comfy = root / "home" / "ComfyUI";
  const fs::path store = root / "home" / "store";
  write_file(comfy / "main.py", "");
  fs::create_directories(store / "loras");
  const std::string yaml = (comfy / "extra_model_paths.yaml").string();
  write_file(yaml, "mine:\n  base_path: " + store.string() + "\n  loras: loras\n");
  standin.post("/__state", {{"folder_paths",
                             {{"loras", {"/running/models/loras"}}, {"checkpoints", {"/running/models/checkpoints"}}}}});
  auto path = page->call("set_comfyui_path", {{"path", comfy.string()}});
  ASSERT_TRUE(path.contains("ok")) << path.dump();

  auto reply = page->call("comfy_folder_targets");
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const json& answer = reply["ok"];
  ASSERT_EQ(answer["shown"], true) << answer.dump();
  // Keyed by name, so the order of the answer does not matter. A missing key reads as null and
  // fails its comparison.
  std::map<std::string, json> rows;
  for (const auto& model : answer["models"]) rows[model["key"]] = model;
  EXPECT_EQ(rows["loras"], (json{{"key", "loras"}, {"dir", (store / "loras").string()}, {"source", yaml}}));
  EXPECT_EQ(rows["checkpoints"], (json{{"key", "checkpoints"},
                                       {"dir", "/running/models/checkpoints"},
                                       {"source", "running ComfyUI"}}));
  EXPECT_EQ(rows["vae"], (json{{"key", "vae"}, {"dir", (comfy / "models" / "vae").string()}, {"source", "ComfyUI folder"}}));
  // Counted on the array, since a duplicate key would vanish in the map.
  EXPECT_EQ(answer["models"].size(), 6u);
  EXPECT_EQ(answer["output"], (comfy / "output").string());
  EXPECT_EQ(answer["sources"], json::array({yaml}));

  // A ComfyUI on another machine: its folders are not this machine's.
  ASSERT_TRUE(page->call("set_comfyui_host", {{"host", "192.0.2.7"}}).contains("ok"));
  // The whole object is compared, so no models, output or sources may come along.
  EXPECT_EQ(page->call("comfy_folder_targets")["ok"], (json{{"shown", false}}));
}

TEST_F(BrowserComfyBridge, ComfyUIMessagesReachThePageUntilTheSocketCloses) {
  auto connected = page->call("comfy_ws_connect", {{"clientId", "a b&c/\xC3\xA9"}});
  ASSERT_EQ(connected, (json{{"t", "reply"}, {"id", connected["id"]}, {"ok", nullptr}})) << connected.dump();
  // The space becomes %20, and the ampersand %26 so that it cannot begin another parameter. The
  // two UTF-8 bytes of the last letter are escaped one by one.
  EXPECT_EQ(standin.ws_requests(), (std::vector<std::string>{"/ws?clientId=a%20b%26c%2F%C3%A9"}));

  // The stand-in greets each socket with a "status" message; the script is
  // sent once it has arrived, so the two cannot interleave.
  auto greeting = next_event();
  ASSERT_EQ(greeting["event"], "comfy-ws-message") << greeting.dump();
  // The payload is the message's text inside a JSON string, so it needs a second parse.
  EXPECT_EQ(json::parse(greeting["payload"].get<std::string>())["type"], "status");
  // Of these four frames only the two text ones should become events; the binary frame and the
  // ping must not.
  standin.post("/__ws/send", {{"frames",
                               {{{"text", R"({"type":"progress","data":{"value":1,"max":3}})"}},
                                {{"binary", "preview bytes"}},
                                {{"ping", "p"}},
                                {{"text", "not json"}}}},
                              {"then", "close"}});
  std::vector<json> messages;
  std::vector<std::string> texts;
  json event;
  for (;;) {
    event = next_event();
    if (event["event"] != "comfy-ws-message") break;
    ASSERT_TRUE(event["payload"].is_string()) << event.dump();
    texts.push_back(event["payload"].get<std::string>());
    // With exceptions off, text that is not JSON gives a discarded value instead of throwing, and
    // the raw text is checked instead.
    messages.push_back(json::parse(texts.back(), nullptr, false));
  }
  EXPECT_EQ(event["event"], "comfy-ws-closed");
  EXPECT_EQ(event["payload"], nullptr);
  ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(texts);
  EXPECT_EQ(messages[0], (json{{"type", "progress"}, {"data", {{"value", 1}, {"max", 3}}}}));
  EXPECT_EQ(texts[1], "not json");

  // The page reconnects after the close, as the interface's client does; a
  // refused upgrade then fails without touching that connection.
  ASSERT_TRUE(page->call("comfy_ws_connect", {{"clientId", "page"}}).contains("ok"));
  EXPECT_EQ(next_event()["event"], "comfy-ws-message");
  // The first socket must be gone and the new one counted before the refusal, or the later count
  // of 1 would prove nothing.
  EXPECT_TRUE(test::comfy::wait_until([&] { return standin.open_sockets() == 1; }));
  standin.post("/__ws/refuse", {{"refuse", true}});
  auto refused = page->call("comfy_ws_connect", {{"clientId", "page"}});
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_TRUE(refused["err"].get<std::string>().starts_with("ComfyUI WebSocket connect failed: ")) << refused.dump();
  EXPECT_EQ(standin.open_sockets(), 1);

  EXPECT_EQ(page->call("comfy_ws_disconnect")["ok"], nullptr);
  EXPECT_TRUE(test::comfy::wait_until([&] { return standin.open_sockets() == 0; }));
}

}  // namespace
}  // namespace velto
