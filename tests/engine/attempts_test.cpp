// Launches and retries against stand-in engines that fail on purpose: the
// recorded argument list of each launch and the start result.
#include <algorithm>
#include <fstream>
#include <future>

#include "engine/engine_args.h"
#include "engine/engine_key.h"
#include "engine/engine_start.h"
#include "engine/launch_program.h"
#include "engine/launch_wait.h"
#include "engine/server_stop.h"
#include "engine_fixture.h"
#include "models/gguf_bytes.h"
#include "support/child_process.h"

namespace velto::test {
namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

std::string after(const Args& args, const std::string& option) {
  auto it = std::find(args.begin(), args.end(), option);
  return it == args.end() || it + 1 == args.end() ? std::string("<none>") : *(it + 1);
}

bool holds(const Args& args, const std::string& item) {
  return std::find(args.begin(), args.end(), item) != args.end();
}

class Attempts : public EngineTest {};

TEST_F(Attempts, IllegalInstructionIsNotRetried) {
  auto model = make_model("a.gguf", {{"default", {{"lines", {"loading"}}, {"sigill", true}}}});
  auto result = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with(
      "The Velto Engine exited immediately with an illegal-instruction fault."))
      << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with("\n\nloading"));
  EXPECT_EQ(launches(model).size(), 1u);
  auto crash = logged("the Velto Engine crashed with an illegal-instruction fault, skipping the pointless second attempt");
  ASSERT_EQ(crash.size(), 1u);
  EXPECT_EQ(crash[0].fields["signal"], 4);
  EXPECT_EQ(crash[0].fields["exit_code"], 0);
  EXPECT_EQ(engine_pid(), 0);
}

TEST_F(Attempts, BindErrorMovesTheRetryToTheNextFreePortOnTheProcessor) {
  PortHolder taken(8129);
  auto model = make_model("a.gguf", {{"launches", {{{"bind_error", true}}}}});
  auto result = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  auto argv = launch_argv(model);
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(after(argv[0], "--port"), "8127");
  EXPECT_EQ(after(argv[1], "--port"), "8130");
  EXPECT_EQ(after(argv[1], "-ngl"), "0");
  EXPECT_EQ((*result)["port"], 8130);
  EXPECT_EQ((*result)["retried"], true);
  EXPECT_EQ((*result)["cpuOnly"], true);
  auto moved = logged("the first attempt could not open the port, the retry moves");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].fields["retry_port"], 8130);
  EXPECT_EQ(moved[0].fields["port"], 8127);
}

TEST_F(Attempts, GpuFailureRetriesOnceWithoutOffload) {
  auto model = make_model(
      "a.gguf", {{"launches", {{{"lines", {"ggml_cuda_init: CUDA error: out of memory"}}, {"exit", 1}}}}});
  auto result = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  auto argv = launch_argv(model);
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(after(argv[0], "-ngl"), "999");
  EXPECT_EQ(after(argv[1], "-ngl"), "0");
  EXPECT_EQ(after(argv[1], "--port"), "8127");
  EXPECT_EQ(*result, (json{{"status", "started"}, {"port", 8127}, {"model_path", model.string()},
                           {"ctx", 8192}, {"retried", true}, {"cpuOnly", true}}));
  EXPECT_EQ(logged("the retry drops GPU offload and runs the Velto Engine on the processor").size(), 1u);
  EXPECT_EQ(logged("the Velto Engine is serving on the processor only, the graphics card was taken out after the first attempt died").size(), 1u);
  auto status = engine::bundled_engine_status(*state);
  EXPECT_EQ(status["cpuOnly"], true);
  EXPECT_EQ(status["gpuLayers"], 0);
}

TEST_F(Attempts, ProcessorOnlyStartRetriesTheIdenticalList) {
  auto model = make_model("a.gguf", {{"launches", {{{"exit", 3}}}}});
  engine::EngineTuning tuning;
  tuning.gpu_layers = 0;
  auto result = engine::start_engine_with_model(*state, model.string(), tuning, std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  auto argv = launch_argv(model);
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0], argv[1]);
  EXPECT_EQ((*result)["retried"], true);
  EXPECT_EQ((*result)["cpuOnly"], false);
  auto serving = logged("the Velto Engine is serving");
  ASSERT_EQ(serving.size(), 1u);
  EXPECT_EQ(serving[0].fields["attempt"], 2);
}

TEST_F(Attempts, ImagePartFailureRetriesWithoutIt) {
  auto model = make_model("vision.gguf", {{"default", {{"mmproj_fail", true}}}});
  make_model("vision.mmproj.gguf");
  auto result = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  auto argv = launch_argv(model);
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_TRUE(holds(argv[0], "--mmproj"));
  EXPECT_FALSE(holds(argv[1], "--mmproj"));
  EXPECT_EQ((*result)["retried"], true);
  EXPECT_FALSE(result->contains("cpuOnly"));
  EXPECT_EQ((*result)["imageNote"], "Loaded without image input: the engine could not load this model's image part.");
  EXPECT_EQ(engine::bundled_engine_status(*state)["imageNote"], (*result)["imageNote"]);
  // The engine that left its image part out counts as the same engine.
  auto again = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["status"], "already_running");
  EXPECT_EQ(launches(model).size(), 2u);
}

TEST_F(Attempts, AnotherServerOnThePortIsReportedAndNothingOfOursRuns) {
  // The other server answers /health slowly, so our engine (a script that
  // exits at once) has ended by the time the first probe comes back.
  auto other_model = make_model("other.gguf", {{"default", {{"health_delay_ms", 300}}}});
  ChildProcess other({"/usr/bin/python3", ENGINE_STANDIN, "-m", other_model.string(), "--port", "8140"},
                     {{"LLAMA_API_KEY", engine::engine_api_key()}});
  ASSERT_TRUE(wait_until([] { return engine::engine_health_probe(8140); }));

  auto model = make_model("a.gguf");
  auto quitter = root / "quitter.sh";
  std::ofstream(quitter) << "#!/bin/sh\necho bye >&2\nexit 1\n";
  std::filesystem::permissions(quitter, std::filesystem::perms::owner_all);
  auto outcome = engine::spawn_engine_and_wait(*state, quitter,
                                               {"-m", model.string(), "--port", "8140"}, model.string(),
                                               8140, 8192, true, false, std::nullopt);
  EXPECT_FALSE(outcome.ready);
  EXPECT_TRUE(outcome.failure.other_server);
  EXPECT_TRUE(outcome.failure.exited);
  EXPECT_EQ(outcome.failure.detail, "bye");
  EXPECT_EQ(engine_pid(), 0);
}

TEST_F(Attempts, StopDuringASlowLoadAnswersStopped) {
  auto model = make_model("slow.gguf", {{"default", {{"healthy_after_ms", 60000}}}});
  auto start = std::async(std::launch::async, [&] {
    return engine::start_engine_with_model(*state, model.string(), std::nullopt, 8131);
  });
  ASSERT_TRUE(wait_until([&] { return engine_pid() != 0 && launches(model).size() == 1; }, std::chrono::seconds(90)));
  EXPECT_EQ(engine::stop_bundled_engine(*state), (json{{"status", "stopped"}}));
  auto result = start.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (json{{"status", "stopped"}, {"port", 8131}, {"model_path", model.string()}}));
  EXPECT_EQ(launches(model).size(), 1u);
}

TEST_F(Attempts, SpentBudgetIsNotRetriedAndLeavesNothingRunning) {
  engine::set_health_budget_override(3);
  use_program(write_script("loader.sh", "echo 'still loading tensors' >&2\nexec sleep 60"));
  auto model = make_model("slow.gguf");
  auto result = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "The Velto Engine did not become healthy on port 8127 within 3s (the budget scales with model "
            "size, and huge GGUFs can take minutes on a cold first load).\n\nstill loading tensors");
  EXPECT_EQ(logged("starting the Velto Engine llama-server").size(), 1u);
  EXPECT_EQ(engine_pid(), 0);
  EXPECT_EQ(logged("the health budget ran out with the Velto Engine still alive").size(), 1u);
}

TEST_F(Attempts, MissingProgramAndNoFreePort) {
  auto model = make_model("a.gguf");
  std::vector<std::unique_ptr<PortHolder>> held;
  for (uint16_t port : engine::engine_port_candidates(8127)) held.push_back(std::make_unique<PortHolder>(port));
  auto no_port = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
  ASSERT_FALSE(no_port);
  EXPECT_NE(no_port.error().message.find("Every port it may use between 8127 and 8148 is taken"),
            std::string::npos);
  held.clear();

  std::filesystem::remove(resources / "kh-llama-server");
  auto missing = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().message,
      "The Velto Engine program (kh-llama-server) is missing from this installation. Reinstall Velto AI, "
      "or pick a different backend in Settings, AI Backends.");
  EXPECT_EQ(logged("did not free ComfyUI VRAM").size(), 2u);
  EXPECT_TRUE(launches(model).empty());
}

TEST_F(Attempts, PlannedLayersFromMeasuredMemoryAndTheDetectedTotal) {
  auto model = make_model("a.gguf");
  set_nvidia_smi("100, 8000\n600, 24000\n");
  auto planned = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(planned) << planned.error().message;
  // 600 MiB free: 88 MiB above the reserve hold two layers of the assumed 16.
  EXPECT_EQ(after(launch_argv(model).back(), "-ngl"), "2");
  auto plan = logged("the model and its cache need about 1024 MiB but 600 MiB are free, so 2 of 16 layers "
                     "assumed, because the GGUF header carries no block count go on the card, at about 32 MiB "
                     "per layer and 512 MiB held back for the driver and the compute buffers");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].fields["vram_source"], "nvidia-smi");
  EXPECT_EQ(plan[0].fields["block_count"], "unknown");
  EXPECT_EQ(plan[0].fields["ngl"], "2");
  engine::stop_bundled_engine(*state);

  // No usable free-memory line (the tool failing, a total of 0, free above
  // total): the detected card's total only, so the engine picks the layers.
  set_detected_total_mib(8192);
  for (std::optional<std::string> unusable : {std::optional<std::string>(), std::optional<std::string>("0, 0\n9000, 8000\n")}) {
    SCOPED_TRACE(unusable.value_or("tool failing"));
    set_nvidia_smi(unusable);
    size_t before = logged("the card's free graphics memory was not measured, only its total, so the engine "
                           "measures it and picks the layer count itself").size();
    ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
    EXPECT_EQ(after(launch_argv(model).back(), "-ngl"), "auto");
    auto total = logged("the card's free graphics memory was not measured, only its total, so the engine "
                        "measures it and picks the layer count itself");
    ASSERT_EQ(total.size(), before + 1);
    EXPECT_EQ(total.back().fields["vram_mib"], 8192);
    EXPECT_EQ(total.back().fields["vram_source"], "detect_gpus");
    EXPECT_EQ(total.back().fields["ngl"], "auto");
    engine::stop_bundled_engine(*state);
  }

  // Nothing measured at all: every layer.
  set_detected_total_mib(std::nullopt);
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
  EXPECT_EQ(after(launch_argv(model).back(), "-ngl"), "999");
  auto none = logged("no probe measured graphics memory on this machine, so every layer is requested exactly as before");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].fields["vram_mib"], "unknown");
  EXPECT_EQ(none[0].fields["vram_source"], "none");
  engine::stop_bundled_engine(*state);

  engine::EngineTuning twenty;
  twenty.gpu_layers = 20;
  size_t plan_lines = all_logged().size();
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), twenty, std::nullopt));
  EXPECT_EQ(after(launch_argv(model).back(), "-ngl"), "20");
  for (size_t i = plan_lines; i < all_logged().size(); ++i) {
    EXPECT_EQ(all_logged()[i].fields.count("vram_source"), 0u) << all_logged()[i].message;
  }
}

TEST_F(Attempts, LayerPlanCountsTheBlocksTheModelHeaderNames) {
  auto model = make_model("blocks.gguf");
  GgufBytes(2).kv_str("general.architecture", "llama").kv_u32("llama.block_count", 32).write(model);
  set_nvidia_smi("600, 8000");
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
  EXPECT_EQ(after(launch_argv(model).back(), "-ngl"), "2");
  auto plan = logged("the model and its cache need about 1536 MiB but 600 MiB are free, so 2 of 32 layers the "
                     "GGUF header names go on the card, at about 32 MiB per layer and 512 MiB held back for the "
                     "driver and the compute buffers");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].fields["block_count"], "32");
}

}  // namespace
}  // namespace velto::test
