// The Mac image job's run supervision with real children: the progress bar,
// how every ending reads, the stop before and during a run, the time limit,
// the pid file and the bounded output tails.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "image/image_run.h"
#include "image/image_run_output.h"
#include "image/mlx_image_slots.h"
#include "python/python_command.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs short Python scripts as real child processes and checks what the runner reports and leaves
// behind. Tests of endings call finish_mflux_run through the fixture, while those that need
// captured lines or their own label call run_engine_child directly. Both work on one
// ImageRunState, through which a stop, a claim and a running child see each other. Tests that
// interfere with a live child start it on a second thread, wait for a file as the sign that it
// runs, act from the test thread and join before checking cleanup.
process::ChildCommand python(const std::string& script) {
  process::ChildCommand command = python::python_command_str("/usr/bin/python3");
  command.arg("-c").arg(script);
  command.stdin_mode = process::Stdio::kNull;
  return command;
}

// The condition is tested before the clock, so it runs at least once even with a zero limit.
// Sleeping 20 ms between tries keeps the wait from using a whole core.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The count before the "/" is accepted only when the number after it equals the expected total, so
// 4/4 sets nothing in a run of 9. A count above the total is clamped: 12/9 gives 9. A total of 0
// gives no step, even for a bar reading 0/0.
TEST(ProgressBarTest, OnlyABarOfTheExpectedTotalSetsTheStep) {
  struct Case {
    std::string_view line;
    uint32_t total;
    std::optional<uint32_t> step;
  };
  const Case cases[] = {
      {"100%|##########| 4/4 [00:03<00:00,  1.20it/s]", 4, 4},
      {"100%|##########| 4/4 [00:03<00:00,  1.20it/s]", 9, std::nullopt},
      {"33%|###       | 3/9 [00:01<00:02,  2.5s/it]", 9, 3},
      {"weird|12/9 [00:01]", 9, 9},
      {"x | +7/9", 9, 7},
      {"no bar here", 4, std::nullopt},
      {"50%|#####     | 2 of 4", 4, std::nullopt},
      {"50%|#####| ab2/4", 4, std::nullopt},
      {"50%|#####| 2/ [..]", 4, std::nullopt},
      {"0%|     | 0/0 [00:00]", 0, std::nullopt},
      {"download | 1/4 | 99/100", 4, std::nullopt},  // read after the last "|"
  };
  for (const Case& c : cases) EXPECT_EQ(progress_step(c.line, c.total), c.step) << c.line << " of " << c.total;
}

// The search goes from the last line backwards. In the traceback the memory report and the bar are
// passed over, so "ValueError: bad size" wins. When only noise is left the answer is nothing, and
// a bar counts as noise even without a "|".
TEST(EngineOutputTest, TheMeaningfulLineSkipsBarsFramesCaretsAndTheMemoryReport) {
  const std::vector<std::string> traceback{
      "Traceback (most recent call last):", "File \"/x/mflux/run.py\", line 3, in main", "model.generate()",
      "^^^^^^^^", "ValueError: bad size", "100%|##| 4/4 [00:01<00:00, 2.00it/s]", "Peak MLX memory: 3.1 GB"};
  EXPECT_EQ(last_meaningful_line(traceback), "ValueError: bad size");
  EXPECT_EQ(last_meaningful_line({"^", "Peak MLX memory: 1 GB", "2/4 [00:02<00:02, 1.5s/it]"}), std::nullopt);
  // The name may contain spaces and ends with its .safetensors extension, so the "(0 of 12)"
  // behind it is dropped. A name with another extension gives nothing.
  EXPECT_EQ(unapplied_lora_name("[mflux] No LoRA layers were applied from my style.safetensors (0 of 12)"),
            "my style.safetensors");
  EXPECT_EQ(unapplied_lora_name("No LoRA layers were applied from x.bin"), std::nullopt);
}

class ImageRunTest : public ::testing::Test {
 protected:
  fs::path output() const { return env_.root() / "out.png"; }
  fs::path pid_file() const { return env_.root() / "mlx" / "mflux-run.pid"; }
  // The 4 is the expected step total. The default limit of 60 s is longer than the 30 s sleeps
  // used below, so those children end by a stop and not by the limit.
  core::Status finish(const std::string& script, std::chrono::milliseconds limit = 60s) {
    return finish_mflux_run(state_, python(script), output(), 4, pid_file(), limit);
  }

  test::TempEnv env_;
  // Shared by the test thread and the thread that runs the child. Each test gets a new fixture, so
  // no claim or stop flag carries over from another test.
  ImageRunState state_;
};

TEST_F(ImageRunTest, EveryEndingReadsAsOneSentenceAndAFailureLeavesNoPartialImage) {
  // Each failing child first writes a partial picture, which must be gone.
  const std::string partial = "open(r'" + output().string() + "','wb').write(b'partial')\n";
  struct Case {
    std::string script;
    std::optional<std::string> error;  // nothing: success
  };
  // A death by signal reads as 128 plus the signal number, so signal 9 gives 137. Of the 400
  // letters, 300 are kept before the ellipsis. Exit code 0 without a picture is still a failure,
  // and its text quotes the line from standard output, not the warning from standard error. The
  // success case stands last because its picture stays on disk, and the cases before it expect
  // none there.
  const Case cases[] = {
      {partial + "import sys\nprint('Traceback (most recent call last):', file=sys.stderr)\n"
                 "print('  File \"/m/run.py\", line 3, in main', file=sys.stderr)\n"
                 "print('RuntimeError: [metal] out of memory', file=sys.stderr)\n"
                 "print('Peak MLX memory: 12.5 GB', file=sys.stderr)\nsys.exit(1)",
       "The image engine stopped: RuntimeError: [metal] out of memory"},
      {partial + "import sys; sys.exit(1)", "The image engine stopped with exit code 1 and no message."},
      {partial + "import os; os.kill(os.getpid(), 9)", "The image engine stopped with exit code 137 and no message."},
      {partial + "import sys\nprint('No LoRA layers were applied from anime.safetensors', file=sys.stderr)\n"
                 "sys.exit(2)",
       "anime.safetensors is not a LoRA for this model: none of its layers has a name this model knows. Take it "
       "off the stack, or pick one made for this model."},
      {partial + "import sys; print('E' * 400, file=sys.stderr); sys.exit(3)",
       "The image engine stopped: " + std::string(300, 'E') + "…"},
      {"pass", "The image engine finished without writing an image."},
      {"print('nothing to do'); import sys; print('warn', file=sys.stderr)",
       "The image engine finished without writing an image: nothing to do"},
      {"open(r'" + output().string() + "','wb').write(b'png')", std::nullopt},
  };
  // All cases go through the same state and paths, so each run must release both for the next one
  // to start.
  for (const Case& c : cases) {
    auto ended = finish(c.script);
    if (c.error) {
      ASSERT_FALSE(ended) << c.script;
      EXPECT_EQ(ended.error().message, *c.error);
      EXPECT_FALSE(fs::exists(output())) << "the partial output is removed: " << c.script;
    } else {
      EXPECT_TRUE(ended) << ended.error().message;
      EXPECT_TRUE(fs::exists(output()));
    }
    EXPECT_FALSE(fs::exists(pid_file())) << c.script;
    EXPECT_FALSE(image_run_in_progress(state_));
  }
}

TEST_F(ImageRunTest, APidFileNamesTheChildWhileItRuns) {
  std::thread run([&] { (void)finish("import time; time.sleep(30)"); });
  ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file()); }));
  std::string written;
  std::ifstream(pid_file()) >> written;
  {
    // The run thread writes busy and pid, so they are read under the mutex. The inner scope
    // releases it before the calls below, which work on the same state.
    std::lock_guard hold(state_.child_mutex);
    EXPECT_TRUE(state_.busy);
    EXPECT_EQ(written, std::to_string(state_.pid)) << "decimal, no line end";
  }
  EXPECT_TRUE(image_run_in_progress(state_));
  EXPECT_TRUE(stop_mlx_image_run_child(state_));
  // The run thread does the cleanup, so the pid file and the busy state are certain only after the
  // join.
  run.join();
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_FALSE(image_run_in_progress(state_));
  EXPECT_FALSE(stop_mlx_image_run_child(state_)) << "nothing left to stop";
}

TEST_F(ImageRunTest, AStopDuringTheRunEndsTheTreeAndSaysTheAppStoppedIt) {
  const fs::path grandchild_pid = env_.root() / "grandchild.pid";
  auto claim = claim_image_run(state_, std::string("run-1"));
  ASSERT_TRUE(claim);
  core::Status ended;
  std::thread run([&] {
    ended = finish("import subprocess,time\n"
                   "p = subprocess.Popen(['sleep', '60'])\n"
                   "open(r'" + grandchild_pid.string() + "','w').write(str(p.pid))\n"
                   "time.sleep(60)");
  });
  // Python creates the file before the number reaches it, so existence alone could let the test
  // read an empty file.
  ASSERT_TRUE(wait_until([&] { return fs::exists(grandchild_pid) && fs::file_size(grandchild_pid) > 0; }));
  EXPECT_FALSE(stop_image_run_with_id(state_, "run-2")) << "another run's id stops nothing";
  EXPECT_TRUE(stop_image_run_with_id(state_, "run-1"));
  run.join();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, kImageStoppedByAppText);
  // If the number can't be read it stays 0, and kill(0, 0) addresses the test's own process group
  // and succeeds. The check below then fails instead of passing by accident.
  pid_t grandchild = 0;
  std::ifstream(grandchild_pid) >> grandchild;
  // Signal 0 delivers nothing and only asks whether the process exists. A killed process still
  // exists until it is reaped, hence the polling.
  EXPECT_TRUE(wait_until([&] { return ::kill(grandchild, 0) != 0; }, 5s)) << "the whole tree ends";
  // A flag left set would stop the next run before it starts, as the next test shows.
  EXPECT_FALSE(state_.stop_requested.load()) << "the runner consumed the stop";
}

TEST_F(ImageRunTest, AStopAfterTheClaimButBeforeTheStartStartsNoChild) {
  const fs::path marker = env_.root() / "started";
  auto claim = claim_image_run(state_, std::nullopt);
  ASSERT_TRUE(claim);
  EXPECT_FALSE(claim_image_run(state_, std::nullopt)) << "one job at a time";
  // The stop counts as accepted although no child exists yet, because the claim already marks a
  // job that is about to start one.
  EXPECT_TRUE(stop_mlx_image_run_child(state_));
  auto ended = finish("open(r'" + marker.string() + "','w')");
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, kImageStoppedByAppText);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(state_.stop_requested.load());
  claim.reset();
  EXPECT_TRUE(claim_image_run(state_, std::nullopt)) << "released with the claim";
}

TEST_F(ImageRunTest, ASecondChildIsRefusedWhileOneRuns) {
  std::thread run([&] { (void)finish("import time; time.sleep(30)"); });
  ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file()); }));
  // The fields are the command, the step total, the pid file, the time limit, the text for
  // standard input and the label. The separate pid file shows that the refusal comes from the
  // shared state and not from a file already there.
  auto second = run_engine_child(state_, {python("pass"), 1, env_.root() / "second.pid", 10s, std::nullopt, "x"});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kImageRunBusyText);
  stop_mlx_image_run_child(state_);
  run.join();
}

// The message says an hour whatever limit was passed, here 300 ms. The grandchild inherits the
// output pipes, so if it survived, reading them to the end could take its full 60 s. The 20 s
// bound catches that.
TEST_F(ImageRunTest, TheTimeLimitEndsTheTreeWithTheOneHourText) {
  const auto began = std::chrono::steady_clock::now();
  auto ended = finish("import subprocess,time\nsubprocess.Popen(['sleep', '60'])\ntime.sleep(60)", 300ms);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, "The image engine did not finish within an hour and was stopped.");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "the grandchild holds no pipe open";
  EXPECT_FALSE(fs::exists(pid_file()));
}

TEST_F(ImageRunTest, OutputIsBoundedPerLineAndPerStream) {
  auto long_line =
      run_engine_child(state_, {python("import sys; sys.stdout.write('a' * 5000)"), 1, pid_file(), 30s, {}, "x"});
  ASSERT_TRUE(long_line) << long_line.error().message;
  ASSERT_EQ(long_line->stdout_lines.size(), 1u);
  // The line has no line end and is still returned, cut from 5000 to 4096 bytes.
  EXPECT_EQ(long_line->stdout_lines[0], std::string(4096, 'a'));

  // 100 MB on each stream, in lines of 1000 bytes, then numbered last lines.
  const std::string flood =
      "import sys\nrow = 'x' * 999 + '\\n'\n"
      "for stream in (sys.stdout, sys.stderr):\n"
      "    for _ in range(100_000): stream.write(row)\n"
      "for i in range(50): print('out', i); print('err', i, file=sys.stderr)\n";
  auto flooded = run_engine_child(state_, {python(flood), 1, pid_file(), 120s, {}, "x"});
  ASSERT_TRUE(flooded) << flooded.error().message;
  EXPECT_TRUE(flooded->exited);
  // The child can only finish if both pipes are emptied while it runs, since a full pipe blocks
  // its writes.
  EXPECT_EQ(flooded->exit_code, 0);
  ASSERT_EQ(flooded->stdout_lines.size(), 40u);
  ASSERT_EQ(flooded->stderr_lines.size(), 40u);
  // The last 40 lines are kept: of 0 to 49 the first left is 50 - 40 = 10.
  EXPECT_EQ(flooded->stdout_lines.front(), "out 10");
  EXPECT_EQ(flooded->stderr_lines.back(), "err 49");
}

TEST_F(ImageRunTest, StandardInputTextReachesTheChildAndBarsSetTheStep) {
  const std::string script =
      "import sys\nfrom tqdm import tqdm\ntext = sys.stdin.read()\n"
      "for _ in tqdm(range(4), file=sys.stderr): pass\n"
      "for _ in tqdm(range(7), file=sys.stderr): pass\n"  // another bar's size changes nothing
      "print(text.upper())\nsys.stdout.buffer.write(b'bad \\xff byte\\n')\n";
  // python() sets standard input to null, yet the text given here reaches the child. The script
  // reads to the end of input, so the runner must also close the pipe after writing. The byte 0xff
  // is not valid UTF-8 and comes back as U+FFFD. The system Python needs tqdm for this test.
  auto ran = run_engine_child(state_, {python(script), 4, pid_file(), 30s, std::string("hello"), "x"});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->stdout_lines, (std::vector<std::string>{"HELLO", "bad \uFFFD byte"}));
  EXPECT_EQ(state_.step.load(), 4u);
  EXPECT_EQ(state_.total_steps.load(), 4u);
}

TEST_F(ImageRunTest, AChildThatCannotStartIsNamedByItsLabel) {
  process::ChildCommand missing("/nonexistent/python");
  auto ran = run_engine_child(state_, {missing, 1, pid_file(), 10s, std::nullopt, "prompt enhancer"});
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().message.starts_with("Could not start the prompt enhancer: ")) << ran.error().message;
  // A failed start must release the state too, or later runs would be refused as busy.
  EXPECT_FALSE(image_run_in_progress(state_));
}

}  // namespace
}  // namespace velto::image
