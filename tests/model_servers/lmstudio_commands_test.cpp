// The LM Studio commands against the `lms` stand-in and the stand-in LM
// Studio server and service on their fixed ports (private network).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "backends/lmstudio_commands.h"
#include "backends/lmstudio_discovery.h"
#include "model_servers/lms_world.h"

namespace velto::backends {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Runs = std::vector<std::vector<std::string>>;

TEST(LmsTimeLimit, ZeroCountsAsAbsentAndTheCapHolds) {
  struct Case {
    std::optional<uint64_t> given;
    std::chrono::milliseconds expected;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, 305s}, {0, 305s}, {1500, 1500ms}, {3'600'000, 900s}}) {
    EXPECT_EQ(lms_time_limit(c.given, kLoadDefault, kLmsCap), c.expected) << c.given.value_or(999);
  }
  EXPECT_EQ(lms_time_limit(3'600'000, kUnloadDefault, kLmsCap), 900s);
  EXPECT_EQ(lms_time_limit(std::nullopt, kUnloadDefault, kLmsCap), 20s);
}

class LmsCommands : public test::LmsWorld {
 protected:
  void SetUp() override {
    test::LmsWorld::SetUp();
    if (IsSkipped()) return;
    install_home_lms();
  }
};

TEST_F(LmsCommands, LoadRunsUnloadFirstOnlyWithAContextLength) {
  const json listing = json::array({{{"id", "qwen"}, {"state", "not-loaded"}, {"max_context_length", 32768}}});
  auto server = start_server({{"LMS_SERVER_LISTING", listing.dump()}});
  struct Case {
    std::optional<uint32_t> context;
    Runs runs;
    json answer_context;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {{"load", "qwen", "-y"}}, nullptr},
      {0, {{"unload", "qwen"}, {"load", "qwen", "-y"}}, 0},
      {4096, {{"unload", "qwen"}, {"load", "qwen", "-y", "-c", "4096"}}, 4096},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(record_path());
    auto answer = lmstudio_load_model({"qwen", c.context, std::nullopt, std::nullopt});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(json(*answer), (json{{"ok", true}, {"model", "qwen"}, {"contextLength", c.answer_context}}));
    EXPECT_EQ(runs(), c.runs);
  }
  // The stand-in server saw the last load.
  EXPECT_EQ(json(lmstudio_model_context("qwen")), (json{{"loaded", 4096}, {"max", 32768}, {"state", "loaded"}}));
  EXPECT_EQ(json(*lmstudio_list_loaded()), (json{{"loaded", {"qwen"}}, {"readable", true}}));
}

TEST_F(LmsCommands, LoadFailuresAnswerThePartsTexts) {
  {
    test::TempEnv inner;  // a fresh HOME without lms
    inner.set("PATH", "/usr/bin:/bin");
    EXPECT_EQ(lmstudio_load_model({"m", std::nullopt, std::nullopt, std::nullopt}).error().message,
              "lms CLI not found. Install LM Studio first.");
    EXPECT_EQ(start_lmstudio_server().error().message,
              "LM Studio is not installed (no lms command found). Use Settings → Install LM Studio first.");
  }
  env.set("LMS_STANDIN_LOAD_EXIT", "1");
  env.set("LMS_STANDIN_LOAD_STDERR", "  Error: model not found\n");
  EXPECT_EQ(lmstudio_load_model({"nope", std::nullopt, std::nullopt, std::nullopt}).error().message,
            "lms load failed: Error: model not found");

  env.set("LMS_STANDIN_LOAD_DELAY_MS", "20000");
  EXPECT_EQ(lmstudio_load_model({"slow", std::nullopt, 200, std::nullopt}).error().message, "lms load timed out");
  env.set("LMS_STANDIN_UNLOAD_DELAY_MS", "20000");
  EXPECT_EQ(lmstudio_load_model({"slow", 8192, 200, std::nullopt}).error().message, "lms load timed out")
      << "the unload step shares the deadline";
}

TEST_F(LmsCommands, CancelBeforeAndDuringTheLoad) {
  env.set("LMS_STANDIN_LOAD_DELAY_MS", "20000");
  lmstudio_cancel_load("early");  // before the load registered
  EXPECT_EQ(lmstudio_load_model({"m", std::nullopt, std::nullopt, "early"}).error().message, "lms load cancelled");

  auto started = env.root() / "late-pid";
  env.set("LMS_STANDIN_PID_FILE", started.string());
  auto load = std::async(std::launch::async,
                         [] { return lmstudio_load_model({"m", std::nullopt, std::nullopt, "late"}); });
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  lmstudio_cancel_load("late");
  ASSERT_EQ(load.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(load.get().error().message, "lms load cancelled");
  EXPECT_EQ(lmstudio_load_registry().live_count(), 0u);
}

TEST_F(LmsCommands, UnloadSkipsWhenNotRunningAndPassesAllThrough) {
  auto skipped = lmstudio_unload_model("--all", std::nullopt);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(json(*skipped), (json{{"ok", true}, {"model", "--all"}, {"skipped", "not_running"}}));
  EXPECT_TRUE(runs().empty()) << "nothing may start while LM Studio is not running";

  auto service = start_service(kLmStudioDaemonPorts[0], R"({"package": "lms", "version": "1"})");
  auto unloaded = lmstudio_unload_model("--all", 3'600'000);
  ASSERT_TRUE(unloaded) << unloaded.error().message;
  EXPECT_EQ(json(*unloaded), (json{{"ok", true}, {"model", "--all"}}));
  EXPECT_EQ(runs(), (Runs{{"unload", "--all"}}));

  env.set("LMS_STANDIN_UNLOAD_EXIT", "2");
  env.set("LMS_STANDIN_UNLOAD_STDERR", "no model\n");
  EXPECT_EQ(lmstudio_unload_model("x", std::nullopt).error().message, "lms unload failed: no model");
}

TEST_F(LmsCommands, StartServerThenStatus) {
  auto started = start_lmstudio_server();
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(json(*started), (json{{"status", "starting"}}));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!lmstudio_server_up() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(json(*start_lmstudio_server()), (json{{"status", "already_running"}}));
  EXPECT_EQ(runs(), (Runs{{"server", "start", "--port", "1234"}}));

  auto status = lmstudio_server_status();
  EXPECT_EQ(json(status), (json{{"running", true}, {"port", 1234}, {"lms_present", true},
                                {"models_detected", false}, {"model_count", 0}}));
}

TEST_F(LmsCommands, ListingsFallBackWhenUnreadable) {
  EXPECT_EQ(json(*lmstudio_list_loaded()), (json{{"loaded", json::array()}, {"readable", false}}));
  EXPECT_EQ(json(lmstudio_model_context("m")), (json{{"loaded", nullptr}, {"max", nullptr}, {"state", nullptr}}));
  auto server = start_server({{"LMS_SERVER_LISTING_RAW", "<html>oops</html>"}});
  EXPECT_FALSE(lmstudio_list_loaded());
  EXPECT_EQ(json(lmstudio_model_context("m")), (json{{"loaded", nullptr}, {"max", nullptr}, {"state", nullptr}}));
}

TEST(LmsListing, ContextAndLoadedFromAListing) {
  const json listing = json::parse(R"({"data": [
      "not an object",
      {"id": "a", "state": "loaded", "loaded_context_length": 4096, "max_context_length": -1, "context_length": 8192},
      {"id": "b", "state": "not-loaded", "max_context_length": 131072},
      {"id": 7, "state": "loaded"},
      {"id": "c", "state": "loaded", "loaded_context_length": -5}]})");
  EXPECT_EQ(json(context_from_listing(listing, "a")), (json{{"loaded", 4096}, {"max", 8192}, {"state", "loaded"}}));
  EXPECT_EQ(json(context_from_listing(listing, "b")), (json{{"loaded", nullptr}, {"max", 131072}, {"state", "not-loaded"}}));
  EXPECT_EQ(json(context_from_listing(listing, "c")), (json{{"loaded", nullptr}, {"max", nullptr}, {"state", "loaded"}}));
  EXPECT_EQ(json(context_from_listing(listing, "A")), (json{{"loaded", nullptr}, {"max", nullptr}, {"state", nullptr}}));
  EXPECT_EQ(json(*loaded_from_listing(listing.dump())), (json{{"loaded", {"a", "c"}}, {"readable", true}}));
  EXPECT_EQ(json(*loaded_from_listing("[1,2]")), (json{{"loaded", json::array()}, {"readable", true}}));
}

class GgufScan : public ::testing::Test {
 protected:
  void touch(const std::filesystem::path& relative) {
    std::filesystem::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << "GGUF";
  }
  GgufTally scan() {
    GgufTally tally;
    scan_gguf_models(root, root, 0, tally);
    return tally;
  }
  test::TempEnv env;
  std::filesystem::path root = env.root() / "models";
};

TEST_F(GgufScan, CountsLoadableModelsOnly) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    uint64_t count;
    bool found;
  };
  const std::vector<Case> cases = {
      {"split parts count once, projectors never",
       {"pub/m/model-00001-of-00003.gguf", "pub/m/model-00002-of-00003.gguf", "pub/m/mmproj-model-f16.gguf"}, 1, true},
      {"embedding models are found but not counted", {"nomic-embed-text.gguf", "pub/bge-small/x.GGUF"}, 0, true},
      {"files five levels down are not seen", {"a/b/c/d/e/deep.gguf", "a/b/c/d/shallow.gguf"}, 1, true},
      {"other files are nothing", {"readme.md", "m.safetensors"}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (const auto& file : c.files) touch(file);
    auto tally = scan();
    EXPECT_EQ(tally.count, c.count);
    EXPECT_EQ(tally.found, c.found);
  }
}

TEST_F(GgufScan, StopsAtAThousand) {
  for (int i = 0; i < 1005; ++i) touch("many/m" + std::to_string(i) + ".gguf");
  EXPECT_EQ(scan().count, 1000u);
}

}  // namespace
}  // namespace velto::backends
