// Starting and switching the engine: reuse of a running engine, switches that
// are refused before anything stops, and the bring-back of the previous model.
#include <algorithm>
#include <fstream>
#include <future>

#include "engine/engine_start.h"
#include "engine/server_stop.h"
#include "engine_fixture.h"

namespace velto::test {
namespace {

using nlohmann::json;

// Checks what happens to a serving engine when another start or switch arrives. Process id and
// launch records together tell reuse from restart: an unchanged pid means the same child still
// serves, and the count per model shows how often one was spawned. The failing switches go through
// swap_bundled_model, which either refuses the file while the old engine keeps running, or stops
// it, fails, and relaunches it from its recorded arguments. The remaining cases cover two
// simultaneous starts and the slot folder argument.
class StartSwitch : public EngineTest {};

// "default" applies to launches without an entry of their own, so this model dies the same way on
// the GPU attempt and on the CPU attempt.
const json kRefusedModel = {{"default",
                             {{"lines", {"llama_model_load: error loading model: failed to load model"}},
                              {"exit", 1}}}};

TEST_F(StartSwitch, SameModelIsReusedAndAnotherFreePortRestarts) {
  auto model = make_model("a.gguf");
  auto first = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["status"], "started");
  pid_t pid = engine_pid();

  // Same model, tuning and port: the call answers from the running engine without a new launch.
  auto again = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (json{{"status", "already_running"}, {"port", 8127}, {"model_path", model.string()},
                          {"ctx", 8192}}));
  EXPECT_EQ(engine_pid(), pid);

  // An explicit port that differs from the serving one can't be met by reuse, so the child is
  // replaced.
  auto moved = engine::start_engine_with_model(*state, model.string(), std::nullopt, 8135);
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["status"], "started");
  EXPECT_EQ((*moved)["port"], 8135);
  EXPECT_NE(engine_pid(), pid);
  // Three calls, two launches: the middle one spawned nothing.
  EXPECT_EQ(launches(model).size(), 2u);
}

TEST_F(StartSwitch, AutomaticLayersIgnorePlannedCountWhenComparing) {
  auto model = make_model("a.gguf");
  // 600 MiB free of 8000 is too little for the whole model, so the start has to plan a partial
  // layer count.
  set_nvidia_smi("600, 8000");
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
  // Position 9 is the value of "-ngl": four option pairs (-m, --host, --port, --ctx-size) fill 0
  // to 7 and "-ngl" itself is 8.
  ASSERT_EQ(launch_argv(model).back()[9], "2");
  pid_t pid = engine_pid();
  // The recorded list holds the planned 2 while the tuning leaves the layers automatic. Counting
  // that as a difference would restart the engine on a repeated identical request.
  auto again = engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["status"], "already_running");
  EXPECT_EQ(engine_pid(), pid);

  engine::EngineTuning other;
  // A setting chosen by the caller does count, even with model and port unchanged.
  other.flash_attn = "off";
  auto changed = engine::start_engine_with_model(*state, model.string(), other, std::nullopt);
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["status"], "started");
}

TEST_F(StartSwitch, RefusedFilesLeaveTheEngineServing) {
  auto model = make_model("a.gguf");
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
  pid_t pid = engine_pid();

  auto missing = (root / "gone.gguf").string();
  auto absent = engine::swap_bundled_model(*state, missing, std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "Model file not found: " + missing);

  auto page = root / "page.gguf";
  // The file exists but holds a web page, so the marker check has to refuse it rather than the
  // existence check.
  std::ofstream(page) << "<html>not a model</html>";
  auto not_gguf = engine::swap_bundled_model(*state, page.string(), std::nullopt);
  ASSERT_FALSE(not_gguf);
  EXPECT_TRUE(not_gguf.error().message.starts_with(
      "The model file \"page.gguf\" does not start with the GGUF marker"));

  auto vision = make_model("vision.gguf");
  // The explicit length 8 keeps the zero bytes that a plain literal would lose. Byte 0x11 makes
  // the version 17, one above the highest accepted, and the name pairs the file with vision.gguf.
  std::ofstream(root / "gguf" / "vision.mmproj.gguf") << std::string("GGUF\x11\0\0\0", 8);
  auto bad_part = engine::swap_bundled_model(*state, vision.string(), std::nullopt);
  ASSERT_FALSE(bad_part);
  EXPECT_TRUE(bad_part.error().message.starts_with(
      "The vision file next to this model \"vision.mmproj.gguf\" carries a GGUF version of 17"))
      << bad_part.error().message;

  // The same pid after three refusals shows that the checks ran before anything was stopped.
  EXPECT_EQ(engine_pid(), pid);
  EXPECT_TRUE(engine::bundled_engine_status(*state)["healthy"]);
}

TEST_F(StartSwitch, FailedSwitchBringsThePreviousModelBack) {
  auto good = make_model("good.gguf");
  auto bad = make_model("bad.gguf", kRefusedModel);
  ASSERT_TRUE(engine::start_engine_with_model(*state, good.string(), std::nullopt, std::nullopt));
  pid_t pid = engine_pid();

  // The old engine is already stopped when the bad file fails, so this path needs a relaunch,
  // unlike the refusals above.
  auto result = engine::swap_bundled_model(*state, bad.string(), std::nullopt);
  ASSERT_FALSE(result);
  // The sentence about the previous model goes between the diagnosis and the engine's own output,
  // which stays last.
  EXPECT_EQ(
      result.error().message,
      "The Velto Engine exited before serving on port 8127. Tried with GPU offload and again on CPU. The "
      "engine could not read the model file. It may be damaged, cut short, or of a type this engine "
      "cannot run. Open Models, Get new and download it again, or pick another model. The log file under "
      "Settings, Troubleshoot carries the full command line of both attempts and the engine's own "
      "output.\n\nThe model that was serving before is running again.\n\nllama_model_load: error loading "
      "model: failed to load model");
  auto good_launches = launch_argv(good);
  ASSERT_EQ(good_launches.size(), 2u);
  EXPECT_EQ(good_launches[0], good_launches[1]);  // the recorded list, not a new plan
  EXPECT_NE(engine_pid(), pid);
  auto status = engine::bundled_engine_status(*state);
  EXPECT_EQ(status["model_path"], good.string());
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(logged("the model switch failed, bringing the previous model back").size(), 1u);
}

TEST_F(StartSwitch, FailedBringBackLeavesTheSlotEmptyAndTheErrorAsItWas) {
  // The first launch takes the empty entry and serves normally; later ones fall to the default and
  // exit. The model therefore starts once and then fails as the bring-back.
  auto good = make_model("good.gguf", {{"launches", {json::object()}}, {"default", {{"exit", 1}}}});
  auto bad = make_model("bad.gguf", kRefusedModel);
  ASSERT_TRUE(engine::start_engine_with_model(*state, good.string(), std::nullopt, std::nullopt));
  auto result = engine::swap_bundled_model(*state, bad.string(), std::nullopt);
  ASSERT_FALSE(result);
  // The error must not claim a recovery that did not happen.
  EXPECT_EQ(result.error().message.find("running again"), std::string::npos);
  EXPECT_TRUE(result.error().message.starts_with("The Velto Engine exited before serving on port 8127."));
  EXPECT_EQ(engine_pid(), 0);
  EXPECT_EQ(logged("could not bring the previous model back").size(), 1u);
}

TEST_F(StartSwitch, TwoStartsAtOnceRunOneAfterTheOther) {
  // The 400 ms before healthy keep the first start in progress while the second call arrives.
  auto model = make_model("a.gguf", {{"default", {{"healthy_after_ms", 400}}}});
  auto start = [&] { return engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt); };
  auto one = std::async(std::launch::async, start);
  auto two = std::async(std::launch::async, start);
  auto a = one.get();
  auto b = two.get();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  std::vector<std::string> statuses = {(*a)["status"], (*b)["status"]};
  // Either thread may get there first, so the pair is sorted before comparing.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"already_running", "started"}));
  // The later call waited and found a serving engine. A second launch would mean both had planned
  // against an empty slot.
  EXPECT_EQ(launches(model).size(), 1u);
}

TEST_F(StartSwitch, EachStartPassesTheSlotFolderBesideTheModelsFolder) {
  auto model = make_model("a.gguf");
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
  auto argv = launch_argv(model).back();
  // The folder is a sibling of the models folder, not a child of it.
  auto kv = (models.parent_path() / "kv-slots").string();
  EXPECT_EQ(argv.back(), kv);
  EXPECT_EQ(argv[argv.size() - 2], "--slot-save-path");
  EXPECT_TRUE(std::filesystem::is_directory(kv));

  // A models folder whose parent cannot hold the slot folder: the start goes on without it.
  engine::stop_bundled_engine(*state);
  // remove() deletes a directory just when it is empty, which holds here as nothing was saved.
  std::filesystem::remove(kv);
  // A regular file now occupies the name, so the directory can't be created.
  std::ofstream(kv) << "a file in the way";
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
  auto without = launch_argv(model).back();
  // Losing the slot folder costs the option, not the start.
  EXPECT_EQ(std::count(without.begin(), without.end(), "--slot-save-path"), 0);
}

}  // namespace
}  // namespace velto::test
