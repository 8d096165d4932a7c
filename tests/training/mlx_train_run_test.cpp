// The Mac training run with the Mac engines switched on in a test-built
// application state: a real venv at the mflux environment's place holding the
// mflux and huggingface_hub stand-ins, the runner program as the program
// passes it, and the run's refusals, outcomes, watchdog and cancels.
#include "training/mlx_train_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "app/app_state.h"
#include "app/training_members.h"
#include "comfy/comfy_test_fixture.h"
#include "core/base64_text.h"
#include "image/hub_listing.h"
#include "image/lora_folder.h"
#include "image/mflux_engine_fixture.h"
#include "image/pack_manifest.h"

namespace velto::training {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::comfy::read_file;
using test::comfy::wait_until;
using test::comfy::write_file;

// The number makes each photo's bytes differ. Staging names files by content, so equal photos
// would collapse into one and the set would be smaller than asked for.
std::string photo_bytes(int number) { return std::string("\x89PNG\r\n\x1a\n", 8) + "photo " + std::to_string(number); }

// Signal 0 delivers nothing and only tests whether the process exists. An exited child that has
// not been reaped still counts as existing, so this also waits for the reaping.
bool process_gone(pid_t pid) {
  return wait_until([&] { return ::kill(pid, 0) != 0; }, 10s);
}

// Steps are held between 100 and 4000, with 1200 when none are given, then divided by the photos
// and rounded up. 1000 over 7 is 142.9, so 143 epochs; 50 is raised to 100, and over 4 photos
// gives 25; 10000 is lowered to 4000, giving 1000.
TEST(MlxTrainEpochsTest, StepsAreClampedThenSpreadOverThePhotos) {
  struct Case {
    std::optional<uint32_t> steps;
    uint64_t photos;
    uint32_t epochs;
  };
  const Case cases[] = {
      {std::nullopt, 10, 120}, {1000, 7, 143}, {std::nullopt, 4, 300}, {50, 4, 25},
      {0, 4, 25},              {10000, 4, 1000}, {100, 100, 1},        {4000, 3, 1334},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(train_epochs(c.steps, c.photos), c.epochs) << c.steps.value_or(0) << " steps, " << c.photos;
  }
}

class MlxTrainRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_fixture_.prepare();
    // A fatal assertion inside prepare() only leaves prepare() itself, so SetUp has to stop here
    // on its own.
    if (HasFatalFailure()) return;
    engine_ = engine_fixture_.engine();
    site_ = image::test_support::venv_site_packages(image::mflux_venv_dir());
    fs::copy(fs::path(VELTO_SOURCE_DIR) / "tests/standins/huggingface_hub", site_ / "huggingface_hub",
             fs::copy_options::recursive);
    const fs::path hub = env_.root() / "hub";
    write_file(hub / std::string(kTrainingAdapterRepo) / std::string(kTrainingAdapterFile), "adapter weights");
    write_file(site_ / "huggingface_hub" / "standin.json", json{{"fixture", hub.string()}}.dump());
    // The file's three bytes match the size 3 in the manifest below, which lets the pack count as
    // a complete base.
    write_file(engine_ / "z-image-turbo-4bit" / "transformer.safetensors", "abc");
    write_file(engine_ / "z-image-turbo-4bit" / ".kh-pack.json",
               R"({"revision":"r","files":[{"path":"transformer.safetensors","size":3}]})");

    app::AppStateInit init;
    init.platform.mac_engines = true;
    state_ = std::make_unique<app::AppState>(std::move(init));
    members_ = app::mlx_train_members(*state_);
    // A fixed 64 GB keeps the memory check from depending on the machine that runs the tests.
    members_.total_ram = [] { return 64ULL << 30; };
    members_.unload_image_model = [this] { ++unloads_; };
    members_.limits.poll = 50ms;
  }
  void TearDown() override {
    // The state is null when SetUp stopped early. Otherwise a run that a failed test left behind
    // is stopped and waited for, so that it does not outlive the state it works on.
    if (state_) {
      stop_mlx_train_run_child(state_->subsystem_runs.mlx_train.run);
      EXPECT_TRUE(wait_until([&] { return !training_in_progress(state_->subsystem_runs.mlx_train); }, 30s));
    }
  }

  // Photos are numbered from first, so a second set can be given contents that differ from those
  // of an earlier one. The assertion ends only this helper, not the calling test.
  void stage(const std::string& set, int photos, int first = 0) {
    for (int i = first; i < first + photos; ++i) {
      auto staged = mlx_train_stage(
          members_, json{{"set", set}, {"data", files::encode_base64(photo_bytes(i))}, {"caption", "a kite"}});
      ASSERT_TRUE(staged) << staged.error();
    }
  }
  // Has to be called before the start it should affect, as the child takes its behaviour from what
  // is written here.
  void behave(const json& training) { engine_fixture_.behave(json{{"training", training}}); }
  json progress() { return mlx_train_progress(members_); }
  // Waits for the run to end by polling the record. A timeout is reported with the record's text,
  // and the record is still returned so the later checks show what it held.
  json finished() {
    EXPECT_TRUE(wait_until([&] { return !progress()["running"].get<bool>(); }, 60s)) << progress().dump();
    return progress();
  }
  // The log has one JSON object per line, one for each time the trainer was called. If it was not
  // called the file is missing, the loop reads nothing and the result is empty.
  std::vector<json> training_calls() {
    std::vector<json> calls;
    std::ifstream in(site_ / "mflux" / "training.log");
    for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
    return calls;
  }
  fs::path runs() { return image::engine_cache_root(engine_) / "train-runs"; }
  bool no_job_folder() {
    // With an error code the iterator does not throw on a missing folder but equals the end, so
    // "never created" also counts as no job folder. Plain files such as run.pid are ignored.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(runs(), ec)) {
      if (entry.is_directory()) return false;
    }
    return true;
  }

  // Members are destroyed in reverse order, so the temporary folders outlive the state and the
  // fixture that use them.
  test::TempEnv env_;
  image::test_support::MfluxEngine engine_fixture_;
  fs::path engine_;
  fs::path site_;
  std::unique_ptr<app::AppState> state_;
  MlxTrainMembers members_;
  int unloads_ = 0;
};

TEST_F(MlxTrainRunTest, TrainsAndPlacesTheCharacterLora) {
  stage("Kite", 10);
  auto answer = mlx_train_start(members_, json{{"set", "Kite"}, {"trigger", "Kite Runner"}, {"run", "r1"}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string job_id = (*answer)["jobId"];
  EXPECT_EQ(job_id.size(), 32u);
  EXPECT_EQ(job_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // In a UUID written without dashes, the digit at index 12 is the version, here 4 for a random
  // one.
  EXPECT_EQ(job_id[12], '4');
  // The space in the trigger becomes an underscore, both in the file name and in the trigger the
  // record reports.
  const fs::path output = image::mlx_loras_dir() / "char_Kite_Runner_zimage.safetensors";
  // No steps were asked for, so 1200 over 10 photos gives 120 epochs. The pid cannot be known
  // beforehand and is taken from the answer itself.
  EXPECT_EQ(answer->dump(), R"({"base":"z-image-turbo-4bit","epochs":120,"jobId":")" + job_id +
                                R"(","ok":true,"output":")" + output.string() + R"(","photos":10,"pid":)" +
                                std::to_string((*answer)["pid"].get<uint32_t>()) + R"(,"steps":1200})");

  json done = finished();
  EXPECT_EQ(done["status"], "complete") << done.dump();
  EXPECT_EQ(done["percent"], 100);
  EXPECT_EQ(done["step"], 1200);
  EXPECT_EQ(done["steps"], 1200);
  // The closing "done" line sets the percent but leaves the phase, so the text of the saving phase
  // remains.
  EXPECT_EQ(done["phase"], "Saving the character");
  EXPECT_EQ(done["trigger"], "Kite_Runner");
  EXPECT_EQ(done["error"], nullptr);
  EXPECT_EQ(done["output"], output.string());
  // The loading bar came before the photos were read: kept as lines, never as steps.
  ASSERT_EQ(done["logs"].size(), 6u) << done.dump();
  for (const auto& line : done["logs"]) EXPECT_TRUE(line.get<std::string>().starts_with("Loading weights: "));
  EXPECT_EQ(read_file(output), "trained lora for 120");
  // After success both the job's folder and the pid file are gone; only the placed file stays.
  EXPECT_FALSE(fs::exists(runs() / job_id));
  EXPECT_FALSE(fs::exists(runs() / "run.pid"));
  EXPECT_EQ(unloads_, 1);

  // What the child saw: the two files exactly, its folder, its variables and the adapter.
  auto calls = training_calls();
  ASSERT_EQ(calls.size(), 1u);
  const fs::path work = runs() / job_id;
  const fs::path set = image::engine_cache_root(engine_) / "train-sets" / "Kite";
  // Builds the seven layer targets as text, with keys in sorted order to match the dumped config.
  // "{block}" is passed on literally and is not filled in here.
  std::string targets;
  for (const char* module : {"attention.to_q", "attention.to_k", "attention.to_v", "attention.to_out.0",
                             "feed_forward.w1", "feed_forward.w2", "feed_forward.w3"}) {
    targets += std::string(targets.empty() ? "" : ",") + R"({"blocks":{"end":30,"start":0},"module_path":"layers.{block}.)" +
               module + R"(","rank":16})";
  }
  // The config is compared as the exact text of the file, so a changed key, number format or order
  // fails here. The save frequency of 1000000 lies far above the 1200 steps of this run.
  EXPECT_EQ(calls[0]["config"],
            R"({"cache_limit_gb":2.0,"checkpoint":{"output_path":")" + (work / "checkpoints").string() +
                R"(","save_frequency":1000000},"data":")" + set.string() +
                R"(","gradient_checkpointing":true,"guidance":0.0,"lora_layers":{"targets":[)" + targets +
                R"(]},"low_ram":true,"max_resolution":768,"model":"z-image-turbo","model_path":")" +
                (engine_ / "z-image-turbo-4bit").string() +
                R"(","optimizer":{"learning_rate":0.0001,"name":"AdamW"},"quantize":null,"seed":42,"steps":9,)"
                R"("training_loop":{"batch_size":1,"num_epochs":120,"timestep_high":9,"timestep_low":0,)"
                R"("timestep_type":"sigmoid"}})");
  const fs::path adapter_dir = training_adapter_dir(engine_);
  EXPECT_EQ(calls[0]["job"], R"({"adapter_dir":")" + adapter_dir.string() +
                                 R"(","adapter_file":"zimage_turbo_training_adapter_v2.safetensors",)"
                                 R"("adapter_repo":"ostris/zimage_turbo_training_adapter",)"
                                 R"("adapter_revision":"654cd1bf8b3589d9442cb1c5e35221879e1af4f3","config":")" +
                                 (work / "config.json").string() + R"(","images":10,"output":")" + output.string() +
                                 R"(","work":")" + work.string() + R"("})");
  EXPECT_EQ(calls[0]["adapter"], (adapter_dir / std::string(kTrainingAdapterFile)).string());
  EXPECT_EQ(calls[0]["resume"], nullptr);
  EXPECT_EQ(calls[0]["cwd"], work.string());
  // Python puts "-c" in argv[0] when the program is passed as text, so the job file's path comes
  // third.
  EXPECT_EQ(calls[0]["argv"], json::array({"-c", "--kh-train-job", (work / "job.json").string()}));
  const fs::path hf_home = image::hf_cache_dir(engine_);
  EXPECT_EQ(calls[0]["env"], (json{{"HF_HOME", hf_home.string()},
                                   {"HF_XET_CACHE", (hf_home / "xet").string()},
                                   {"TOKENIZERS_PARALLELISM", "false"},
                                   {"PYTHONUNBUFFERED", "1"},
                                   {"PYTHONIOENCODING", "utf-8"},
                                   {"PYTHONUTF8", "1"}}));
  EXPECT_EQ(read_file(adapter_dir / std::string(kTrainingAdapterFile)), "adapter weights");
  // Parsing the whole log as one value works only while it holds a single line, so a second
  // download would already fail here.
  const json hub_call = json::parse(read_file(site_ / "huggingface_hub" / "calls.log"));
  EXPECT_EQ(hub_call["args"], json::array({"ostris/zimage_turbo_training_adapter", std::string(kTrainingAdapterFile)}));
  EXPECT_EQ(hub_call["kwargs"]["revision"], "654cd1bf8b3589d9442cb1c5e35221879e1af4f3");
  EXPECT_EQ(hub_call["kwargs"]["local_dir"], adapter_dir.string());

  // A second run finds the adapter in place and spreads 1000 steps over 7 photos.
  stage("Sails", 7, 100);
  // No run id is given this time, which the command accepts.
  auto second = mlx_train_start(members_, json{{"set", "Sails"}, {"trigger", "sails"}, {"steps", 1000}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["epochs"], 143);
  // 143 epochs over 7 photos make 1001 steps, one more than asked for, because epochs are whole
  // and rounded up.
  EXPECT_EQ((*second)["steps"], 1001);
  EXPECT_EQ(finished()["status"], "complete");
  EXPECT_EQ(read_file(image::mlx_loras_dir() / "char_sails_zimage.safetensors"), "trained lora for 143");
  const std::string hub_calls = read_file(site_ / "huggingface_hub" / "calls.log");
  // Each hub call adds one line to the log. The count is still 1 after two runs, so the second did
  // not fetch the adapter again.
  EXPECT_EQ(std::count(hub_calls.begin(), hub_calls.end(), '\n'), 1);
}

TEST_F(MlxTrainRunTest, RefusalsComeInOrderAndLeaveTheRecordAlone) {
  stage("Kite", 4);
  stage("Few", 3, 50);
  // Each row breaks one condition, through the arguments or through change, and leaves the others
  // met, so the text it gets belongs to that condition.
  struct Case {
    const char* name;
    json args;
    std::function<void(MlxTrainMembers&)> change;
    std::string error;
  };
  const auto mac_needs = [](uint64_t gib) {
    return "Training a character needs a Mac with 24 GB of memory, and this one has " + std::to_string(gib) +
           " GB. It was not started, because the run would fill the memory until the Mac stops answering.";
  };
  const json kite{{"set", "Kite"}, {"trigger", "kite"}};
  // A nullptr change gives an empty std::function, which the loop skips. 23.4 GB rounds to 23 and
  // is refused; from 23.5 it would round to 24 and pass.
  const Case cases[] = {
      {"off the Mac", kite, [](MlxTrainMembers& m) { m.mac_engines = false; }, "The MLX image engine runs on macOS only."},
      {"a trigger of punctuation", {{"set", "Kite"}, {"trigger", "!?!"}}, nullptr,
       "Pick a trigger word first, e.g. quorbit. It becomes the token that summons your character."},
      {"no engine", kite, [](MlxTrainMembers& m) { m.venv_exists = [] { return false; }; },
       "The MLX image engine is not set up. Install Z-Image Turbo in the Model Manager first."},
      {"no base", kite, [](MlxTrainMembers& m) { m.pack_complete = [](const fs::path&) { return false; }; },
       "Training a character on a Mac needs Z-Image Turbo. Install it in the Model Manager first."},
      {"16 GB", kite, [](MlxTrainMembers& m) { m.total_ram = [] { return 16ULL << 30; }; }, mac_needs(16)},
      {"23.4 GB", kite, [](MlxTrainMembers& m) { m.total_ram = [] { return uint64_t(23.4 * (1ULL << 30)); }; },
       mac_needs(23)},
      {"a set of punctuation", {{"set", "'"}, {"trigger", "kite"}}, nullptr, "A training set needs a name."},
      {"three photos", {{"set", "Few"}, {"trigger", "kite"}}, nullptr, "Add at least 4 photos of your character first."},
      {"an image", kite, [](MlxTrainMembers& m) { m.image_busy = [] { return true; }; },
       "An image is being generated on this Mac. Wait for it to finish, then train."},
      {"a track", kite, [](MlxTrainMembers& m) { m.music_busy = [] { return true; }; },
       "A track is being made on this Mac. Wait for it to finish, then train."},
      {"a video", kite, [](MlxTrainMembers& m) { m.video_busy = [] { return true; }; },
       "A video is being generated on this Mac. Wait for it to finish, then train."},
  };
  const json idle = progress();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The change is made on a copy, so it does not leak into the next row. The copy still points
    // at the same job, so progress() through members_ would show it if a refusal had touched the
    // record.
    MlxTrainMembers members = members_;
    if (c.change) c.change(members);
    EXPECT_EQ(mlx_train_start(members, c.args), std::unexpected(c.error));
    EXPECT_EQ(progress(), idle);
  }
  // A trigger is required; the reader's text names the field.
  auto missing = mlx_train_start(members_, json{{"set", "Kite"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("trigger"), std::string::npos) << missing.error();

  // A claimed run refuses the next start and its record stays the claimed run's.
  auto claim = begin_train_job(*members_.job, "r0", "job0", "kite");
  // Claims the job directly, without a child, which puts the record in its first phase and makes
  // the next start find the job taken.
  ASSERT_TRUE(claim);
  const json claimed = progress();
  EXPECT_EQ(mlx_train_start(members_, kite),
            std::unexpected(std::string("A character is already being trained on this Mac. Wait for it to finish.")));
  EXPECT_EQ(progress(), claimed);
  EXPECT_EQ(claimed["phase"], "Freeing memory");
  // None of the refusals, the one for a claimed job included, went as far as unloading the image
  // model.
  EXPECT_EQ(unloads_, 0);
}

TEST_F(MlxTrainRunTest, ARunThatEndsBadlySaysWhy) {
  stage("Kite", 4);
  members_.limits.pump_wait = 500ms;
  struct Case {
    const char* name;
    json behaviour;
    std::string error;
    // Rows that do not test silence keep 30 s, long enough that the watchdog does not end them
    // first.
    std::chrono::milliseconds silence = 30s;
  };
  // The first row's child is silent for 30 s against a limit of 1 s, so the watchdog has to end
  // it. Two rows show that a finished child is no success by itself: without the result file the
  // run is an error.
  const Case cases[] = {
      {"silent", {{"silent_seconds", 30}}, std::string(kTrainSilenceText), 1s},
      {"exit 0 without the result", {{"exit_early", true}}, "The trainer finished without writing the character."},
      {"an error line, then exit 1", {{"raise", "the set is cursed"}}, "The trainer stopped: RuntimeError: the set is cursed"},
      {"a grandchild holding the output", {{"grandchild", true}}, "The trainer finished without writing the character."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    behave(c.behaviour);
    members_.limits.silence = c.silence;
    const auto started = std::chrono::steady_clock::now();
    // The start itself succeeds in each row. What goes wrong later reaches the caller only through
    // the record.
    auto answer = mlx_train_start(members_, json{{"set", "Kite"}, {"trigger", "kite"}});
    ASSERT_TRUE(answer) << answer.error();
    json done = finished();
    // Together with the 30 s of silence in the first row, this shows that the child was ended and
    // not simply waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(done["status"], "error");
    EXPECT_EQ(done["error"], c.error) << done.dump();
    EXPECT_EQ(done["output"], nullptr);
    // A failed run must clean up as fully as a good one: no child, no job folder, no pid file and
    // no placed result.
    EXPECT_TRUE(process_gone((*answer)["pid"].get<pid_t>()));
    EXPECT_TRUE(no_job_folder());
    EXPECT_FALSE(fs::exists(runs() / "run.pid"));
    EXPECT_FALSE(fs::exists(image::mlx_loras_dir() / "char_kite_zimage.safetensors"));
    // Only the grandchild row writes this file. It is removed after the check so that a later row
    // would not test an old pid.
    const fs::path grandchild = site_ / "mflux" / "grandchild.pid";
    if (fs::exists(grandchild)) {
      EXPECT_TRUE(process_gone(std::stoi(read_file(grandchild))));
      fs::remove(grandchild);
    }
  }
}

TEST_F(MlxTrainRunTest, ACancelDuringTheUnloadStartsNoChild) {
  stage("Kite", 4);
  std::promise<void> entered;
  // Holds the start inside the unload until the cancel flag is raised, which fixes the order of
  // events without relying on timing.
  members_.unload_image_model = [&] {
    entered.set_value();
    wait_until([&] { return members_.job->run.cancel.load(); }, 20s);
  };
  // The start blocks in the unload, so it needs its own thread. The future is declared after the
  // promise and its destructor waits for that thread, so the locals used by the lambda stay alive
  // even if an assertion leaves the test early.
  auto start = std::async(std::launch::async, [&] {
    return mlx_train_start(members_, json{{"set", "Kite"}, {"trigger", "kite"}, {"run", "r1"}});
  });
  // Once the unload has been entered the job is claimed, so the cancels below meet a run that
  // exists.
  ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(progress()["phase"], "Freeing memory");
  EXPECT_EQ(mlx_train_cancel(members_, json{{"run", "r2"}}).dump(), R"({"ok":true,"stopped":false})");
  EXPECT_EQ(mlx_train_cancel(members_, json{{"run", "r1"}}).dump(), R"({"ok":true,"stopped":true})");
  // A cancel before the child exists makes the start itself return an error, while the record is
  // closed as cancelled.
  EXPECT_EQ(start.get(), std::unexpected(std::string("The training was stopped.")));
  json done = progress();
  EXPECT_EQ(done["status"], "cancelled");
  EXPECT_EQ(done["error"], "cancelled");
  EXPECT_FALSE(done["running"]);
  // An empty trainer log shows that the training was not called at all.
  EXPECT_TRUE(training_calls().empty());
  EXPECT_TRUE(no_job_folder());
}

TEST_F(MlxTrainRunTest, ACancelWhileTrainingEndsTheChildsTree) {
  stage("Kite", 4);
  // 4 photos at the default give 1200 steps. At 0.05 s each that is about a minute, which leaves
  // ample time to cancel in the middle.
  behave({{"step_seconds", 0.05}});
  auto answer = mlx_train_start(members_, json{{"set", "Kite"}, {"trigger", "kite"}, {"run", "r1"}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(wait_until([&] { return progress()["phase"] == "Training"; }, 30s)) << progress().dump();
  EXPECT_FALSE(mlx_train_cancel(members_, json{{"run", "another"}})["stopped"]);
  EXPECT_EQ(progress()["status"], "running");
  // Arguments that cannot be read count as naming no run, so they stop whichever one is active,
  // while the wrong id above stopped nothing.
  EXPECT_TRUE(mlx_train_cancel(members_, json("not an object"))["stopped"]);
  json done = finished();
  EXPECT_EQ(done["status"], "cancelled");
  EXPECT_EQ(done["error"], "cancelled");
  // Training moves the percent from 10 to 98, so a value in this range shows that the record keeps
  // the point where the run was stopped.
  EXPECT_GT(done["percent"].get<int>(), 9);
  EXPECT_LT(done["percent"].get<int>(), 99);
  EXPECT_TRUE(process_gone((*answer)["pid"].get<pid_t>()));
  EXPECT_TRUE(no_job_folder());
  // The claim is gone once the run has ended, so the same kind of cancel now has nothing to stop.
  EXPECT_FALSE(mlx_train_cancel(members_, json())["stopped"]);
}

}  // namespace
}  // namespace velto::training
