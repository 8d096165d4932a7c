// The bounded child run: real children, real process trees.
#include <gtest/gtest.h>

#include <signal.h>

#include "process/child_env_scrub.h"
#include "process/process_table.h"
#include "python/run_with_timeout.h"
#include "python/python_fixture.h"

namespace velto::python {
namespace {

using test::python::PyEnv;

process::ChildCommand shell(const std::string& script) {
  auto command = core::child_command_str("/bin/sh");
  command.args = {"-c", script};
  return command;
}

TEST(RunWithTimeout, AnswersOutputsAndExitCode) {
  PyEnv env;
  struct Case {
    std::string script;
    std::string out, err;
    // A child ended by a signal is reported as 128 plus the signal number. `$$` is the shell's own
    // pid, so the third script ends itself with SIGTERM, number 15, and the code is 143.
    int code;
  } cases[] = {
      {"echo 3.12", "3.12\n", "", 0},
      {"echo out; echo err >&2; exit 1", "out\n", "err\n", 1},
      {"kill -TERM $$", "", "", 128 + 15},
  };
  for (const auto& c : cases) {
    auto run = run_with_timeout(shell(c.script));
    ASSERT_TRUE(run) << c.script;
    EXPECT_EQ(run->stdout_bytes, c.out);
    EXPECT_EQ(run->stderr_bytes, c.err);
    EXPECT_EQ(run->exit_code, c.code);
  }
}

TEST(RunWithTimeout, CutsOffAtTheLimitAndLeavesNothingRunning) {
  PyEnv env;
  // `$!` is the pid of the background sleep. It is written to the file before the second sleep
  // blocks the shell, so the test can watch the grandchild and not just the shell.
  auto run = run_with_timeout(shell("sleep 60 & echo $! > '" + (env.root() / "pid").string() + "'; sleep 60"),
                              std::chrono::seconds(1));
  EXPECT_FALSE(run);
  pid_t grandchild = std::stoi(test::python::read_file(env.root() / "pid"));
  // A killed process leaves the process table a little later, so its end is polled for.
  EXPECT_TRUE(test::comfy::wait_until([&] { return !test::comfy::pid_alive(grandchild); }, std::chrono::seconds(5)));
}

TEST(RunWithTimeout, AMissingProgramAnswersNothingAtOnce) {
  auto started = std::chrono::steady_clock::now();
  // A program that cannot start must give an empty answer immediately instead of using up the time
  // limit.
  EXPECT_FALSE(run_with_timeout(core::child_command_str("/nonexistent/python3")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(RunWithTimeout, AGrandchildHoldingThePipeDoesNotStretchTheAnswer) {
  PyEnv env;
  auto started = std::chrono::steady_clock::now();
  std::string pid_file = (env.root() / "pid").string();
  // The background sleep inherits the output pipe, so end of file would come only after 300
  // seconds. The answer therefore has to follow the shell's exit and still contain what was
  // written before it.
  auto run = run_with_timeout(shell("sleep 300 & echo $! > '" + pid_file + "'; echo hi"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stdout_bytes, "hi\n");
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_LT(took, std::chrono::seconds(3));
  // The sleeper was left behind by a shell that ended normally; end it here.
  ::kill(std::stoi(test::python::read_file(pid_file)), SIGKILL);
}

}  // namespace
}  // namespace velto::python
