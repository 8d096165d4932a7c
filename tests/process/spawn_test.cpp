/*
 * Checks what a child started by spawn_child inherits and how its handle reports the end. Most
 * tests run a short sh script that prints its own state, such as open descriptors, variables or
 * the signal mask, and compare that text. The others wait on the handle, kill through it or drop
 * it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "process/spawn.h"
#include "process_test_support.h"
#include "support/temp_env.h"

namespace velto::process {
namespace {

using velto::test::read_all;

// Only stdout is piped, so a caller has one stream to drain and the script cannot block on input.
ChildCommand shell(const std::string& script) {
  ChildCommand command("sh");
  command.arg("-c").arg(script);
  command.stdin_mode = Stdio::kNull;
  command.stdout_mode = Stdio::kPipe;
  command.stderr_mode = Stdio::kNull;
  return command;
}

std::string run_for_output(const ChildCommand& command) {
  auto child = spawn_child(command);
  EXPECT_TRUE(child.has_value());
  if (!child) return {};
  auto out = child->take_stdout();
  // Read to the end before waiting: a child with more output than the pipe holds would block on
  // its write and never exit.
  std::string text = read_all(out.get());
  EXPECT_TRUE(child->wait().has_value());
  return text;
}

TEST(SpawnChild, MissingProgramFailsWithTheOsError) {
  auto child = spawn_child(ChildCommand("/nonexistent/velto-no-such-program"));
  ASSERT_FALSE(child.has_value());
  // The failure happens while starting the program, yet it comes back from spawn_child itself, not
  // as an exit code from wait.
  EXPECT_EQ(child.error().os_code, ENOENT);
}

TEST(SpawnChild, ReportsExitCodeOrSignalButNeverBoth) {
  auto exited = spawn_child(shell("exit 3"));
  ASSERT_TRUE(exited.has_value());
  auto status = exited->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exit_code, 3);
  EXPECT_FALSE(status->signal.has_value());
  EXPECT_EQ(status->code_or_signal(), 3);

  // The shell signals itself, so the status carries SIGTERM and no exit code. code_or_signal then
  // gives 128 + 15 = 143.
  auto killed = spawn_child(shell("kill -TERM $$; sleep 5"));
  ASSERT_TRUE(killed.has_value());
  status = killed->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->exit_code.has_value());
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_EQ(status->code_or_signal(), 128 + SIGTERM);
}

TEST(SpawnChild, ChildLeadsItsOwnProcessGroup) {
  auto child = spawn_child(shell("sleep 30"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_NE(::getpgid(child->pid()), ::getpgrp());
  ASSERT_TRUE(child->kill().has_value());
  EXPECT_EQ(child->wait()->signal, SIGKILL);
}

TEST(SpawnChild, HoldsOnlyItsStandardStreams) {
  // A pipe of ours that is open while the child starts must not reach it.
  int extra[2];
  ASSERT_EQ(::pipe(extra), 0);  // deliberately without close-on-exec
  // The cd resolves /proc/self to the shell, and echo is a builtin, so the names listed are the
  // shell's own descriptors.
  std::string fds = run_for_output(shell("cd /proc/self/fd && echo *"));
  ::close(extra[0]);
  ::close(extra[1]);
  // The shell's own listing may show the folder it reads; nothing else.
  EXPECT_TRUE(fds == "0 1 2\n" || fds == "0 1 2 3\n") << fds;
}

TEST(SpawnChild, AppliesFolderAndEnvironmentChanges) {
  test::TempEnv env;
  env.set("VELTO_SPAWN_DROP", "present");
  // The form ${NAME-unset} prints "unset" only when the variable does not exist. An empty value
  // would print nothing, so this tells removal from blanking.
  ChildCommand command = shell("pwd; echo \"${VELTO_SPAWN_SET}|${VELTO_SPAWN_DROP-unset}\"");
  command.cwd = env.root();
  command.set_env("VELTO_SPAWN_SET", "yes").remove_env("VELTO_SPAWN_DROP");
  EXPECT_EQ(run_for_output(command), env.root().string() + "\nyes|unset\n");
}

TEST(SpawnChild, ResetsIgnoredSignalsForTheChild) {
  // The program ignores SIGPIPE; the child must get the default back.
  ::signal(SIGPIPE, SIG_IGN);
  // grep inherits ignored signals from the shell across fork and exec, so its own mask shows what
  // the shell was given.
  auto out = run_for_output(shell("grep SigIgn /proc/self/status"));
  ASSERT_TRUE(out.starts_with("SigIgn:\t")) << out;
  // Skips the eight characters of "SigIgn:\t" and reads the rest as hexadecimal. Signal n is bit n
  // - 1, so SIGPIPE, 13, is 0x1000.
  uint64_t ignored = std::stoull(out.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & (uint64_t{1} << (SIGPIPE - 1)), 0u) << out;
}

TEST(ChildHandle, DroppedHandleIsReapedInTheBackground) {
  pid_t pid;
  {
    // The handle goes out of scope without a wait, which leaves the reaping to the background.
    auto child = spawn_child(shell("exit 0"));
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
  }
  // Reaped means the /proc entry disappears altogether (a zombie keeps it).
  EXPECT_TRUE(test::wait_until([&] { return !platform::read_proc_stat(pid).has_value(); }));
}

TEST(ChildHandle, WaitForAnswersNothingWhileRunning) {
  auto child = spawn_child(shell("sleep 30"));
  ASSERT_TRUE(child.has_value());
  // The answer has two layers: the outer one fails on an error, and the inner one is empty while
  // the child still runs.
  auto early = child->wait_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(early.has_value());
  EXPECT_FALSE(early->has_value());
  ASSERT_TRUE(child->kill().has_value());
  auto late = child->wait_for(std::chrono::milliseconds(5000));
  ASSERT_TRUE(late.has_value() && late->has_value());
  // A kill after the reap is no error and reaches nobody.
  EXPECT_TRUE(child->kill().has_value());
}

}  // namespace
}  // namespace velto::process
