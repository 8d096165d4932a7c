/*
 * Starts real shells and sleeps, then checks which pids kill_process_tree refuses and how many
 * processes it reports ending. The kill test gets a task's shell pid from the task registry and
 * finds its children in process table snapshots.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "process/bg_task.h"
#include "process/kill_process_tree.h"
#include "process/process_table.h"
#include "process/spawn.h"
#include "process_test_support.h"

namespace velto::process {
namespace {

const std::string kNotOurs =
    " is not a process this app started (it may have already exited, in which case its own "
    "children are init's now \xE2\x80\x94 kill the tree INSTEAD of the child, not after it)";

TEST(KillProcessTree, RefusesWhatThisProgramDidNotStart) {
  // A sleep whose parent shell has exited belongs to init now.
  ChildCommand orphaner("sh");
  // The shell prints the sleep's pid and exits, which orphans the sleep. Sending the sleep's
  // output to /dev/null matters: if it held the pipe open, read_all would not see the end for 300
  // seconds.
  orphaner.arg("-c").arg("sleep 300 >/dev/null & echo $!");
  orphaner.stdout_mode = Stdio::kPipe;
  auto shell = spawn_child(orphaner);
  ASSERT_TRUE(shell.has_value());
  auto out = shell->take_stdout();
  uint32_t orphan = std::stoul(test::read_all(out.get()));
  ASSERT_TRUE(shell->wait().has_value());

  const auto self = static_cast<uint32_t>(::getpid());
  struct Case {
    uint32_t pid;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {self, "refused: pid " + std::to_string(self) + " is this app itself"},
           {0, "refused: pid 0 is this app itself"},
           {1, "refused: pid 1" + kNotOurs},
           {orphan, "refused: pid " + std::to_string(orphan) + kNotOurs},
       }) {
    auto reply = kill_process_tree(c.pid);
    ASSERT_FALSE(reply.has_value()) << c.pid;
    EXPECT_EQ(reply.error().message, c.error);
  }
  // The refusal must also have left the orphan running, so the test ends it by hand.
  EXPECT_FALSE(test::pid_gone(orphan));
  ::kill(static_cast<pid_t>(orphan), SIGKILL);
}

TEST(KillProcessTree, KillsATasksShellWithItsChildrenAndAcceptsAGrandchild) {
  auto start = [] {
    auto reply = shell_task_start({{"command", "sleep 300 & sleep 300 & wait"}, {"shell", "sh"}});
    EXPECT_TRUE(reply.has_value());
    auto task = find_bg_task((*reply)["id"]);
    std::lock_guard hold(task->mutex);
    return *task->pid;
  };
  uint32_t shell = start();
  std::vector<uint32_t> sleeps;
  // The shell forks its sleeps some time after the start call returns. Killing before both are
  // listed would make the count of 3 below a matter of luck.
  ASSERT_TRUE(test::wait_until([&] {
    sleeps = descendant_pids(shell, process_table_snapshot());
    return sleeps.size() == 2;
  }));
  auto reply = kill_process_tree(shell);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  // Three is the shell plus its two sleeps.
  EXPECT_EQ(*reply, (nlohmann::json{{"killed", true}, {"pid", shell}, {"processes", 3}}));
  EXPECT_TRUE(test::wait_until([&] { return test::all_gone(sleeps); }));

  uint32_t other = start();
  std::vector<uint32_t> grandchildren;
  ASSERT_TRUE(test::wait_until([&] {
    grandchildren = descendant_pids(other, process_table_snapshot());
    return grandchildren.size() == 2;
  }));
  // This sleep is a child of the shell, not of the test program, and is still accepted. It has no
  // children, so the count is 1.
  reply = kill_process_tree(grandchildren[0]);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ((*reply)["processes"], 1);
  (void)kill_process_tree(other);
}

}  // namespace
}  // namespace velto::process
