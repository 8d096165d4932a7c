// The model-server commands through the whole program: `velto --browser`,
// its bridge WebSocket as a page opens it, the command table, and the
// stand-ins on loopback.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <nlohmann/json.hpp>

#include "model_servers/private_network.h"
#include "model_servers/standin_server.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(ModelServerBridge, PullSearchAndStatusCommandsAnswerThroughThePage) {
  REQUIRE_PRIVATE_NETWORK();
  test::TempEnv env;
  auto script = env.root() / "ollama.json";
  std::ofstream(script) << json{{"pull", {{"pieces", {"{\"status\":\"pulling manifest\"}\n{\"status\":\"success\"}\n"}}}},
                                {"search", {{"body", R"({"models":[{"name":"llama3"}]})"}}}}
                               .dump();
  test::StandinServer ollama("ollama/server.py", {}, {{"OLLAMA_STANDIN_SCRIPT", script.string()}});
  env.set("OLLAMA_HOST", ollama.base());
  env.set("KH_OLLAMA_LIBRARY_URL", ollama.base());

  test::ChildProcess velto({VELTO_BINARY, "--browser"});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  test::PageSocket page(address->port, address->secret);

  auto pulled = page.call("pull_model_stream", {{"name", "llama3"}});
  EXPECT_EQ(pulled, (json{{"t", "reply"}, {"id", 1}, {"ok", nullptr}})) << pulled.dump();
  std::vector<json> progress;
  for (const auto& event : page.events) {
    if (event["event"] == "pull-progress") progress.push_back(json::parse(event["payload"].get<std::string>()));
  }
  EXPECT_EQ(progress, (std::vector<json>{{{"model", "llama3"}, {"data", {{"status", "pulling manifest"}}}},
                                         {{"model", "llama3"}, {"data", {{"status", "success"}}}}}));

  EXPECT_TRUE(page.call("cancel_model_pull", {{"name", "llama3"}})["ok"].is_null());
  EXPECT_EQ(page.call("ollama_search", {{"query", "llama"}})["ok"], json::parse(R"({"models":[{"name":"llama3"}]})"));
  EXPECT_EQ(page.call("install_ollama_status")["ok"],
            (json{{"status", "idle"}, {"logs", json::array()}, {"download_progress", 0}, {"download_total", 0},
                  {"download_speed", 0.0}}));
  auto status = page.call("lmstudio_server_status")["ok"];
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["port"], 1234);

  // Argument errors come from the dispatcher; nothing runs.
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"pull_model_stream", json::object()},
           {"lmstudio_load_model", {{"model", "m"}, {"contextLength", -1}}},
           {"lmstudio_unload_model", {{"model", "m"}, {"timeoutMs", "soon"}}},
           {"comfy_upload_image", {{"url", "http://127.0.0.1:1/upload/image"}, {"filename", "a"}, {"fileBytes", {1, 256}}}}}) {
    auto reply = page.call(command, args);
    ASSERT_TRUE(reply.contains("err")) << command << " " << reply.dump();
    EXPECT_TRUE(reply["err"].get<std::string>().starts_with("invalid args")) << reply["err"];
  }
  size_t reached = 0;
  for (const auto& entry : ollama.log()) reached += entry["path"] == "/api/pull" || entry["path"] == "/search";
  EXPECT_EQ(reached, 2u) << "only the pull and the search reached the stand-in";

  velto.signal(SIGTERM);
  EXPECT_EQ(velto.wait_exit(10s), 0) << velto.output();
}

}  // namespace
}  // namespace velto
