// Releasing local backends: Ollama unloads through the stand-in, ComfyUI
// frees through the ComfyUI stand-in, remote hosts get no request.
#include <gtest/gtest.h>

#include "comfy/release_backends.h"
#include "comfy_test_fixture.h"
#include "support/loopback_port.h"
#include "app/app_state.h"
#include "core/logging.h"

namespace velto::comfy {
using namespace velto::app;
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::comfy::Env;

class Release : public ::testing::Test {
 protected:
  json ollama_log(const test::comfy::OllamaStandin& server) {
    auto reply = test::http_request(server.port(), "GET", "/__log");
    return json::parse(reply.body);
  }
  // Keeps the order of the log, so callers can compare by index. A logged body is a string holding
  // JSON, hence the second parse.
  std::vector<json> generate_bodies(const test::comfy::OllamaStandin& server) {
    std::vector<json> bodies;
    for (const auto& entry : ollama_log(server)) {
      if (entry["path"] == "/api/generate") bodies.push_back(json::parse(entry["body"].get<std::string>()));
    }
    return bodies;
  }

  // Members are built in declaration order and destroyed in reverse, so env exists before AppState
  // is constructed and outlives it.
  Env env;
  app::AppState state{app::AppStateInit{}};
};

TEST_F(Release, TwoLoadedModelsGiveTwoUnloadsEvenWhenTheyFail) {
  auto script = env.root() / "ollama.json";
  // The first two entries give their model under different keys and both count; the third has a
  // number as its name and gets no unload. Both unload calls are answered with 500.
  test::comfy::write_file(script, json({{"ps", {{"models", {{{"name", "a:1b"}}, {{"model", "b:2b"}}, {{"name", 7}}}}}},
                                        {"generate", {{"status", 500}}}})
                                      .dump());
  test::comfy::OllamaStandin ollama(script);
  // The trailing slash must not reach the request path, since generate_bodies matches
  // "/api/generate" exactly.
  state.ollama_base.set(ollama.base() + "/");
  auto reply = release_local_backends(state, false);
  // Ollama counts as offloaded although both unload calls failed.
  EXPECT_EQ(reply["offloaded"], json({"ollama"}));
  EXPECT_EQ(reply["notOurs"], json::array());
  auto bodies = generate_bodies(ollama);
  ASSERT_EQ(bodies.size(), 2u);
  // A keep_alive of 0 makes Ollama drop the model at once.
  EXPECT_EQ(bodies[0], json({{"model", "a:1b"}, {"keep_alive", 0}}));
  EXPECT_EQ(bodies[1], json({{"model", "b:2b"}, {"keep_alive", 0}}));
  EXPECT_TRUE(state.engine_stop_requested.load());
}

TEST_F(Release, NothingLoadedAndComfyLeftAlone) {
  auto script = env.root() / "ollama.json";
  test::comfy::write_file(script, "{}");
  test::comfy::OllamaStandin ollama(script);
  state.ollama_base.set(ollama.base());
  auto reply = release_local_backends(state, false);
  // Both lists are present even when empty, and ComfyUI appears in neither because the flag is
  // false.
  EXPECT_EQ(reply.dump(), R"({"notOurs":[],"offloaded":[]})");
}

TEST_F(Release, RemoteHostsAreNeverAsked) {
  state.ollama_base.set("http://192.0.2.7:11434");
  state.comfyui_host.set("192.0.2.8");
  state.comfyui_port.set(8189);
  std::vector<std::string> events;
  core::testing::set_log_observer([&](core::LogLevel, std::string_view target, std::string_view message, const auto&) {
    if (target == "engine") events.emplace_back(message);
  });
  auto began = std::chrono::steady_clock::now();
  auto reply = release_local_backends(state, true);
  // The observer writes to the local events vector, so it is removed before that goes out of
  // scope.
  core::testing::set_log_observer({});
  // These hosts lie in an address block reserved for documentation, so an attempted connection
  // would probably show up as a delay.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
  EXPECT_EQ(reply["offloaded"], json::array());
  EXPECT_EQ(reply["notOurs"],
            json({{{"backend", "ollama"},
                   {"target", "http://192.0.2.7:11434"},
                   {"why", "Ollama is configured on another host, so its RAM/VRAM is not this machine's to free"}},
                  {{"backend", "comfyui"},
                   {"target", "http://192.0.2.8:8189"},
                   {"why", "ComfyUI is configured on another host, so its VRAM is not this machine's to free"}}}));
  EXPECT_EQ(events, (std::vector<std::string>{"not this app's to free", "not this app's to free",
                                              "released local model backends"}));
}

TEST_F(Release, ComfyFreeStatuses) {
  auto script = env.root() / "ollama.json";
  test::comfy::write_file(script, "{}");
  test::comfy::OllamaStandin ollama(script);
  state.ollama_base.set(ollama.base());
  uint16_t port = test::unused_loopback_port();
  state.comfyui_port.set(port);
  auto folder = test::comfy::make_comfy_folder(env.root() / "comfy", {{"free_status", 500}});
  test::ChildProcess comfy({"/usr/bin/python3", (folder / "main.py").string(), "--port", std::to_string(port)});
  // Without this wait the free request could arrive before the port listens and fail for another
  // reason than the scripted 500.
  ASSERT_TRUE(comfy.wait_for_line("To see the GUI", std::chrono::seconds(10)));
  auto reply = release_local_backends(state, true);
  ASSERT_EQ(reply["notOurs"].size(), 1u);
  EXPECT_EQ(reply["notOurs"][0]["backend"], "comfyui");
  EXPECT_EQ(reply["notOurs"][0]["why"], "/free answered HTTP 500");
  // The request was sent in full; only its answer turned ComfyUI into a "notOurs" entry.
  auto freed = test::comfy::read_json(folder / "standin-free.json");
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(json::parse(freed[0].get<std::string>()), json({{"unload_models", true}, {"free_memory", true}}));
}

}  // namespace
}  // namespace velto::comfy
