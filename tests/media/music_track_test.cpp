// The track job on this machine with the Mac branch switched on: the real
// runner script in a venv of Debian's python3 (numpy and soundfile from the
// system) against the stand-in acestep package. The refusals before the
// claim, what of the arguments reaches the engine, the track on disk, the
// runner's failure exits, a second start and the cancels.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>

#include "core/paths.h"
#include "media/music_fixture.h"
#include "media/music_track.h"
#include "process/spawn.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint64_t kGiB = uint64_t{1} << 30;

class MusicTrack : public ::testing::Test {
 protected:
  test::TempEnv env;
  MusicRunState run;
  MediaMembers members;
  // The lambda in SetUp reads this at every call, so a test changes the machine's memory by
  // assigning to it, even between two starts.
  std::atomic<uint64_t> ram{64 * kGiB};
  fs::path acestep;

  void SetUp() override {
    members.platform.mac_engines = true;
    members.music = &run;
    members.music_install = core::new_install_slot();
    members.total_ram_bytes = [this] { return ram.load(); };
  }
  // A job a failed test left behind must not outlive the run state.
  void TearDown() override {
    // The stop has to come first: the wait alone would last until the child ended by itself.
    stop_music_run_child(run);
    test::wait_music_idle(members);
  }
  void install_engine() {
    acestep = test::put_music_runner_env(members.music_source_host);
    test::put_music_weights();
  }
  // The answer comes back once the job is started or refused, not when the track is done; the
  // outcome is read from the progress record.
  core::Result<json> start(const json& args) { return generate_track(members, args); }
  static std::string text_of(const core::Result<json>& answer) {
    return answer ? answer->dump() : answer.error().message;
  }
  // Starts a job and waits for its end; the reply and the final record.
  std::pair<json, json> make(const json& args) {
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // A refused start yields a null reply, and the wait for idle still runs.
    auto reply = start(args);
    EXPECT_TRUE(reply) << text_of(reply);
    return {reply ? *reply : json(), test::wait_music_idle(members)};
  }
};

TEST_F(MusicTrack, RefusalsBeforeTheClaimLeaveTheRecordAlone) {
  EXPECT_EQ(text_of(start({{"prompt", "lofi"}})),
            "ACE-Step 1.5 Turbo is not installed. Install it in the Model Manager first.");
  // The environment without the runner is enough, since none of the starts below gets as far as a
  // child.
  test::put_music_env(members.music_source_host);
  test::put_music_weights();
  // The two callbacks capture these by reference, so a row switches a reason on or off just by
  // assigning to them.
  bool training = false;
  bool image = false;
  members.training_in_progress = [&] { return training; };
  members.image_engine_busy = [&] { return image; };
  struct Case {
    const char* name;
    json args;
    std::function<void()> arrange;
    std::string text;
  };
  // The rows run in order and share state: what arrange sets stays set. The training row therefore
  // puts the memory back to 64 GB and the image row clears the training flag, or the earlier
  // reason would answer first. 47.4 GB rounds to 47 and is refused below 48.
  const Case cases[] = {
      {"no prompt", json::object(), [] {}, "missing field `prompt`"},
      {"prompt of another type", {{"prompt", 5}}, [] {}, "invalid type: integer `5`, expected a string"},
      {"arguments that are no record", json("lofi"), [] {}, "invalid type: string \"lofi\", expected a record"},
      {"prompt of spaces", {{"prompt", "  \n "}}, [] {}, "Describe the track first. Genre, mood, tempo."},
      {"47.4 GB", {{"prompt", "lofi"}}, [&] { ram = static_cast<uint64_t>(47.4 * kGiB); },
       "ACE-Step 1.5 Turbo needs a Mac with 48 GB of memory, and this one has 47 GB. It was not started, because "
       "loading it would freeze this Mac."},
      {"training", {{"prompt", "lofi"}}, [&] { ram = 64 * kGiB; training = true; },
       "A character is being trained on this Mac. Wait for it to finish or stop it, then try again."},
      {"image", {{"prompt", "lofi"}}, [&] { training = false; image = true; },
       "An image is being generated on this Mac. Wait for it to finish, then make the track."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(text_of(start(c.args)), c.text);
  }
  // With the image flag cleared, the video child is the one reason left for the refusal.
  image = false;
  // A real process plays the running video, because RunningVideo takes ownership of a spawned
  // child. Thirty seconds is far longer than the check needs, and it is killed right after.
  process::ChildCommand sleeper("/bin/sleep");
  sleeper.arg("30");
  auto video = process::spawn_child(sleeper);
  ASSERT_TRUE(video);
  members.video_child = core::make_shared_guarded<std::optional<RunningVideo>>(RunningVideo{std::move(*video), std::nullopt});
  EXPECT_EQ(text_of(start({{"prompt", "lofi"}})),
            "A video is being generated on this Mac. Wait for it to finish, then make the track.");
  {
    auto held = members.video_child->lock();
    (void)held.get()->child.kill();
    (void)held.get()->child.wait();
  }
  // After all these refusals the record still says idle with no job, so a refused start neither
  // claims the run nor writes an error into it.
  const json progress = mlx_music_progress(members);
  EXPECT_EQ(progress["status"], "idle");
  EXPECT_EQ(progress["job"], nullptr);
}

TEST_F(MusicTrack, WhatOfTheArgumentsReachesTheEngine) {
  install_engine();
  struct Case {
    const char* name;
    json args;
    uint32_t seconds;
    std::optional<uint32_t> seed;  // nothing: drawn
    std::string lyrics;            // in the job file
  };
  // 601 bytes but 600 characters, as the last one takes two bytes in UTF-8. The caption is
  // expected to be the first 512, so the accented letter lies well past the cut.
  const std::string long_prompt = std::string(599, 'p') + "\xc3\xa9";
  // Seconds are rounded and then held between 10 and 240: 7 gives 10, 10.4 gives 10, 10.5 gives 11
  // and 300 gives 240, with 120 when absent. A seed keeps its low 32 bits, so 2^32 + 5 becomes 5,
  // while -1 or no seed means one is drawn. Lyrics without a tag are trimmed and put under
  // [Verse]; lyrics that already hold a tag line arrive unchanged.
  const Case cases[] = {
      {"defaults", {{"prompt", " lofi "}}, 120, std::nullopt, ""},
      {"7 s, seed 5", {{"prompt", "lofi"}, {"seconds", 7}, {"seed", 5}}, 10, 5u, ""},
      {"10.4 s, seed -1", {{"prompt", "lofi"}, {"seconds", 10.4}, {"seed", -1}}, 10, std::nullopt, ""},
      {"10.5 s, seed 2^32 + 5", {{"prompt", "lofi"}, {"seconds", 10.5}, {"seed", (int64_t{1} << 32) + 5}}, 11, 5u,
       ""},
      {"300 s, plain lyrics", {{"prompt", "lofi"}, {"seconds", 300}, {"seed", 1}, {"lyrics", " one\ntwo "}}, 240, 1u,
       "[Verse]\none\ntwo"},
      {"tagged lyrics", {{"prompt", "lofi"}, {"seed", 1}, {"lyrics", "one\n  [Chorus]  \ntwo"}}, 120, 1u,
       "one\n  [Chorus]  \ntwo"},
      {"blank lyrics", {{"prompt", "lofi"}, {"seed", 1}, {"lyrics", "  \n\n "}}, 120, 1u, ""},
      {"long prompt", {{"prompt", long_prompt}, {"seed", 1}}, 120, 1u, ""},
  };
  size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [reply, progress] = make(c.args);
    EXPECT_EQ(progress["status"], "complete") << progress.dump(1);
    EXPECT_EQ(reply["seconds"], c.seconds);
    EXPECT_EQ(reply["steps"], 8);
    // A drawn seed can't be known beforehand. For those rows the checks below still require the
    // engine to get the very seed that the reply names.
    if (c.seed) {
      EXPECT_EQ(reply["seed"], *c.seed);
    }
    const auto recorded = test::acestep_calls(acestep);
    // The recorded calls pile up over the rows, so the count must grow by exactly one per job.
    // Only then is the last entry the call of this row.
    ASSERT_EQ(recorded.size(), ++calls);
    const json& params = recorded.back()["params"];
    EXPECT_EQ(params["duration"], static_cast<double>(c.seconds));
    EXPECT_EQ(params["seed"], reply["seed"]);
    // Blank lyrics reach the engine as the [Instrumental] tag together with the instrumental flag,
    // never as an empty text.
    EXPECT_EQ(params["lyrics"], c.lyrics.empty() ? "[Instrumental]" : c.lyrics);
    EXPECT_EQ(params["instrumental"], c.lyrics.empty());
    EXPECT_EQ(params["inference_steps"], 8);
    // The seed goes to the engine twice, in the parameters and in the config's list, and both have
    // to match the reply.
    EXPECT_EQ(recorded.back()["config"]["seeds"], json::array({reply["seed"]}));
    const std::string caption = params["caption"];
    EXPECT_EQ(caption, c.args["prompt"] == long_prompt ? std::string(512, 'p') : "lofi");
  }
}

TEST_F(MusicTrack, TheTrackIsASixteenBitWaveAtTheEnginesRate) {
  install_engine();
  // The counterpart of the refused 47.4 GB: 47.6 rounds up to 48, so the start is let through.
  ram = static_cast<uint64_t>(47.6 * kGiB);
  struct Case {
    int rate;
    const char* soxi_rate;
  };
  // A rate of 0 from the engine is no usable rate, and the file is then expected at 48000.
  for (const Case& c : {Case{24000, "24000"}, Case{0, "48000"}}) {
    SCOPED_TRACE(c.rate);
    // The first report is half of 8 steps, and the final record still says step 4. The second one
    // lies above 1: its text becomes the detail, but the step does not move past 4.
    test::set_acestep(acestep, {{"rate", c.rate}, {"progress", {{0.5, ""}, {1.7, "last step"}}}});
    auto [reply, progress] = make({{"prompt", "lofi"}, {"seconds", 12}});
    const std::string job = reply["jobId"];
    EXPECT_EQ(job.size(), 32u);
    EXPECT_EQ(reply["output"], (core::music_dir() / ("music-" + job + ".wav")).string());
    EXPECT_EQ(progress["status"], "complete") << progress.dump(1);
    EXPECT_EQ(progress["job"], job);
    EXPECT_EQ(progress["percent"], 100);
    EXPECT_EQ(progress["phase"], "Making the track");
    EXPECT_EQ(progress["detail"], "last step");
    EXPECT_EQ(progress["step"], 4);
    EXPECT_EQ(progress["steps"], 8);
    EXPECT_EQ(progress["error"], nullptr);
    const std::string output = reply["output"];
    // soxi prints one bare value per call: the rate, the bits per sample and the channels. grep -x
    // wants the whole line to match, so 2 can't pass for 24, and the && chain exits with 0 only if
    // all three hold.
    const std::string soxi = "soxi -r '" + output + "' | grep -qx " + c.soxi_rate + " && soxi -b '" + output +
                             "' | grep -qx 16 && soxi -c '" + output + "' | grep -qx 2";
    EXPECT_EQ(std::system(soxi.c_str()), 0);
    // The job's work folder goes away on success too; the track itself lies in the music folder.
    EXPECT_FALSE(fs::exists(music_engine_dir() / "work" / "jobs" / job));
  }
}

TEST_F(MusicTrack, TheRunnersFailuresEndTheJobWithTheEnginesText) {
  install_engine();
  struct Case {
    const char* name;
    json behaviour;
    std::string error;
  };
  // Of a long engine error the last 600 characters are kept: 700 x and the 10 of "no weights"
  // shrink to 590 x and those 10, so the end of the message survives. With no audio an empty error
  // gives way to the status message, and with neither there is a fixed text.
  const Case cases[] = {
      {"diffusion model", {{"load_fail", std::string(700, 'x') + "no weights"}},
       "The music engine stopped: " + std::string(590, 'x') + "no weights"},
      {"no audio", {{"no_audio", {{"error", ""}, {"status_message", "out of tokens"}}}},
       "The music engine stopped: out of tokens"},
      {"no audio, no text", {{"no_audio", json::object()}}, "The music engine stopped: no audio came back"},
      {"exception", {{"raise", "boom"}}, "The music engine stopped: RuntimeError: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::set_acestep(acestep, c.behaviour);
    auto [reply, progress] = make({{"prompt", "lofi"}});
    EXPECT_EQ(progress["status"], "error");
    EXPECT_EQ(progress["error"], c.error);
    // The reply named this path when the job started, before the outcome was known. A failed job
    // must leave no file there.
    EXPECT_FALSE(fs::exists(reply["output"].get<std::string>()));
  }
  // The song writer that does not load is only a note.
  test::set_acestep(acestep, {{"lm_fail", "no lm"}, {"progress", {{0.5, ""}}}});
  auto [reply, progress] = make({{"prompt", "lofi"}});
  EXPECT_EQ(progress["status"], "complete");
  // The progress report at 0.5 carries an empty text, and that must not wipe the note about the
  // song-writing model.
  EXPECT_EQ(progress["detail"], "the song-writing model did not load, the track is made without it: no lm");
  EXPECT_EQ(test::acestep_calls(acestep).back()["params"]["thinking"], false);
}

TEST_F(MusicTrack, OneJobAtATimeAndCancelsNameTheirRun) {
  install_engine();
  test::set_acestep(acestep, {{"silence", 30}});
  // The first job waits for the image server: a second start is refused by
  // the claim alone.
  std::promise<void> unload_entered;
  // The callback keeps a copy of the shared future. A plain future can only be moved, which would
  // make the lambda impossible to copy into a std::function.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  members.unload_image_model = [&unload_entered, released]() -> json {
    unload_entered.set_value();
    released.wait();
    return nullptr;
  };
  // The start blocks inside the unload callback, so it needs a thread of its own while this one
  // tries the second start.
  auto first = std::async(std::launch::async, [&] { return start({{"prompt", "lofi"}, {"run", "r1"}}); });
  if (unload_entered.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // FAIL returns from the test, and the destructor of the async future then waits for its
    // thread. Without the release that thread could sit in the callback for good and the test
    // would hang.
    release.set_value();
    FAIL() << "the first job never began freeing memory";
  }
  EXPECT_EQ(text_of(start({{"prompt", "again"}})), kMusicAlreadyRunningText);
  EXPECT_EQ(mlx_music_progress(members)["phase"], "Freeing memory");
  release.set_value();
  auto reply = first.get();
  ASSERT_TRUE(reply) << text_of(reply);
  // The callback must not run again: it would set unload_entered a second time, and a promise
  // throws on that.
  members.unload_image_model = nullptr;
  // The start has returned by now, but the job goes on behind it and still refuses another.
  EXPECT_EQ(text_of(start({{"prompt", "again"}})), kMusicAlreadyRunningText);

  // A cancel that names another run is answered with ok yet stops nothing, and the job keeps
  // running. Only the matching name ends it.
  EXPECT_EQ(mlx_music_cancel(members, {{"run", "r2"}}), (json{{"ok", true}, {"stopped", false}}));
  EXPECT_EQ(mlx_music_progress(members)["running"], true);
  EXPECT_EQ(mlx_music_cancel(members, {{"run", "r1"}}), (json{{"ok", true}, {"stopped", true}}));
  const json progress = test::wait_music_idle(members);
  EXPECT_EQ(progress["status"], "cancelled");
  EXPECT_EQ(progress["error"], "cancelled");
  EXPECT_EQ(progress["running"], false);
  EXPECT_FALSE(fs::exists(music_engine_dir() / "work" / "jobs" / (*reply)["jobId"].get<std::string>()));
  // Cancelling with no job left is no error, and null arguments are accepted as naming no run.
  EXPECT_EQ(mlx_music_cancel(members, json(nullptr)), (json{{"ok", true}, {"stopped", false}}));
}

TEST_F(MusicTrack, AStopWhileWaitingForTheImageServerEndsTheJobBeforeTheChild) {
  install_engine();
  // The cancel comes from inside the start's own call, when the run is claimed but has no child
  // yet. generate_track therefore can't hold a lock here that the cancel or the stop needs, or
  // this would deadlock.
  members.unload_image_model = [this]() -> json {
    EXPECT_EQ(mlx_music_cancel(members, json::object()), (json{{"ok", true}, {"stopped", true}}));
    return nullptr;
  };
  // The start itself reports the stop, so the job is already over and the record can be read
  // without waiting.
  EXPECT_EQ(text_of(start({{"prompt", "lofi"}})), kMusicStoppedText);
  const json progress = mlx_music_progress(members);
  EXPECT_EQ(progress["status"], "cancelled");
  EXPECT_EQ(progress["running"], false);
  EXPECT_TRUE(test::acestep_calls(acestep).empty());
  // is_empty throws if the folder is missing, so this expects the jobs folder to exist with
  // nothing left in it.
  EXPECT_TRUE(fs::is_empty(music_engine_dir() / "work" / "jobs"));
}

}  // namespace
}  // namespace velto::media
