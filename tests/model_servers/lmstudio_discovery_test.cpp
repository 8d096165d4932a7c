// Finding `lms`, probing LM Studio's server and service, and the `lms`
// runner's four outcomes, against the stand-ins in a private network.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <thread>

#include "backends/lmstudio_discovery.h"
#include "model_servers/lms_world.h"
#include "platform/proc_stat.h"
#include "support/child_process.h"

namespace velto::backends {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = LmsRunOutcome::Kind;

bool process_gone(pid_t pid) {
  auto stat = platform::read_proc_stat(pid);
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(IsLmStudioName, FoldsSeparatorsAndCase) {
  for (const char* yes : {"LM Studio.exe", "lm-studio", "LM_Studio", "/opt/LM Studio/lms", "llmster",
                          "/home/u/.local/share/velto-ai/lmstudio/LM-Studio.AppImage"}) {
    EXPECT_TRUE(is_lmstudio_name(yes)) << yes;
  }
  for (const char* no : {"lms", "velto_model_servers_tests", "studio", "ollama", "lm-stu-d"}) {
    EXPECT_FALSE(is_lmstudio_name(no)) << no;
  }
}

class LmsDiscovery : public test::LmsWorld {};

TEST_F(LmsDiscovery, HomeCandidateComesBeforePath) {
  EXPECT_FALSE(find_lms_exe());
  install_path_lms();
  EXPECT_EQ(find_lms_exe(), bin() / "lms");
  install_home_lms();
  EXPECT_EQ(find_lms_exe(), home_lms());
}

TEST_F(LmsDiscovery, ServerCountsAsUpOn2xxAnd401Only) {
  EXPECT_FALSE(lmstudio_port_open());
  EXPECT_FALSE(lmstudio_server_up());
  for (auto [status, up] : std::vector<std::pair<std::string, bool>>{{"200", true}, {"401", true}, {"404", false},
                                                                      {"500", false}}) {
    auto server = start_server({{"LMS_SERVER_MODELS_STATUS", status}});
    EXPECT_TRUE(lmstudio_port_open());
    EXPECT_EQ(lmstudio_server_up(), up) << status;
  }
}

TEST_F(LmsDiscovery, ServiceCountsOnlyWithPackageAndVersion) {
  EXPECT_FALSE(lmstudio_service_answers());
  {
    auto service = start_service(kLmStudioDaemonPorts[2], R"({"version": "0.3.16"})");
    EXPECT_FALSE(lmstudio_service_answers()) << "an answer without \"package\" is not LM Studio";
  }
  auto service = start_service(kLmStudioDaemonPorts[4], R"({"package": "lms", "version": "0.3.16"})");
  EXPECT_TRUE(lmstudio_service_answers());
  EXPECT_TRUE(lmstudio_running());
}

// Other programs on the machine may come and go, so only the "running" side
// is checked here: a process run from a folder called "LM Studio", and one
// named llmster.
TEST_F(LmsDiscovery, ProcessesNamedLikeLmStudioAreFound) {
  for (auto folder : {env.root() / "LM Studio", env.root() / "plain"}) {
    std::filesystem::create_directories(folder);
  }
  std::filesystem::copy_file("/bin/sleep", env.root() / "LM Studio" / "sleep");
  std::filesystem::copy_file("/bin/sleep", env.root() / "plain" / "llmster");
  for (auto program : {env.root() / "LM Studio" / "sleep", env.root() / "plain" / "llmster"}) {
    test::ChildProcess running({program.string(), "30"});
    // The child carries its program's name only once its exec has run.
    EXPECT_TRUE(wait_until([] { return lmstudio_process_running(); })) << program;
    running.signal(SIGKILL);
    running.wait_exit(5s);
  }
}

class LmsRunner : public test::LmsWorld {
 protected:
  process::ChildCommand lms(std::vector<std::string> args) {
    process::ChildCommand command(test::lms_standin().string());
    command.args = std::move(args);
    return command;
  }
  std::vector<pid_t> pids_from(const std::filesystem::path& file) {
    std::vector<pid_t> pids;
    std::ifstream in(file);
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
};

TEST_F(LmsRunner, CompletedRunsCaptureBothStreamsWhole) {
  env.set("LMS_STANDIN_STDOUT_BYTES", "10000");
  env.set("LMS_STANDIN_STDERR", "careful\n");
  auto ok = run_lms_with_timeout(lms({"ls"}), Clock::now() + 20s, core::make_cancel_token());
  ASSERT_EQ(ok.kind, Kind::kCompleted);
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.stdout_text, std::string(10000, 'x'));
  EXPECT_EQ(ok.stderr_text, "careful\n");

  env.set("LMS_STANDIN_EXIT", "3");
  auto failed = run_lms_with_timeout(lms({"ls"}), Clock::now() + 20s, core::make_cancel_token());
  ASSERT_EQ(failed.kind, Kind::kCompleted);
  EXPECT_FALSE(failed.success);

  auto missing = run_lms_with_timeout(process::ChildCommand((env.root() / "no-such-lms").string()),
                                      Clock::now() + 20s, core::make_cancel_token());
  EXPECT_EQ(missing.kind, Kind::kFailed);
}

TEST_F(LmsRunner, CancelIsCheckedBeforeTheDeadline) {
  env.set("LMS_STANDIN_DELAY_MS", "10000");
  auto past = Clock::now() - 1s;
  EXPECT_EQ(run_lms_with_timeout(lms({"load", "m"}), past, core::make_cancel_token()).kind, Kind::kTimedOut);
  auto cancelled = core::make_cancel_token();
  cancelled->cancel();
  EXPECT_EQ(run_lms_with_timeout(lms({"load", "m"}), past, cancelled).kind, Kind::kCancelled);
}

TEST_F(LmsRunner, GrandchildHoldingThePipeDoesNotHoldTheAnswer) {
  auto pid_file = env.root() / "pids";
  env.set("LMS_STANDIN_GRANDCHILD_MS", "20000");
  env.set("LMS_STANDIN_PID_FILE", pid_file.string());
  auto outcome = run_lms_with_timeout(lms({"ls"}), Clock::now() + 30s, core::make_cancel_token());
  EXPECT_EQ(outcome.kind, Kind::kCompleted);
  auto pids = pids_from(pid_file);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_FALSE(process_gone(pids[1])) << "the answer came only after the grandchild had ended";
  ::kill(pids[1], SIGKILL);
}

TEST_F(LmsRunner, CancelMidRunLeavesNoProcessOfTheTree) {
  auto pid_file = env.root() / "pids";
  env.set("LMS_STANDIN_GRANDCHILD_MS", "20000");
  env.set("LMS_STANDIN_DELAY_MS", "20000");
  env.set("LMS_STANDIN_PID_FILE", pid_file.string());
  auto token = core::make_cancel_token();
  auto run = std::async(std::launch::async,
                        [&] { return run_lms_with_timeout(lms({"load", "m"}), Clock::now() + 60s, token); });
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(pid_file); }));
  token->cancel();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get().kind, Kind::kCancelled);
  for (pid_t pid : pids_from(pid_file)) {
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); })) << pid;
  }
}

}  // namespace
}  // namespace velto::backends
