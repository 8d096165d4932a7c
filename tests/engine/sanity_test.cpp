// The sanity ladder against stand-ins whose answers depend on their own
// "-ngl" and "-fa" arguments.
#include <algorithm>

#include "engine/engine_start.h"
#include "engine/server_stop.h"
#include "engine_fixture.h"

namespace velto::test {
namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

// Runs real engine starts against scripted engines and checks which restart, if any, follows an
// unreadable chat answer. The script given to make_model fixes what a launch prints and how it
// answers chat; start_engine_with_model or swap_bundled_model then acts on the fixture's shared
// state. The outcome is checked from several sides: the returned JSON or error, the argument list
// recorded for each launch, the later status call and the log. Arguments are looked up by option
// name here, so these checks don't depend on positions in the list.
std::string after(const Args& args, const std::string& option) {
  auto it = std::find(args.begin(), args.end(), option);
  return it == args.end() || it + 1 == args.end() ? std::string("<none>") : *(it + 1);
}

class Sanity : public EngineTest {
 protected:
  // Default tuning puts no "-fa" on the command line. Starting from "on" makes both outcomes
  // visible: a restart that changes it shows "off", one that leaves it alone still shows "on".
  engine::EngineTuning flash_on() {
    engine::EngineTuning tuning;
    tuning.flash_attn = "on";
    return tuning;
  }
};

TEST_F(Sanity, NoMatrixCoresTriesFlashAttentionOffFirst) {
  // The printed line reports no matrix cores, which selects the flash attention step. The chat
  // answer is garbled with "-ngl 999 -fa on" and readable with "-ngl 999 -fa off", so one restart
  // is enough.
  auto model = make_model("a.gguf", {{"default",
                                      {{"lines", {"ggml_vulkan: 0 = Card | matrix cores: none", "loaded"}},
                                       {"chat", "garbled_gpu_fa"}}}});
  auto result = engine::start_engine_with_model(*state, model.string(), flash_on(), std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  auto argv = launch_argv(model);
  // Entry 0 is the first launch and entry 1 the restart.
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(after(argv[1], "-fa"), "off");
  // The layers stay on the card, which is why cpuOnly is false below.
  EXPECT_EQ(after(argv[1], "-ngl"), "999");
  // This flag describes the first answer, not the engine now serving: it stays true although the
  // restart reads correctly.
  EXPECT_EQ((*result)["garbled"], true);
  EXPECT_EQ((*result)["retried"], true);
  EXPECT_EQ((*result)["cpuOnly"], false);
  EXPECT_EQ((*result)["note"],
            "The GPU produced unreadable output, the engine was restarted with Flash Attention switched off and "
            "reads correctly now. Please send the log file from Settings > Troubleshoot.");
  // The note outlives the start call: status repeats it under another key.
  EXPECT_EQ(engine::bundled_engine_status(*state)["sanityNote"], (*result)["note"]);
  auto probes = logged("sanity probe on the Velto Engine");
  // The restarted engine is probed as well, so a rung counts as a cure once its own answer has
  // been judged.
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0].fields["verdict"], "garbled: question marks");
  EXPECT_EQ(probes[0].fields["matrix_cores"], "none");
  EXPECT_EQ(probes[0].fields["flash_attention_rung"], true);
  EXPECT_EQ(probes[1].fields["verdict"], "readable");
}

TEST_F(Sanity, NamedMatrixCoresGoStraightToTheProcessor) {
  // A named core type skips the flash attention rung, and the first restart already drops to zero
  // layers.
  auto model = make_model("a.gguf", {{"default",
                                      {{"lines", {"ggml_vulkan: 0 = Card | matrix cores: KHR_coopmat"}},
                                       {"chat", "garbled_gpu"}}}});
  auto result = engine::start_engine_with_model(*state, model.string(), flash_on(), std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  auto argv = launch_argv(model);
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(after(argv[1], "-ngl"), "0");
  // The processor restart changes the layer count and keeps the rest of the user's tuning.
  EXPECT_EQ(after(argv[1], "-fa"), "on");
  EXPECT_EQ((*result)["cpuOnly"], true);
  EXPECT_EQ((*result)["note"],
            "The GPU produced unreadable output, the engine was restarted on the CPU. Please send the log file "
            "from Settings > Troubleshoot.");
  EXPECT_EQ(engine::bundled_engine_status(*state)["cpuOnly"], true);
}

TEST_F(Sanity, GarbledOnTheProcessorKeepsTheEngineWithANote) {
  auto model = make_model("a.gguf", {{"default", {{"chat", "garbled"}}}});
  engine::EngineTuning cpu;
  // With zero layers from the outset there is no lower rung, so one launch is expected.
  cpu.gpu_layers = 0;
  auto result = engine::start_engine_with_model(*state, model.string(), cpu, std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(launches(model).size(), 1u);
  EXPECT_EQ((*result)["garbled"], true);
  // The key is absent rather than false, so callers must test for its presence.
  EXPECT_FALSE(result->contains("retried"));
  EXPECT_EQ((*result)["note"],
            "The engine produced unreadable output on the CPU as well, so the graphics card is not the cause. "
            "Please send the log file from Settings > Troubleshoot.");
  // An unreadable answer is no reason to stop the engine; it stays up with the note attached.
  EXPECT_NE(engine_pid(), 0);
}

TEST_F(Sanity, NoUsableAnswerLeavesTheEngineAsItIs) {
  // Each mode gets its own file because launches are counted per model. The second round therefore
  // also replaces the engine left running by the first.
  for (const char* mode : {"status500", "not_json"}) {
    auto model = make_model(std::string(mode) + ".gguf", {{"default", {{"chat", mode}}}});
    auto result = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(result) << result.error().message;
    // Comparing the whole object also proves that no garbled, retried or note member was added.
    EXPECT_EQ(*result, (json{{"status", "started"}, {"port", 8127}, {"model_path", model.string()}, {"ctx", 8192}}));
    EXPECT_EQ(launches(model).size(), 1u);
  }
  EXPECT_EQ(logged("the sanity probe did not get an answer to judge within its budget, the Velto Engine is left as it is").size(), 2u);
}

TEST_F(Sanity, RestartAndBringBackBothFailingFailTheStartAndReturnThePreviousModel) {
  auto previous = make_model("previous.gguf");
  // Something must be serving before the swap, or there would be no previous model to return to.
  ASSERT_TRUE(engine::start_engine_with_model(*state, previous.string(), std::nullopt, std::nullopt));
  // First launch serves garbage on the GPU; the restart and the bring-back die.
  auto model = make_model("a.gguf", {{"launches", {{{"chat", "garbled_gpu"}}}},
                                     {"default", {{"lines", {"segfault in the driver"}}, {"exit", 1}}}});
  auto result = engine::swap_bundled_model(*state, model.string(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().message,
      "The Velto Engine started and exited again before it could serve on port 8127. It was tried twice. "
      "Reinstall Velto AI if this keeps happening, or pick a different backend in Settings, AI Backends."
      "\n\nThe model that was serving before is running again.\n\nsegfault in the driver");
  // Three launches of the new model: the garbled one, its failed restart, and the failed attempt
  // to bring the first one back. The previous model's relaunch is recorded under its own file.
  EXPECT_EQ(launches(model).size(), 3u);
  EXPECT_EQ(engine::bundled_engine_status(*state)["model_path"], previous.string());
  EXPECT_EQ(logged("the restart did not come up, bringing the first Velto Engine back").size(), 1u);
}

}  // namespace
}  // namespace velto::test
