/*
 * Starts real shells with sleeping children and checks that the tree-killing calls end them, then
 * checks which host names count as this machine. A started tree holds the shell's handle and the
 * pids of its two sleeps, found by polling process-table snapshots. The tests that use such a tree
 * kill it through the shell's id or handle and then poll until the recorded pids are gone. The
 * pids have to be collected before the kill, because the parent links that lead to them break once
 * the shell dies.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "net/local_host.h"
#include "process/process_table.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "process_test_support.h"

namespace velto::process {
namespace {

using test::all_gone;
using test::wait_until;

// `sh -c 'sleep 300 & sleep 300 & wait'` with both sleeps started.
struct ShellWithSleeps {
  ChildHandle shell;
  std::vector<uint32_t> sleeps;

  static ShellWithSleeps start() {
    ChildCommand command("sh");
    command.arg("-c").arg("sleep 300 & sleep 300 & wait");
    command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::kNull;
    auto child = spawn_child(command);
    EXPECT_TRUE(child.has_value());
    ShellWithSleeps tree{std::move(*child), {}};
    // The list is refilled on each poll, since an early snapshot may show only one sleep. A
    // freshly forked child still carries the shell's name until it executes sleep, so matching the
    // name also waits for that step.
    wait_until([&] {
      auto table = process_table_snapshot(SnapshotDetail::kWithoutCommandLines);
      tree.sleeps.clear();
      for (uint32_t pid : descendant_pids(tree.shell.id(), table)) {
        if (table[pid].name == "sleep") tree.sleeps.push_back(pid);
      }
      return tree.sleeps.size() == 2;
    });
    EXPECT_EQ(tree.sleeps.size(), 2u);
    return tree;
  }
};

TEST(KillPidTree, KillsTheShellAndEverythingItStarted) {
  auto tree = ShellWithSleeps::start();
  kill_pid_tree(tree.shell.id());
  EXPECT_TRUE(wait_until([&] { return all_gone(tree.sleeps); }));
  auto status = tree.shell.wait();
  ASSERT_TRUE(status.has_value());
  // If only the sleeps had died, the shell's own `wait` would return and it would exit normally.
  // The signal proves the shell was killed too.
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(KillPidTree, FindsOrphansThroughTheGroupAfterTheRootDied) {
  // With false the dead shell stays a zombie that still owns its pid; with true it has been reaped
  // and its pid is free.
  for (bool reap_root_first : {false, true}) {
    auto tree = ShellWithSleeps::start();
    ::kill(tree.shell.pid(), SIGKILL);
    if (reap_root_first) {
      ASSERT_TRUE(tree.shell.wait().has_value());
    }
    // The sleeps now have another parent; only the group ties them to the root.
    kill_pid_tree(tree.shell.id());
    EXPECT_TRUE(wait_until([&] { return all_gone(tree.sleeps); })) << reap_root_first;
  }
}

TEST(KillPidTree, CatchesChildrenStartedDuringTheSweeps) {
  // A loop that keeps starting new children in new groups of their own.
  ChildCommand command("sh");
  // setsid moves each long sleep into its own session and group, so a signal to the shell's group
  // does not reach it.
  command.arg("-c").arg("while :; do setsid sleep 300 & sleep 0.01; done");
  command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::kNull;
  auto shell = spawn_child(command);
  ASSERT_TRUE(shell.has_value());
  ASSERT_TRUE(wait_until([&] {
    return descendant_pids(shell->id(), process_table_snapshot()).size() >= 3;
  }));
  auto before = descendant_pids(shell->id(), process_table_snapshot());
  kill_child_tree(*shell);
  EXPECT_TRUE(wait_until([&] { return all_gone(before); }));
}

TEST(KillPidTree, IdZeroAndProtectedIdsAreLeftAlone) {
  // On POSIX a kill aimed at pid 0 signals the caller's whole process group, which here would end
  // the test run itself.
  kill_pid_tree(0);
  taskkill_pid(static_cast<uint32_t>(::getpid()), true);
  taskkill_pid(1, true);
  SUCCEED();  // still alive
}

TEST(KillChildTree, ReapsTheChild) {
  auto tree = ShellWithSleeps::start();
  kill_child_tree(tree.shell);
  EXPECT_TRUE(all_gone(tree.sleeps) || wait_until([&] { return all_gone(tree.sleeps); }));
  // try_wait does not block, so the inner value is filled only if the child has already ended.
  auto status = tree.shell.try_wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->has_value());
}

TEST(IsLocalHost, NamesOfThisMachine) {
  struct Case {
    const char* host;
    bool local;
  };
  for (auto [host, local] : std::vector<Case>{{"", true},
                                              {"LOCALHOST ", true},
                                              {"127.0.0.1", true},
                                              {"0.0.0.0", true},
                                              {"::1", true},
                                              {"127.0.0.2", false},
                                              {"my-desktop", false}}) {
    EXPECT_EQ(net::is_local_host(host), local) << host;
  }
}

}  // namespace
}  // namespace velto::process
