/*
 * Runs real bash commands through run_shell_execute and checks the JSON reply for normal ends,
 * signals, timeouts and cancels. Commands that need watching write their children's pids to a file
 * in the test's temporary folder, and the test polls it to know when to act and whom to check
 * afterwards. The last test also starts background tasks in parallel and looks at their open
 * descriptors.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/paths.h"
#include "process/bg_task.h"
#include "process/shell_run.h"
#include "process_test_support.h"
#include "support/temp_env.h"

namespace velto::process {
namespace {

namespace fs = std::filesystem;

class ShellRunTest : public ::testing::Test {
 protected:
  // Sets an existing folder as cwd, so tests that don't concern the working folder never reach the
  // fallbacks.
  ShellRunArgs bash(const std::string& command) {
    ShellRunArgs args;
    args.command = command;
    args.shell = "bash";
    args.cwd = env_.root().string();
    return args;
  }
  // A file that does not exist yet gives an empty list, which lets callers poll it while the shell
  // is still starting.
  std::vector<uint32_t> read_pids(const fs::path& file) {
    std::vector<uint32_t> pids;
    std::ifstream in(file);
    for (uint32_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
  test::TempEnv env_;
};

TEST_F(ShellRunTest, AnswersOutputAndExitCode) {
  // A nonzero exit is still a reply, not an error. The colour codes are gone from stdout, and
  // stderr keeps its newline.
  auto reply = run_shell_execute(bash("printf '\\033[32mgreen\\033[0m'; echo oops >&2; exit 3"));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->dump(), R"({"stdout":"green","stderr":"oops\n","exitCode":3,"timedOut":false})");
}

TEST_F(ShellRunTest, LongOutputIsCutWithANote) {
  auto reply = run_shell_execute(bash("head -c 300000 /dev/zero | tr '\\0' a"));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ((*reply)["stdout"], std::string(262'144, 'a') +
                                    "\n[output truncated: 262144 of 300000 bytes shown]");
}

TEST_F(ShellRunTest, ASignalEndReportsOneHundredTwentyEightPlusTheSignal) {
  // The shell kills itself with signal 9, and 128 + 9 = 137.
  auto reply = run_shell_execute(bash("kill -9 $$"));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ((*reply)["exitCode"], 137);
}

TEST_F(ShellRunTest, StdinToAChildThatDoesNotReadLeavesUsAlive) {
  auto args = bash("true");
  // One MiB is more than a pipe normally holds, so the writer is still busy when the child exits.
  // Writing to a pipe without a reader raises SIGPIPE, which would end the test program unless it
  // is ignored.
  args.stdin_text = std::string(1 << 20, 'x');
  auto reply = run_shell_execute(args);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ((*reply)["exitCode"], 0);

  args = bash("wc -c");
  // This also exceeds the usual 64 KiB pipe, so the text must go in while wc reads. wc answers
  // only at the end of its input, so the pipe has to be closed after the last byte.
  args.stdin_text = std::string(100'000, 'y');
  reply = run_shell_execute(args);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["stdout"], "100000\n");
}

TEST_F(ShellRunTest, TimeoutKillsTheWholeTree) {
  fs::path pids = env_.root() / "pids";
  // Both sleeps are children of the shell, and the final wait keeps the shell itself alive until
  // the limit.
  auto args = bash("sleep 100 & echo $! >> " + pids.string() + "; sleep 100 & echo $! >> " +
                   pids.string() + "; wait");
  args.timeout = 300;
  auto reply = run_shell_execute(args);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->dump(),
            R"({"stdout":"","stderr":"Execution timed out after 300ms","exitCode":-1,"timedOut":true})");
  // Whatever the shell got to start before the limit (on a busy machine it
  // may be fewer than two) is gone with it.
  auto sleeps = read_pids(pids);
  EXPECT_TRUE(test::wait_until([&] { return test::all_gone(sleeps); }));
}

TEST_F(ShellRunTest, TimeoutTextFollowsWhatStderrHeld) {
  auto args = bash("echo warn >&2; exec sleep 100");
  // With no time allowed, the warning may or may not have been written when the run is stopped,
  // hence two accepted texts. When stderr holds "warn\n", another newline goes between it and the
  // timeout sentence.
  args.timeout = 0;  // any command still running at the first check
  auto reply = run_shell_execute(args);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ((*reply)["timedOut"], true);
  std::string stderr_text = (*reply)["stderr"];
  EXPECT_TRUE(stderr_text == "Execution timed out after 0ms" ||
              stderr_text == "warn\n\nExecution timed out after 0ms")
      << stderr_text;
}

TEST_F(ShellRunTest, SpawnFailureIsReported) {
  auto args = bash("true");
  // A shell that cannot start gives an error, unlike a command that fails, which gives a reply
  // with its exit code.
  args.shell = "/nonexistent/velto-shell";
  auto reply = run_shell_execute(args);
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().message.starts_with("Spawn shell: ")) << reply.error().message;
}

TEST_F(ShellRunTest, WorkingFolderFallsBackInOrder) {
  fs::path chosen = env_.root() / "chosen";
  fs::create_directories(chosen);
  struct Case {
    std::optional<std::string> cwd;
    std::optional<std::string> working_directory;
    std::optional<std::string> chat_id;
    fs::path expected;
  };
  // An existing cwd wins over everything. A missing one is passed over for the trimmed
  // working_directory, and a blank one of those for a folder named after the chat, where "chat
  // a.b" becomes "chat_a_b". With nothing given, the folder is "default".
  const std::vector<Case> cases = {
      {env_.root().string(), chosen.string(), "c", env_.root()},
      {(env_.root() / "missing").string(), "  " + chosen.string() + "  ", "c", chosen},
      {std::nullopt, "   ", "chat a.b", core::agent_workspace_dir() / "chat_a_b"},
      {std::nullopt, std::nullopt, std::nullopt, core::agent_workspace_dir() / "default"},
  };
  for (const auto& c : cases) {
    ShellRunArgs args;
    args.command = "pwd";
    args.shell = "bash";
    args.cwd = c.cwd;
    args.working_directory = c.working_directory;
    args.chat_id = c.chat_id;
    auto reply = run_shell_execute(args);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ((*reply)["stdout"], c.expected.string() + "\n");
  }
}

TEST_F(ShellRunTest, ACancelBeforeTheStartStopsTheRunAtOnce) {
  // False says no run with this id was found, yet the request is remembered and stops the next run
  // that uses the id.
  EXPECT_FALSE(cancel_shell_run("early-1"));
  auto args = bash("echo should-not-run > " + (env_.root() / "ran").string() + "; sleep 100");
  args.call_id = "early-1";
  auto reply = run_shell_execute(args);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->dump(),
            R"({"stdout":"","stderr":"Cancelled: the user stopped the run.","exitCode":-1,"timedOut":false,"cancelled":true})");
}

TEST_F(ShellRunTest, APaddedCallIdStillStopsTheRun) {
  fs::path pids = env_.root() / "pids";
  // "running" is written before the pid file, so it is in the pipe by the stop.
  auto args = bash("echo running; sleep 100 & echo $! > " + pids.string() + "; wait");
  // The run and the cancel pad the id differently, so they meet only if both sides trim it.
  args.call_id = "  padded-1 ";
  // The call blocks until the command ends, so it needs its own thread for the cancel to arrive
  // meanwhile.
  auto run = std::async(std::launch::async, [&] { return run_shell_execute(args); });
  // One pid in the file shows that the sleep is running and there is a tree to stop.
  ASSERT_TRUE(test::wait_until([&] { return read_pids(pids).size() == 1; }));
  EXPECT_TRUE(cancel_shell_run(" padded-1"));
  auto reply = run.get();
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ((*reply)["cancelled"], true);
  EXPECT_EQ((*reply)["stdout"], "running\n");
  EXPECT_EQ((*reply)["stderr"], "Cancelled: the user stopped the run.");
  EXPECT_TRUE(test::wait_until([&] { return test::all_gone(read_pids(pids)); }));
  // The run is over: its id is free again, and a blank id is never stoppable.
  EXPECT_FALSE(cancel_shell_run("   "));
}

TEST_F(ShellRunTest, NoChildHoldsAnotherChildsPipes) {
  std::vector<std::thread> starters;
  for (int i = 0; i < 10; ++i) {
    // Starting ten tasks alongside the run gives their forks a chance to fall between the opening
    // of the run's pipes and their use. A sleep that inherited a write end would keep the run's
    // stdout from ending.
    starters.emplace_back([] { (void)shell_task_start({{"command", "sleep 30"}, {"shell", "bash"}}); });
  }
  auto reply = run_shell_execute(bash("echo hi"));
  // All starters must finish before the registry is read, or some tasks could be missing from the
  // check.
  for (auto& t : starters) t.join();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["stdout"], "hi\n");
  std::vector<uint32_t> task_pids;
  {
    // The registry lock is taken before each task's lock. The pids are copied out so that the slow
    // polling below holds neither.
    std::lock_guard hold(bg_task_registry().mutex);
    for (auto& task : bg_task_registry().tasks) {
      std::lock_guard task_hold(task->mutex);
      if (task->pid) task_pids.push_back(*task->pid);
    }
  }
  for (uint32_t pid : task_pids) {
    // Judge the sleep itself, not bash's start-up on the way to it.
    ASSERT_TRUE(test::wait_until([&] {
      // bash replaces itself with a lone last command, so the task's pid becomes the sleep.
      return platform::read_proc_exe_name(static_cast<pid_t>(pid)).value_or("") == "sleep";
    }));
    // Right after the exec the dynamic loader briefly holds the libraries it
    // maps (fd 3 -> libc.so.6); a leaked pipe would stay, so wait that out.
    std::vector<std::string> fds;
    auto only_standard_streams = [&] {
      fds.clear();
      std::error_code ec;
      // The error code form does not throw if the process has gone. The list then stays empty and
      // does not match.
      for (auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        fds.push_back(entry.path().filename().string());
      }
      // Directory entries come in no set order, and the comparison below needs one.
      std::sort(fds.begin(), fds.end());
      return fds == std::vector<std::string>{"0", "1", "2"};
    };
    EXPECT_TRUE(test::wait_until(only_standard_streams)) << pid << " holds " << fds.size() << " descriptors";
  }
  for (auto& task : bg_task_registry().tasks) (void)shell_task_kill({{"id", task->id}});
}

}  // namespace
}  // namespace velto::process
