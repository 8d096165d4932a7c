/*
 * Checks the arithmetic and the dataset file that prepare a training run, and the way a run is
 * cancelled. The dataset text is compared literally once and then read back by a real TOML parser
 * in Python. Cancelling is tried on a live child process, with the flag and the pid shared through
 * the trainer state.
 */
#include "training/training_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "comfy/comfy_test_fixture.h"
#include "process/spawn.h"

namespace velto::training {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::comfy::read_file;
using test::comfy::wait_until;
using test::comfy::write_file;

TEST(TrainingRunTest, RepeatsFollowStepsPerPhotoWithinTwoToForty) {
  struct Case {
    uint32_t steps;
    uint64_t photos;
    uint32_t expected;
  };
  // The values fit steps / photos / 8 rounded down and then clamped: 1200 / 4 / 8 is 37.5 and
  // gives 37, 1200 / 100 / 8 is 1.5 and rises to 2, 4000 / 4 / 8 is 125 and drops to 40.
  for (const auto& c : {Case{1200, 4, 37}, Case{1200, 40, 3}, Case{1200, 100, 2}, Case{4000, 4, 40}}) {
    EXPECT_EQ(training_num_repeats(c.steps, c.photos), c.expected) << c.steps << " / " << c.photos;
  }
}

TEST(TrainingRunTest, DatasetFileHasItsElevenLinesAndReadsBackWithAnApostrophe) {
  EXPECT_EQ(training_dataset_toml("/t/train/Kite/img", "/t/train/Kite/cache", false, 37),
            "[general]\nresolution = [768, 768]\ncaption_extension = \".txt\"\nbatch_size = 1\nenable_bucket = true\n"
            "bucket_no_upscale = false\n\n[[datasets]]\nimage_directory = \"/t/train/Kite/img\"\n"
            "cache_directory = \"/t/train/Kite/cache\"\nnum_repeats = 37\n");

  test::TempEnv env;
  // Holds both quote characters, so the path breaks the file unless the writer quotes or escapes
  // it properly for TOML.
  const fs::path set = env.root() / "O'Brien's sets" / "say \"hi\"";
  const fs::path file = env.root() / "dataset.toml";
  write_file(file, training_dataset_toml(set / "img", set / "cache", true, 2));
  const fs::path reader = env.root() / "read.py";
  write_file(reader,
             "import sys, tomllib\n"
             "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
             "s = d['datasets'][0]\n"
             "print(d['general']['resolution'][0], s['num_repeats'])\n"
             "print(s['image_directory'])\n"
             "print(s['cache_directory'])\n");
  process::ChildCommand python("/usr/bin/python3");
  python.arg(reader.string()).arg(file.string());
  python.stdout_mode = process::Stdio::kPipe;
  auto out_file = env.root() / "out.txt";
  python.output_file = out_file;
  auto child = process::spawn_child(python);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait()->success()) << read_file(out_file);
  // The true flag gives a resolution of 512, where false gave 768 above.
  EXPECT_EQ(read_file(out_file), "512 2\n" + (set / "img").string() + "\n" + (set / "cache").string() + "\n");
}

TEST(TrainingRunTest, CancelRaisesTheFlagAndKillsTheWaitedChild) {
  CharacterTrainerState trainer = new_character_trainer_state();
  cancel_character_training(trainer);  // nothing running: only the flag
  EXPECT_TRUE(trainer.cancel->load());

  process::ChildCommand sleeper("/bin/sleep");
  sleeper.arg("600");
  auto child = process::spawn_child(sleeper);
  ASSERT_TRUE(child);
  // Cancelling finds the child only through this pid, so it must be set before the call.
  trainer.child_pid->set(child->id());
  cancel_character_training(trainer);
  // The pid is taken out by the cancel, so a later one cannot signal a number the system may have
  // reused.
  EXPECT_EQ(trainer.child_pid->snapshot(), std::nullopt);
  // The sleep lasts 600 seconds, so an exit within 10 comes from the kill.
  auto status = child->wait_for(10s);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->signal, SIGKILL);
}

}  // namespace
}  // namespace velto::training
