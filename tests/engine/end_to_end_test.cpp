// End to end with the real engine program on tiny GGUF models written by
// tests/tools/make_gguf.py. Random weights may well answer garbled text, so
// the sanity members are checked against the lists the engine really ran with.
#include <algorithm>

#include "engine/embed_server.h"
#include "engine/engine_args.h"
#include "engine/engine_key.h"
#include "engine/engine_start.h"
#include "engine/kv_slots.h"
#include "engine/launch_wait.h"
#include "engine/server_stop.h"
#include "engine_fixture.h"
#include "support/child_process.h"
#include "support/http_get.h"

namespace velto::test {
namespace {

using nlohmann::json;

class EndToEnd : public EngineTest {
 protected:
  std::filesystem::path write_model(const std::string& name, std::vector<std::string> extra) {
    auto path = root / "models-src" / name;
    std::filesystem::create_directories(path.parent_path());
    std::vector<std::string> argv = {"/usr/bin/python3", MAKE_GGUF, path.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess maker(argv);
    EXPECT_EQ(maker.wait_exit(std::chrono::seconds(60)), 0) << maker.output();
    return path;
  }

  std::vector<std::string> running_args() {
    auto held = state->engine_server.lock();
    return held->has_value() ? (*held)->args : std::vector<std::string>{};
  }

  // The sanity members agree with the list the engine runs with now.
  void expect_consistent(const json& result) {
    auto args = running_args();
    auto ngl = std::find(args.begin(), args.end(), "-ngl");
    ASSERT_NE(ngl, args.end());
    bool on_cpu = *(ngl + 1) == "0";
    if (!result.contains("garbled")) {
      EXPECT_FALSE(result.contains("note"));
      EXPECT_FALSE(on_cpu);
      return;
    }
    EXPECT_TRUE(result.contains("note"));
    if (result.contains("cpuOnly")) {
      EXPECT_EQ(result["cpuOnly"], on_cpu);
    }
    EXPECT_EQ(engine::bundled_engine_status(*state)["sanityNote"], result["note"]);
  }
};

TEST_F(EndToEnd, StartSwitchBringBackSlotsEmbeddingsAndStop) {
  use_program(KH_LLAMA_SERVER);
  engine::set_health_budget_override(60);
  auto first = write_model("first.gguf", {"--seed", "1"});
  auto second = write_model("second.gguf", {"--seed", "2"});
  auto broken = write_model("broken.gguf", {"--corrupt", "truncate"});

  auto started = engine::start_engine_with_model(*state, first.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ((*started)["status"], "started");
  expect_consistent(*started);
  auto status = engine::bundled_engine_status(*state);
  EXPECT_EQ(status["healthy"], true);
  EXPECT_EQ(status["model_path"], first.string());

  auto switched = engine::swap_bundled_model(*state, second.string(), std::nullopt);
  ASSERT_TRUE(switched) << switched.error().message;
  expect_consistent(*switched);
  uint16_t port = (*switched)["port"];

  auto refused = engine::swap_bundled_model(*state, broken.string(), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("\n\nThe model that was serving before is running again."),
            std::string::npos)
      << refused.error().message;
  EXPECT_EQ(engine::bundled_engine_status(*state)["model_path"], second.string());
  EXPECT_EQ(engine::bundled_engine_status(*state)["healthy"], true);

  auto saved = engine::kv_slot_action(*state, port, "save");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ((*saved)["ok"], true) << saved->dump();
  EXPECT_TRUE(std::filesystem::is_regular_file(models.parent_path() / "kv-slots" / "kh-handoff.bin"));
  auto restored = engine::kv_slot_action(*state, port, "restore");
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ((*restored)["ok"], true) << restored->dump();

  auto embed = engine::start_embed_server(*state, first.string(), std::nullopt);
  ASSERT_TRUE(embed) << embed.error().message;
  auto key = engine::engine_key_for(*state, "http://127.0.0.1:8128/v1/embeddings");
  ASSERT_TRUE(key.is_string());
  auto vectors = http_request(8128, "POST", "/v1/embeddings",
                              {{"Authorization", "Bearer " + key.get<std::string>()},
                               {"Content-Type", "application/json"}},
                              R"({"input":"the sea was calm"})");
  EXPECT_EQ(vectors.status, 200) << vectors.body;
  EXPECT_EQ(http_request(8128, "POST", "/v1/embeddings", {{"Content-Type", "application/json"}},
                         R"({"input":"no key"})")
                .status,
            401);

  EXPECT_EQ(engine::stop_bundled_engine(*state), (json{{"status", "stopped"}}));
  EXPECT_EQ(engine::stop_bundled_embed(*state), (json{{"status", "stopped"}}));
  EXPECT_FALSE(engine::engine_health_probe(port));
}

}  // namespace
}  // namespace velto::test
