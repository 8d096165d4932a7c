#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "agent/code_execution.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::agent {
namespace {

namespace fs = std::filesystem;

bool process_alive(int pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) != "Z";
}

class CodeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp());
    env.set("TMPDIR", tmp().string());
  }
  fs::path tmp() const { return env.root() / "tmp"; }
  core::Result<nlohmann::ordered_json> run(CodeRunArgs args) {
    return execute_code_blocking(overrides, python, args);
  }
  // Waits until the snippet printed its grandchild's pid into `file`.
  int wait_for_pid(const fs::path& file) {
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(file);
      int pid = 0;
      if (in >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return 0;
  }

  test::TempEnv env;
  WorkspaceOverrides overrides = core::make_shared_guarded(std::unordered_map<std::string, std::string>{});
  core::SharedGuarded<std::string> python = core::make_shared_guarded(std::string("python3"));
};

// Starts a sleeping grandchild, writes its pid to grandchild.pid, then waits.
const std::string kSleeper =
    "import subprocess, sys, time\n"
    "p = subprocess.Popen(['sleep', '60'])\n"
    "print('started', flush=True)\n"
    "open('grandchild.pid', 'w').write(str(p.pid))\n"
    "time.sleep(60)\n";

TEST_F(CodeRun, ExitCodesAndOutput) {
  auto reply = run({"import sys\nprint('out')\nprint('err', file=sys.stderr)\nsys.exit(3)", {}, "c", {}, {}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, (nlohmann::ordered_json{{"stdout", "out\n"}, {"stderr", "err\n"}, {"exitCode", 3},
                                           {"timedOut", false}}));
  EXPECT_TRUE(fs::is_directory(env.home() / "agent-workspace" / "c"));  // created by the run

  auto failing = run({"raise ValueError('boom')", {}, {}, {}, {}});
  ASSERT_TRUE(failing);
  EXPECT_EQ((*failing)["exitCode"], 1);
  EXPECT_NE((*failing)["stderr"].get<std::string>().find("ValueError: boom"), std::string::npos);

  auto killed = run({"import os, signal\nos.kill(os.getpid(), signal.SIGTERM)", {}, {}, {}, {}});
  ASSERT_TRUE(killed);
  EXPECT_EQ((*killed)["exitCode"], 128 + SIGTERM);

  auto big = run({"import sys\nsys.stdout.write('x' * 300000)", {}, {}, {}, {}});
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)["stdout"], std::string(262144, 'x') + "\n[output truncated: 262144 of 300000 bytes shown]");
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(CodeRun, WorkingFolderIsTrimmedAndCreated) {
  const fs::path folder = env.root() / "new" / "place";
  auto reply = run({"import os\nprint(os.getcwd())", {}, "ignored", "  " + folder.string() + " ", {}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["stdout"], folder.string() + "\n");
}

TEST_F(CodeRun, TimeOutEndsTheWholeTree) {
  const fs::path folder = env.root() / "w";
  // Long enough for Python to start its grandchild on a busy machine.
  auto reply = run({kSleeper, 10000, {}, folder.string(), {}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["stdout"], "started\n");
  EXPECT_EQ((*reply)["stderr"], "Execution timed out after 10000ms");
  EXPECT_EQ((*reply)["exitCode"], -1);
  EXPECT_EQ((*reply)["timedOut"], true);
  EXPECT_FALSE(reply->contains("cancelled"));
  const int grandchild = wait_for_pid(folder / "grandchild.pid");
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(process_alive(grandchild));
  EXPECT_TRUE(fs::is_empty(tmp()));

  auto zero = run({"import time\ntime.sleep(5)", 0, {}, {}, {}});
  ASSERT_TRUE(zero);
  EXPECT_EQ((*zero)["timedOut"], true);
  EXPECT_EQ((*zero)["stderr"], "Execution timed out after 0ms");
}

TEST_F(CodeRun, CancelWhileRunning) {
  const fs::path folder = env.root() / "cancel";
  // A padded id stops the run that registered it trimmed.
  auto pending = std::async(std::launch::async, [&] { return run({kSleeper, 60000, {}, folder.string(), " id-1 "}); });
  const int grandchild = wait_for_pid(folder / "grandchild.pid");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(execute_code_cancel("id-1  "));
  auto reply = pending.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (nlohmann::ordered_json{{"stdout", "started\n"},
                                           {"stderr", "Cancelled: the user stopped the run."},
                                           {"exitCode", -1},
                                           {"timedOut", false},
                                           {"cancelled", true}}));
  EXPECT_FALSE(process_alive(grandchild));
  EXPECT_TRUE(fs::is_empty(tmp()));
  // The entry left with the run: a later run under the id is not stopped.
  auto later = run({"print(1)", {}, {}, {}, "id-1"});
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->contains("cancelled"));
}

TEST_F(CodeRun, CancelBeforeTheRun) {
  EXPECT_FALSE(execute_code_cancel("early"));
  const auto started = std::chrono::steady_clock::now();
  auto reply = run({"import time\ntime.sleep(30)", {}, {}, {}, "early"});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["cancelled"], true);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // A blank id is never registered and cannot be stopped.
  EXPECT_FALSE(execute_code_cancel("   "));
  auto blank = run({"print('ran')", {}, {}, {}, "  "});
  ASSERT_TRUE(blank);
  EXPECT_EQ((*blank)["stdout"], "ran\n");
}

TEST_F(CodeRun, NoInterpreter) {
  python->set("");
  auto reply = run({"print(1)", {}, {}, {}, {}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message,
            "Python is not installed — agent code execution requires Python. Install it from Settings → ComfyUI → "
            "Install Python first.");
  EXPECT_TRUE(fs::is_empty(tmp()));
  python->set((env.root() / "missing-python").string());
  auto spawn = run({"print(1)", {}, {}, {}, {}});
  ASSERT_FALSE(spawn);
  EXPECT_TRUE(spawn.error().message.starts_with("Spawn Python: ")) << spawn.error().message;
}

TEST(CodeRunJob, SnippetsEndWithTheProgram) {
  using namespace std::chrono_literals;
  const fs::path folder = test::make_temp_dir("code-run-job-");
  test::ChildProcess harness({VELTO_JOB_HARNESS, "code-run", folder.string()});
  ASSERT_TRUE(harness.wait_for_line("ready", 20s).has_value()) << harness.output();
  std::vector<int> pids;
  std::istringstream lines(harness.output());
  for (std::string word; lines >> word;) {
    if (word == "pid") {
      int pid = 0;
      lines >> pid;
      pids.push_back(pid);
    }
  }
  ASSERT_EQ(pids.size(), 2u) << harness.output();
  harness.signal(SIGKILL);
  ASSERT_TRUE(harness.wait_exit(5s).has_value());
  bool gone = false;
  for (int i = 0; i < 120 && !gone; ++i) {
    gone = std::none_of(pids.begin(), pids.end(), process_alive);
    if (!gone) std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(gone);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velto::agent
