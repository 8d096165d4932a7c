// Video jobs on the Mac branch, run here on Debian's python3 against the
// stand-in engines of tests/standins/video (which record their argv and
// environment, print, write a tiny real MP4 with ffmpeg, fail or sleep as
// their standin.json says): the recorded command lines, the outcomes, cancel,
// the waiter that must not adopt the next job's child, and a child that
// cannot start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "app/media_members.h"
#include "core/paths.h"
#include "image/lora_file_fixture.h"
#include "image/lora_folder.h"
#include "media/ltx2_command.h"
#include "media/ltx2_engine.h"
#include "media/video_fixture.h"
#include "media/video_job.h"
#include "media/video_run.h"
#include "media/video_store.h"
#include "python/engine_envs.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::put_weights;
using test::video_row;
using test::write_bytes;

// Polls every 50 ms until the condition holds. The call after the deadline catches a condition
// that came true during the last sleep, so even a limit of zero tests it once.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

int run_shell(const std::string& line) { return std::system(line.c_str()); }

// Reads Linux's process table. A reaped process has no stat file, so the text stays empty; a
// killed child that nobody has waited for yet is still listed with state Z. The state follows the
// program name, which stands in parentheses, so the search includes the closing one and a Z inside
// the name does not match.
bool process_gone(uint32_t pid) {
  return eventually([pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    return text.empty() || text.find(") Z ") != std::string::npos;
  }, std::chrono::seconds(10));
}

// Jobs run through the real start, waiter and cancel code, and just the engines are replaced. The
// tests follow a job through two shared parts of the context: video_child holds the running child,
// and slot holds the status, the error and the log.
struct VideoJobs : ::testing::Test {
  test::TempEnv env;
  VideoJobContext context;

  void SetUp() override {
    // These values make the result independent of the test machine: the Mac branch is taken on
    // Linux, and 64 GiB passes the memory checks until a test sets another amount. The LoRA check
    // is the app's own.
    context.platform.mac_engines = true;
    context.slot = core::new_install_slot();
    context.video_child = core::make_shared_guarded(std::optional<RunningVideo>{});
    context.total_ram_bytes = [] { return 64ULL << 30; };
    context.check_loras = &app::check_video_loras;
  }

  void TearDown() override { video_cancel(context.video_child, context.slot); }

  // A virtual environment of Debian's python3 holding the stand-in engines.
  fs::path make_venv(const fs::path& venv) {
    EXPECT_EQ(run_shell("python3 -m venv --without-pip '" + venv.string() + "'"), 0);
    fs::path site;
    // The folder under lib carries the Python version in its name, so it is looked up instead of
    // spelled out.
    for (const auto& entry : fs::directory_iterator(venv / "lib")) site = entry.path() / "site-packages";
    fs::copy(fs::path(VELTO_SOURCE_DIR) / "tests/standins/video", site, fs::copy_options::recursive);
    return site;
  }
  fs::path video_engine() {
    const fs::path site = make_venv(python::video_venv_dir());
    write_bytes(site / "mlx_video-0.1.0.dist-info" / "METADATA", "Name: mlx_video\nVersion: 0.1.0\n");
    return site;
  }
  // This environment is apart from the one of video_engine(), so each engine has its own
  // calls.log. The marker is written from ltx2_requirements_text() itself and therefore keeps
  // matching when the requirements change. The ffmpeg copy goes into kh-bin, the folder that the
  // job has to put first in PATH.
  fs::path ltx2_engine() {
    const fs::path site = make_venv(ltx2_venv_dir());
    fs::create_directories(ltx2_venv_dir() / "kh-bin");
    fs::copy_file("/usr/bin/ffmpeg", ltx2_venv_dir() / "kh-bin" / "ffmpeg");
    write_bytes(ltx2_venv_dir() / ".kh-ltx2-engine", ltx2_requirements_text());
    return site;
  }
  // Replaces the whole settings file, so no key of an earlier case lingers. It has to be called
  // before start(), and an empty object brings back the default of writing a clip and ending well.
  void behave(const fs::path& site, const json& behaviour) { write_bytes(site / "standin.json", behaviour.dump()); }
  // Calls come back oldest first, one JSON object per log line, so back() is the latest job even
  // when a test runs several. A log that does not exist gives an empty list.
  std::vector<json> calls(const fs::path& site) {
    std::vector<json> out;
    std::ifstream log(site / "calls.log");
    for (std::string line; std::getline(log, line);) out.push_back(json::parse(line));
    return out;
  }

  core::InstallProgress progress() { return core::install_snapshot(*context.slot.status); }
  // A job is over when its child has left video_child and the status is no longer "installing",
  // which a running job shows as well. Waiting for one of the two could return between both
  // updates. This is an EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value; after a timeout the caller gets the snapshot as it stands.
  core::InstallProgress finished() {
    EXPECT_TRUE(eventually([this] {
      return !context.video_child->lock()->has_value() && progress().status != "installing";
    })) << json(progress().logs).dump();
    return progress();
  }
  // Folds an error into an object with the key "error", so a test can compare a refusal and an
  // accepted job in the same JSON form.
  json start(const json& args) {
    auto answer = start_video_job(context, args);
    if (!answer) return json{{"error", answer.error().message}};
    return *answer;
  }
};

TEST_F(VideoJobs, OffTheMacEnginesAnyArgsAreRefused) {
  context.platform.mac_engines = false;
  // The arguments hold no id, yet the platform text comes back, so the platform is checked before
  // the arguments. The parentheses around the json value keep the macro from splitting it at the
  // comma, since braces do not protect commas in a macro.
  EXPECT_EQ(start(json::object()), (json{{"error", std::string(kMlxVideoOnlyText)}}));
}

TEST_F(VideoJobs, WanRunsThroughTheLauncherWithItsArguments) {
  const fs::path site = video_engine();
  put_weights("wan21-t2v-1.3b");
  // Several values test the cleaning of arguments: the blanks around "blur" must go, the negative
  // seed must survive, and the fps of 99 must leave no trace in the recorded command.
  const json answer = start({{"id", "wan21-t2v-1.3b"}, {"prompt", "a cat"}, {"seconds", 5}, {"steps", 30},
                             {"seed", -7}, {"negative_prompt", "  blur  "}, {"width", 480}, {"height", 320}, {"fps", 99}});
  ASSERT_TRUE(answer.contains("jobId")) << answer.dump();
  const std::string job = answer["jobId"];
  EXPECT_EQ(job.size(), 32u);
  const fs::path output = core::videos_dir() / (job + ".mp4");
  EXPECT_EQ(answer["output"], output.string());
  // The object opens with a brace at index 0, so index 1 means that jobId is the first key.
  EXPECT_EQ(answer.dump().find("\"jobId\""), 1u);  // keys sorted

  const auto done = finished();
  EXPECT_EQ(done.status, "complete") << json(done.logs).dump();
  EXPECT_EQ(done.logs.back(), "job " + job + " complete → " + output.string());
  const fs::path weights = video_weights_dir(video_row("wan21-t2v-1.3b"));
  ASSERT_GE(done.logs.size(), 4u);
  EXPECT_EQ(done.logs[0], "job " + job + " → " + output.string());
  // The log shows the prompt as an ellipsis, so the user's text stays out of it. The 77 frames for
  // 5 seconds have the form 4k+1, with k = 19.
  EXPECT_EQ(done.logs[1], "python -m mlx_video.models.wan_2.generate --prompt … " + weights.string() + " … (77 frames)");
  EXPECT_EQ(done.logs[2], "size 480 x 320");
  EXPECT_EQ(done.logs[3], "30 steps");
  EXPECT_TRUE(fs::exists(output));

  const auto recorded = calls(site);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["module"], "mlx_video.models.wan_2.generate");
  EXPECT_EQ(recorded[0]["cache_limit"], 1 << 30);
  EXPECT_EQ(recorded[0]["env"]["PYTHONUNBUFFERED"], "1");
  // The full list is compared, so an added, missing or moved argument fails. The negative prompt
  // is joined to its flag with an equals sign, which lets a text that begins with a dash still be
  // read as a value.
  EXPECT_EQ(recorded[0]["argv"],
            json({"--prompt", "a cat", "--model-dir", weights.string(), "--width", "480", "--height", "320",
                  "--num-frames", "77", "--output-path", output.string(), "--tiling", "aggressive", "--steps", "30",
                  "--seed", "-7", "--negative-prompt=blur"}));
}

TEST_F(VideoJobs, QuantizedLtxTakesLowMemoryFromTheTransformerSize) {
  const fs::path site = ltx2_engine();
  put_weights("ltx-2.3-q4");
  test::put_encoder(kGemmaEncoderRepo);
  const fs::path weights = video_weights_dir(video_row("ltx-2.3-q4"));
  // An older transformer lies beside the 1.1 file and keeps its small size, so the flag has to
  // follow the file that is resized below.
  write_bytes(weights / "transformer-distilled-1.0.safetensors");
  const fs::path transformer = weights / "transformer-distilled-1.1.safetensors";
  write_bytes(transformer);
  // At 32 GiB the size of the transformer decides: 22,000,000,000 bytes, about 20.5 GiB, needs the
  // low memory mode, and 21,000,000,000 bytes, about 19.6 GiB, does not.
  context.total_ram_bytes = [] { return 32ULL << 30; };

  for (uint64_t bytes : {22'000'000'000ULL, 21'000'000'000ULL}) {
    fs::resize_file(transformer, bytes);  // sparse
    const json answer = start({{"id", "ltx-2.3-q4"}, {"prompt", "p"}, {"negative_prompt", "never passed"}});
    ASSERT_TRUE(answer.contains("jobId")) << answer.dump();
    EXPECT_EQ(finished().status, "complete");
    const json call = calls(site).back();
    EXPECT_EQ(call["module"], "ltx_pipelines_mlx generate");
    // No size, length or seed was asked for, so these are the model's defaults: 768 x 512 and 49
    // frames, which is 8 x 6 + 1. The negative prompt of the request must not appear.
    json expected = {"--distilled", "--prompt", "p", "--model", weights.string(), "--gemma",
                     text_encoder_dir(kGemmaEncoderRepo).string(), "--output", answer["output"], "-W", "768", "-H",
                     "512", "--frames", "49", "--frame-rate", "24"};
    if (bytes == 22'000'000'000ULL) expected.push_back("--low-ram");
    EXPECT_EQ(call["argv"], expected) << bytes;
    // The first variable keeps the Hugging Face library from going online during a job. With
    // kh-bin at the head of PATH, a plain call of ffmpeg finds the engine's own copy before one of
    // the system.
    EXPECT_EQ(call["env"]["HF_HUB_OFFLINE"], "1");
    EXPECT_TRUE(call["env"]["PATH"].get<std::string>().starts_with((ltx2_venv_dir() / "kh-bin").string() + ":"));
  }
}

TEST_F(VideoJobs, TalkingCharacterFramesComeFromTheVoice) {
  const fs::path site = ltx2_engine();
  put_weights("ltx-2.3-q4");
  test::put_encoder(kGemmaEncoderRepo);
  write_bytes(video_weights_dir(video_row("ltx-2.3-q4")) / std::string(kTalkingFile));
  // No value in frames means that the voice must be refused as too short.
  struct Case {
    double seconds;
    std::optional<float> asked;
    std::optional<uint32_t> frames;
  };
  // Frames are the seconds times 24, lowered to the form 8k+1. A voice of 3.27 s gives 78.48 and
  // so 73, and asking for 2 s shortens that to 48 and so 41. A voice of 0.48 s still passes with 9
  // frames although the text speaks of half a second, while 0.45 s is refused. A voice of 20 s
  // would give 473 and is capped at 241.
  const Case cases[] = {{3.27, std::nullopt, 73}, {3.27, 2.0F, 41}, {0.45, std::nullopt, std::nullopt},
                        {0.48, std::nullopt, 9}, {20.0, std::nullopt, 241}};
  for (const Case& c : cases) {
    // The length is part of the name, so voices of different lengths do not overwrite each other.
    // The first two cases share a file.
    const fs::path voice = env.root() / ("voice-" + std::to_string(c.seconds) + ".wav");
    ASSERT_EQ(run_shell("sox -n -r 16000 -c 1 '" + voice.string() + "' synth " + std::to_string(c.seconds) +
                        " sine 440 2>/dev/null"),
              0);
    json args = {{"id", "ltx-2.3-q4"}, {"prompt", "talk"}, {"audio", voice.string()}};
    if (c.asked) args["seconds"] = *c.asked;
    const json answer = start(args);
    if (!c.frames) {
      EXPECT_EQ(answer, (json{{"error", "The voice is too short. Use at least half a second of speech."}}));
      continue;
    }
    ASSERT_TRUE(answer.contains("jobId")) << answer.dump();
    EXPECT_EQ(finished().status, "complete");
    const json call = calls(site).back();
    EXPECT_EQ(call["module"], "ltx_pipelines_mlx a2v");
    const auto argv = call["argv"].get<std::vector<std::string>>();
    const auto at = std::find(argv.begin(), argv.end(), "--frames");
    ASSERT_NE(at, argv.end());
    EXPECT_EQ(*(at + 1), std::to_string(*c.frames)) << c.seconds;
    // This context has 64 GiB, and the flag is there all the same: Talking Character takes the low
    // memory mode without the size test of a plain LTX job.
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--low-ram"), argv.end());
    EXPECT_EQ(argv[argv.size() - 2], "--audio");
    EXPECT_EQ(argv.back(), voice.string());
    EXPECT_EQ(call["env"]["LTX2_VAE_DECODE_BUDGET_GB"], "8");
  }
}

TEST_F(VideoJobs, TalkingCharacterNeedsTwentyFourGigabytes) {
  // The model itself runs from 16 GB; its Talking Character part needs 24,
  // compared with this Mac's memory rounded to whole GiB.
  test::put_ltx2_engine();
  put_weights("ltx-2.3-q4");
  test::put_encoder(kGemmaEncoderRepo);
  write_bytes(video_weights_dir(video_row("ltx-2.3-q4")) / std::string(kTalkingFile));
  // The audio path does not exist. Getting this text therefore means that the memory check was
  // passed, and also that it comes before the look for the file.
  const std::string passed = "audio not found: /nowhere.wav. Pass the absolute path of a real audio file.";
  struct Case {
    uint64_t total;
    std::string answer;
  };
  const Case cases[] = {
      {(234ULL << 30) / 10,
       "Talking Character on LTX-2.3 Distilled 4-bit needs a Mac with 24 GB of memory, and this one has 23 GB. It was "
       "not started, because loading it would freeze this Mac."},
      {16ULL << 30,
       "Talking Character on LTX-2.3 Distilled 4-bit needs a Mac with 24 GB of memory, and this one has 16 GB. It was "
       "not started, because loading it would freeze this Mac."},
      {(236ULL << 30) / 10, passed},  // 23.6 GiB counts as 24
      {0, passed},                     // unknown memory refuses nothing
  };
  for (const Case& c : cases) {
    context.total_ram_bytes = [total = c.total] { return total; };
    EXPECT_EQ(start({{"id", "ltx-2.3-q4"}, {"prompt", "talk"}, {"audio", "/nowhere.wav"}}), (json{{"error", c.answer}}))
        << c.total;
  }
  // None of the cases may reach the slot: a refused request leaves neither a status nor a log line
  // behind.
  EXPECT_EQ(progress().status, "idle");
  EXPECT_TRUE(progress().logs.empty());
}

TEST_F(VideoJobs, MotionControlMakesAnEdgeMapOfTheJobsFramesAndRemovesIt) {
  const fs::path site = ltx2_engine();
  put_weights("ltx-2.3-q4");
  test::put_encoder(kGemmaEncoderRepo);
  write_bytes(ic_lora_file());
  // Gives the file its full expected length without writing the data, as growing a file this way
  // leaves a hole that reads as zeros.
  fs::resize_file(ic_lora_file(), kMotionControlBytes);
  const fs::path motion = env.root() / "motion.mp4";
  // The clip lasts half a second at 320 x 240, shorter and smaller than the job, so the control
  // video has to be fitted in length as well as in size.
  ASSERT_EQ(run_shell("ffmpeg -v error -y -f lavfi -i testsrc=s=320x240:d=0.5 -pix_fmt yuv420p '" + motion.string() + "'"), 0);

  const json answer = start({{"id", "ltx-2.3-q4"}, {"prompt", "dance"}, {"motion_video", motion.string()}, {"seconds", 3}});
  ASSERT_TRUE(answer.contains("jobId")) << answer.dump();
  const auto done = finished();
  EXPECT_EQ(done.status, "complete") << json(done.logs).dump();
  const json call = calls(site).back();
  EXPECT_EQ(call["module"], "ltx_pipelines_mlx ic-lora");
  EXPECT_EQ(call["control_frames"], 65);  // 3 s at 24 fps, down to 8k+1
  EXPECT_EQ(call["control_size"], json({768, 512}));
  EXPECT_EQ(call["env"]["LTX2_LORA_MODE"], "unfused");
  const fs::path control = core::videos_dir() / "motion-control" / (answer["jobId"].get<std::string>() + ".mp4");
  const auto argv = call["argv"].get<std::vector<std::string>>();
  const std::vector<std::string> tail(argv.end() - 9, argv.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--lora", ic_lora_file().string(), "1.0", "--video-conditioning",
                                            control.string(), "1.0", "--upsample-only", "--refine-steps", "3"}));
  EXPECT_FALSE(fs::exists(control));
}

TEST_F(VideoJobs, AMotionVideoFfmpegCannotReadEndsTheJobWithTheLaunchersText) {
  const fs::path site = ltx2_engine();
  put_weights("ltx-2.3-q4");
  test::put_encoder(kGemmaEncoderRepo);
  write_bytes(ic_lora_file());
  fs::resize_file(ic_lora_file(), kMotionControlBytes);
  const fs::path motion = env.root() / "motion.mp4";
  write_bytes(motion, "not a video at all");

  const json answer = start({{"id", "ltx-2.3-q4"}, {"prompt", "dance"}, {"motion_video", motion.string()}});
  // The path exists, so the request is accepted and gets a job id. That ffmpeg cannot read the
  // content shows up once the job runs, and so reaches the user through the status and the log.
  ASSERT_TRUE(answer.contains("jobId")) << answer.dump();
  const auto done = finished();
  EXPECT_EQ(done.status, "error") << json(done.logs).dump();
  // The error field holds just the general text with the exit code. The reason is in the log,
  // which the checks below search without relying on its position.
  EXPECT_EQ(done.error, "The video engine stopped with exit code 1. Its last lines are in the log above.");
  const auto logged = [&done](std::string_view line) {
    return std::find(done.logs.begin(), done.logs.end(), line) != done.logs.end();
  };
  EXPECT_TRUE(logged("Preparing the motion video")) << json(done.logs).dump();
  EXPECT_TRUE(logged("The motion video could not be read. Use an MP4, MOV or WebM file.")) << json(done.logs).dump();
  // The pipeline never ran, and neither the clip nor a control video is left.
  EXPECT_FALSE(fs::exists(site / "calls.log"));
  EXPECT_FALSE(fs::exists(answer["output"].get<std::string>()));
  EXPECT_FALSE(fs::exists(core::videos_dir() / "motion-control" / (answer["jobId"].get<std::string>() + ".mp4")));
}

TEST_F(VideoJobs, EndingsReadTheExitAndTheLog) {
  const fs::path site = video_engine();
  put_weights("ltx-2-distilled");
  // The count of 1 makes a vector with a single entry, so the memory error is followed by 40
  // ordinary lines.
  std::vector<std::string> oom_then_40(1, "RuntimeError: [metal] OutOfMemory");
  for (int i = 0; i < 40; ++i) oom_then_40.push_back("line " + std::to_string(i));
  struct Case {
    json behaviour;
    std::string error;
  };
  const Case cases[] = {
      {{{"write_video", false}}, std::string(kVideoNoClipText)},
      {{{"exit_code", 1}, {"write_video", false}, {"lines", {"loading", "RuntimeError: OutOfMemory", "bye"}}},
       std::string(kVideoOutOfMemoryText)},
      {{{"exit_code", 1}, {"write_video", false}, {"lines", oom_then_40}},
       "The video engine stopped with exit code 1. Its last lines are in the log above."},
      {{{"fail_on", "--pipeline"}}, "The video engine stopped with exit code 1. Its last lines are in the log above."},
  };
  for (const Case& c : cases) {
    behave(site, c.behaviour);
    const json answer = start({{"id", "ltx-2-distilled"}, {"prompt", "p"}});
    ASSERT_TRUE(answer.contains("jobId")) << answer.dump();
    const auto done = finished();
    EXPECT_EQ(done.status, "error") << c.behaviour.dump();
    EXPECT_EQ(done.error, c.error) << c.behaviour.dump();
  }
}

TEST_F(VideoJobs, CancelKillsTheChildAndASecondCancelFindsNothing) {
  const fs::path site = video_engine();
  put_weights("ltx-2-distilled");
  behave(site, {{"sleep_seconds", 60}, {"lines", {"working"}}});
  const json answer = start({{"id", "ltx-2-distilled"}, {"prompt", "p"}});
  ASSERT_TRUE(answer.contains("pid")) << answer.dump();
  // Waits for the child's own output, so that the cancel below meets a process that is really
  // running and not one still starting.
  ASSERT_TRUE(eventually([this] { return !progress().logs.empty() && progress().logs.back() == "working"; }));
  // The refused second start must not clear or extend the log of the running job, so the log is
  // compared before and after.
  const auto logs_before = progress().logs;
  EXPECT_EQ(start({{"id", "ltx-2-distilled"}, {"prompt", "again"}}),
            (json{{"error", std::string(kVideoAlreadyRunningText)}}));
  EXPECT_EQ(progress().logs, logs_before);
  EXPECT_EQ(video_progress(context.video_child, context.slot)["running"], true);

  EXPECT_EQ(video_cancel(context.video_child, context.slot), (json{{"ok", true}}));
  // The first cancel already emptied video_child. The second still answers ok, and was_running
  // tells the caller that there was nothing to stop.
  EXPECT_EQ(video_cancel(context.video_child, context.slot), (json{{"ok", true}, {"was_running", false}}));
  EXPECT_TRUE(process_gone(answer["pid"].get<uint32_t>()));
  // The waiter wakes after the cancel and finds its child gone. It must leave "cancelled" in place
  // and not write an outcome of its own over it.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the waiter's next look
  const json after = video_progress(context.video_child, context.slot);
  EXPECT_EQ(after["running"], false);
  EXPECT_EQ(after["status"], "error");
  EXPECT_EQ(after["error"], "cancelled");
}

TEST_F(VideoJobs, TheNextJobKeepsItsOwnOutcomeAfterAQuickCancel) {
  const fs::path site = video_engine();
  put_weights("ltx-2-distilled");
  behave(site, {{"sleep_seconds", 60}});
  const json first = start({{"id", "ltx-2-distilled"}, {"prompt", "first"}});
  ASSERT_TRUE(first.contains("jobId")) << first.dump();
  // The cancel returns while the waiter of the first job may still be asleep. Starting again at
  // once puts a new child where that waiter will look next.
  EXPECT_EQ(video_cancel(context.video_child, context.slot), (json{{"ok", true}}));
  behave(site, json::object());
  const json second = start({{"id", "ltx-2-distilled"}, {"prompt", "second"}});
  ASSERT_TRUE(second.contains("jobId")) << second.dump();
  const auto done = finished();
  EXPECT_EQ(done.status, "complete") << json(done.logs).dump();
  // A waiter that took the second child for its own would report on it under the first job's id,
  // or end it early. The status, the last line and the search for the first id below would each
  // show that.
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the first waiter has looked by now
  const auto later = progress();
  EXPECT_EQ(later.status, "complete");
  EXPECT_EQ(later.logs.back(), "job " + second["jobId"].get<std::string>() + " complete → " + second["output"].get<std::string>());
  for (const std::string& line : later.logs) EXPECT_EQ(line.find(first["jobId"].get<std::string>()), std::string::npos) << line;
}

TEST_F(VideoJobs, AnInterpreterThatCannotStartEndsTheJob) {
  video_engine();
  put_weights("ltx-2-distilled");
  const fs::path python = python::video_venv_dir() / "bin" / "python";
  // Python's venv makes bin/python a link to the system's interpreter. It has to be removed first,
  // or the write would follow the link and go to that program. The new file gets no execute
  // permission, so starting it fails.
  fs::remove(python);
  write_bytes(python, "not a program");
  ::chmod(python.c_str(), 0644);
  const json answer = start({{"id", "ltx-2-distilled"}, {"prompt", "p"}});
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("spawn mlx_video: ")) << answer.dump();
  const auto after = progress();
  // Unlike a refusal, this failure comes after the job has taken the slot. The slot must therefore
  // end in "error" with the text that the caller got, and not stay on "installing".
  EXPECT_EQ(after.status, "error");
  EXPECT_EQ(after.error, answer["error"].get<std::string>());
}

TEST_F(VideoJobs, LorasAreCheckedThenPassedOrRefused) {
  const fs::path site = video_engine();
  ltx2_engine();
  put_weights("wan21-t2v-1.3b");
  put_weights("ltx-2.3-q4");
  test::put_encoder(kGemmaEncoderRepo);
  write_bytes(video_weights_dir(video_row("ltx-2.3-q4")) / std::string(kTalkingFile));
  const fs::path loras = image::mlx_loras_dir();
  // The same file serves both engines: its kohya keys are accepted by Wan further down and refused
  // by LTX.
  image::test_support::write_lora_file(loras / "style.safetensors", {{}}, /*kohya=*/true);
  image::test_support::write_lora_file(loras / "dora.safetensors", {{}}, false, /*dora=*/true);
  const fs::path voice = env.root() / "voice.wav";
  ASSERT_EQ(run_shell("sox -n -r 16000 -c 1 '" + voice.string() + "' synth 2 sine 440 2>/dev/null"), 0);

  EXPECT_EQ(start({{"id", "wan21-t2v-1.3b"}, {"prompt", "p"}, {"loras", {{{"name", "dora.safetensors"}}}}}),
            (json{{"error", "dora is a DoRA. The video engines of the Mac read plain LoRAs only."}}));
  // This request breaks two rules, as Talking Character takes no LoRAs at all. The format text
  // shows that the LoRA file is checked first; the LTX file below passes that check and then meets
  // the second rule.
  EXPECT_EQ(start({{"id", "ltx-2.3-q4"}, {"prompt", "p"}, {"audio", voice.string()},
                   {"loras", {{{"name", "style.safetensors"}}}}}),
            (json{{"error", "style is not a LoRA for LTX, or not in a format LTX-2.3 Distilled 4-bit reads on a Mac. "
                            "It takes LoRAs of the LTX transformer with lora_A and lora_B keys, the format of the LTX "
                            "trainer and of ComfyUI. Turn this LoRA off or pick another one."}}));
  image::test_support::write_lora_file(loras / "ltx.safetensors", {{}});
  EXPECT_EQ(start({{"id", "ltx-2.3-q4"}, {"prompt", "p"}, {"audio", voice.string()},
                   {"loras", {{{"name", "ltx.safetensors"}}}}}),
            (json{{"error", "Talking Character runs without LoRAs. Remove them from the stack."}}));
  EXPECT_EQ(progress().status, "idle");

  // A LoRA may also be given as a pair of name and strength. The pairs are built with json::array
  // because nlohmann::json would turn a braced list of pairs that start with a string into an
  // object.
  const json answer = start({{"id", "wan21-t2v-1.3b"}, {"prompt", "p"}, {"loras", json::array({json::array({"style.safetensors", 0.7})})}});
  ASSERT_TRUE(answer.contains("jobId")) << answer.dump();
  const auto done = finished();
  EXPECT_EQ(done.status, "complete");
  EXPECT_NE(std::find(done.logs.begin(), done.logs.end(), "LoRA style at 0.7"), done.logs.end()) << json(done.logs).dump();
  const auto argv = calls(site).back()["argv"].get<std::vector<std::string>>();
  const std::vector<std::string> tail(argv.end() - 3, argv.end());
  // The engine gets the resolved path of the file, so the expected one goes through fs::canonical
  // too. The strength has to arrive as 0.7, without the extra digits of a float.
  EXPECT_EQ(tail, (std::vector<std::string>{"--lora", fs::canonical(loras / "style.safetensors").string(), "0.7"}));
}

TEST_F(VideoJobs, AStartImageIsPassedLastOnEitherEngine) {
  const fs::path wan = video_engine();
  const fs::path ltx = ltx2_engine();
  put_weights("wan22-ti2v-5b-q8");
  put_weights("ltx-2.3-q4");
  test::put_encoder(kGemmaEncoderRepo);
  const fs::path loras = image::mlx_loras_dir();
  image::test_support::write_lora_file(loras / "style.safetensors", {{}}, /*kohya=*/true);
  image::test_support::write_lora_file(loras / "ltx.safetensors", {{}});
  const fs::path image = env.root() / "start.png";
  ASSERT_EQ(run_shell("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x64:d=0.04 -frames:v 1 '" + image.string() + "'"), 0);

  struct Case {
    const char* id;
    fs::path site;
    const char* lora;
    std::string lora_path;
  };
  // Each row names the folder of its engine, since the two keep separate logs, and a LoRA in a
  // format which that engine reads.
  const Case cases[] = {
      {"wan22-ti2v-5b-q8", wan, "style.safetensors", fs::canonical(loras / "style.safetensors").string()},
      {"ltx-2.3-q4", ltx, "ltx.safetensors", fs::canonical(loras / "ltx.safetensors").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const json answer = start({{"id", c.id}, {"prompt", "from a picture"}, {"seed", 5}, {"init_image", image.string()},
                               {"loras", json::array({json::array({c.lora, 0.5})})}});
    ASSERT_TRUE(answer.contains("jobId")) << answer.dump();
    const auto done = finished();
    EXPECT_EQ(done.status, "complete") << json(done.logs).dump();
    const auto argv = calls(c.site).back()["argv"].get<std::vector<std::string>>();
    // Guards the step back from the end below, which needs at least seven arguments. Those seven
    // cover the seed, the LoRA and the image, so the order of all three is fixed and not just the
    // last place.
    ASSERT_GE(argv.size(), 7u);
    const std::vector<std::string> tail(argv.end() - 7, argv.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"--seed", "5", "--lora", c.lora_path, "0.5", "--image", image.string()}));
  }
}

TEST_F(VideoJobs, RefusalsLeaveTheSlotAlone) {
  video_engine();
  put_weights("ltx-2-distilled");
  put_weights("wan22-ti2v-5b-q8");
  put_weights("wan21-t2v-1.3b");
  // Most of the paths here do not exist, which shows the order of the checks. Where the model
  // lacks the feature, the answer names the model and not the missing file. LTX-2 Distilled does
  // take a start image, so there the missing file is reported.
  const std::pair<json, std::string> cases[] = {
      {{{"id", "nope"}, {"prompt", "p"}}, "unknown video model id: nope"},
      {{{"id", "wan21-t2v-1.3b"}, {"prompt", "p"}, {"init_image", "/nowhere.png"}},
       "Wan 2.1 T2V 1.3B makes video from text and cannot start from an image. Omit init_image, or pick a model that "
       "takes a start image."},
      {{{"id", "ltx-2.3-dev"}, {"prompt", "p"}}, "model ltx-2.3-dev is not installed. Run video_install_model first."},
      {{{"id", "ltx-2-distilled"}, {"prompt", "p"}, {"loras", {{{"name", "missing.safetensors"}}}}},
       "LTX-2 Distilled takes no LoRA on a Mac. Turn the LoRA stack off, or pick a Wan or a quantized LTX model."},
      {{{"id", "ltx-2-distilled"}, {"prompt", "p"}, {"init_image", "/nowhere.png"}},
       "init_image not found: /nowhere.png. Pass the absolute path of a real image file, or omit init_image for "
       "text-to-video."},
      {{{"id", "ltx-2-distilled"}, {"prompt", "p"}, {"audio", "/nowhere.wav"}},
       "LTX-2 Distilled cannot run Talking Character. Pick LTX-2.3 Distilled 4-bit."},
      {{{"id", "ltx-2-distilled"}, {"prompt", "p"}, {"motion_video", "/nowhere.mp4"}},
       "LTX-2 Distilled cannot follow a motion video. Pick an LTX-2.3 model for Motion Control."},
      {{{"id", "ltx-2-distilled"}, {"prompt", "p"}, {"width", 512}}, "Pass both width and height, or neither for the model's own size."},
      {{{"id", "ltx-2-distilled"}, {"prompt", "p"}, {"steps", 30}},
       "LTX-2 Distilled runs its own steps on a Mac, and takes no step count."},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(start(args), (json{{"error", text}})) << args.dump();
  context.total_ram_bytes = [] { return 16ULL << 30; };
  // The arguments are valid and the model is installed, so the 16 GiB set above is the one reason
  // left to refuse.
  EXPECT_EQ(start({{"id", "wan22-ti2v-5b-q8"}, {"prompt", "p"}}),
            (json{{"error",
                   "Wan 2.2 TI2V 5B 8-bit needs a Mac with 32 GB of memory, and this one has 16 GB. It was not started, "
                   "because loading it would freeze this Mac. Pick a smaller model."}}));
  // With an empty request the music text still comes first, so a track in progress is looked for
  // before the arguments are read.
  context.music_busy = [] { return true; };
  EXPECT_EQ(start(json::object()),
            (json{{"error", "A track is being made on this Mac. Wait for it to finish, then start the video."}}));
  EXPECT_EQ(progress().status, "idle");
  EXPECT_TRUE(progress().logs.empty());
}

}  // namespace
}  // namespace velto::media
