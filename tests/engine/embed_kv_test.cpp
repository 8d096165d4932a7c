// The embeddings server and the KV slot hand-off against the stand-in engine.
#include "engine/embed_server.h"
#include "engine/engine_args.h"
#include "engine/engine_key.h"
#include "engine/engine_start.h"
#include "engine/kv_slots.h"
#include "engine/launch_wait.h"
#include "engine/server_stop.h"
#include "engine_fixture.h"
#include "support/child_process.h"

namespace velto::test {
namespace {

using nlohmann::json;

class EmbedKv : public EngineTest {};

TEST_F(EmbedKv, StartsWithItsFixedArgumentsAndReusesTheSameModel) {
  auto model = make_model("e.gguf");
  auto first = engine::start_embed_server(*state, model.string(), std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, (json{{"status", "started"}, {"port", 8128}, {"model_path", model.string()}}));
  ASSERT_EQ(launch_argv(model).size(), 1u);
  EXPECT_EQ(launch_argv(model)[0],
            (std::vector<std::string>{"-m", model.string(), "--host", "127.0.0.1", "--port", "8128", "--embeddings",
                                      "--pooling", "mean", "-ngl", "999", "-b", "2048", "-ub", "2048"}));
  auto second = engine::start_embed_server(*state, model.string(), 8150);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (json{{"status", "already_running"}, {"port", 8128}, {"model_path", model.string()}}));
  EXPECT_EQ(engine::bundled_embed_status(*state),
            (json{{"running", true}, {"healthy", true}, {"port", 8128}, {"model_path", model.string()}}));

  auto other = make_model("other.gguf");
  ASSERT_TRUE(engine::start_embed_server(*state, other.string(), 8150));
  EXPECT_EQ(logged("the Velto Engine embeddings server was stopped").size(), 1u);
  EXPECT_EQ(engine::bundled_embed_status(*state)["port"], 8150);
}

TEST_F(EmbedKv, RefusalsOfTheEmbeddingsStart) {
  auto foreign_model = make_model("foreign.gguf");
  ChildProcess foreign({"/usr/bin/python3", ENGINE_STANDIN, "-m", foreign_model.string(), "--port", "8128"},
                       {{"LLAMA_API_KEY", engine::engine_api_key()}});
  ASSERT_TRUE(wait_until([] { return engine::engine_health_probe(8128); }));
  auto model = make_model("e.gguf");
  auto taken = engine::start_embed_server(*state, model.string(), std::nullopt);
  ASSERT_FALSE(taken);
  EXPECT_EQ(
      taken.error().message,
      "Port 8128 is already serving another llama-server that this app does not manage (likely left over "
      "from a previous session or crash). Quit that process or reboot, then try again.");
  EXPECT_TRUE(launches(model).empty());

  auto missing = (root / "none.gguf").string();
  EXPECT_EQ(engine::start_embed_server(*state, missing, 8151).error().message,
            "Embedding model file not found: " + missing);

  std::filesystem::remove(resources / "kh-llama-server");
  EXPECT_EQ(engine::start_embed_server(*state, model.string(), 8151).error().message,
            "Bundled engine binary not found (kh-llama-server). Run scripts/build-llama.sh to produce the "
            "sidecar.");
}

TEST_F(EmbedKv, MissingLibraryIsNamedAfterTheBudget) {
  engine::set_health_budget_override(3);
  use_program(write_script("broken.sh",
                           "echo 'kh-llama-server: error while loading shared libraries: libfoo.so.1: cannot "
                           "open shared object file' >&2\nexit 127"));
  auto model = make_model("e.gguf");
  auto result = engine::start_embed_server(*state, model.string(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().message,
      "Velto Engine did not become healthy on port 8128 within 3s (the budget scales with model size, huge "
      "GGUFs can take minutes on a cold first load) A system library the Velto Engine needs is missing on "
      "this machine: libfoo.so.1. Install the package that provides it, then try again.\n\n"
      "kh-llama-server: error while loading shared libraries: libfoo.so.1: cannot open shared object file");
  EXPECT_EQ(embed_pid(), 0);
}

TEST_F(EmbedKv, SlotHandOffPicksTheBusiestSlotAndPassesTheAnswerThrough) {
  auto model = make_model("a.gguf", {{"default",
                                      {{"slots", json::parse(R"([{"id":0,"n_prompt_tokens":10},{"id":1,"n_prompt_tokens":250}])")},
                                       {"slot_status", 400},
                                       {"slot_body", {{"error", {{"code", 400}, {"message", "no such slot"}}}}}}}});
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
  auto saved = engine::kv_slot_action(*state, 8127, "save");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, (json{{"ok", false}, {"body", {{"error", {{"code", 400}, {"message", "no such slot"}}}}}}));
  auto restored = engine::kv_slot_action(*state, 8127, "restore");
  ASSERT_TRUE(restored);

  std::vector<std::string> slot_calls;
  for (const auto& request : requests(model)) {
    std::string path = request["path"];
    if (path.starts_with("/slots")) {
      slot_calls.push_back(request["method"].get<std::string>() + " " + path);
      EXPECT_TRUE(request["auth_ok"]);
    }
    if (path.starts_with("/slots/")) {
      EXPECT_EQ(request["body"], R"({"filename":"kh-handoff.bin"})");
    }
  }
  EXPECT_EQ(slot_calls, (std::vector<std::string>{"GET /slots", "POST /slots/1?action=save",
                                                  "POST /slots/0?action=restore"}));

  EXPECT_EQ(engine::kv_slot_action(*state, 8127, "Save").error().message,
            "action must be 'save' or 'restore'");
  auto nothing = engine::kv_slot_action(*state, 8146, "save");
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().message.starts_with("slot save failed: ")) << nothing.error().message;
}

TEST_F(EmbedKv, SlotHandOffIsSkippedWhileTheEngineRunsWithAnImagePart) {
  auto set_engine = [&](const std::string& model, std::vector<std::string> args) {
    engine::EngineChild record;
    record.model_path = model;
    record.args = std::move(args);
    record.port = 8127;
    state->engine_server.set(std::move(record));
  };
  const std::string note =
      "KV hand-off skipped: llama-server cannot save a slot while the model runs with its image part; the next "
      "turn after a render re-reads the history";
  const json skipped = {{"ok", false}, {"skipped", "multimodal"}, {"body", json::object()}};
  set_engine("/m/a.gguf", {"-m", "/m/a.gguf", "--mmproj=/m/p.gguf"});
  EXPECT_EQ(*engine::kv_slot_action(*state, 8127, "save"), skipped);
  EXPECT_EQ(*engine::kv_slot_action(*state, 8127, "restore"), skipped);
  EXPECT_EQ(logged(note).size(), 1u);
  set_engine("/m/b.gguf", {"-m", "/m/b.gguf", "-mm", "/m/p.gguf"});
  EXPECT_EQ(*engine::kv_slot_action(*state, 8127, "save"), skipped);
  EXPECT_EQ(logged(note).size(), 2u);
  // Another port: the calls go out without the test (and find nothing there).
  EXPECT_EQ(engine::kv_slot_action(*state, 8147, "restore").error().message.rfind("slot restore failed: ", 0),
            0u);
}

}  // namespace
}  // namespace velto::test
