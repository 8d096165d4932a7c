// The pip runner with real pip, real venvs and the stand-in package index,
// and with fake interpreters for the failure paths.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app_state.h"
#include "app/stop_all.h"
#include "process/installer_registry.h"
#include "python/pip_runner.h"
#include "python/venv_create.h"
#include "python/python_fixture.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;
using test::python::fake_program;
using test::python::kSystemPython;
using test::python::make_wheels;
using test::python::PyEnv;
using test::python::PypiStandin;

std::vector<std::string> install_args(std::vector<std::string> extra) {
  std::vector<std::string> args = {"-m", "pip", "install", "--progress-bar", "off", "--no-input"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

struct Job {
  core::SharedGuarded<core::InstallStatus> status = core::make_shared_guarded(core::default_install_status());
  core::SharedFlag cancel = core::make_shared_flag();
  process::InstallerRegistry installers;
  int seconds_slept = 0;
  std::function<void()> on_sleep;
  PipJob job() {
    return {status, cancel, installers, [this] {
              ++seconds_slept;
              if (on_sleep) on_sleep();
            }};
  }
  std::vector<std::string> logs() { return status->snapshot().logs; }
  bool logged(const std::string& text) {
    for (const auto& line : logs()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// A real venv with pip, made once for the whole program.
fs::path shared_venv_python() {
  static fs::path python = [] {
    fs::path folder = test::make_program_temp_dir("velto-pip-venv");
    std::string command = std::string(kSystemPython) + " -m venv '" + (folder / "venv").string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("venv failed");
    return folder / "venv" / "bin" / "python";
  }();
  return python;
}

bool imports(const fs::path& python, const std::string& module) {
  std::string command = "'" + python.string() + "' -c 'import " + module + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(RunPip, InstallsAWheelFromAFolder) {
  PyEnv env;
  fs::path wheels = env.root() / "wheels";
  make_wheels(wheels, {"velto_local_pkg==1.0"});
  Job job;
  auto result = pip_install(install_args({"--no-index", "--find-links", wheels.string(), "velto_local_pkg"}),
                            shared_venv_python().string(), job.job());
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(imports(shared_venv_python(), "velto_local_pkg"));
  EXPECT_TRUE(job.logged("Installing collected packages"));
  auto status = job.status->snapshot();
  EXPECT_EQ(status.download_total, 0u);
  EXPECT_EQ(status.download_progress, 0u);
  EXPECT_TRUE(job.installers.installer_child_ids().empty());
}

TEST(RunPip, DownloadingLinesDriveTheAnnouncedTotal) {
  PyEnv env;
  fs::path wheels = env.root() / "wheels";
  make_wheels(wheels, {"velto_index_pkg==2.0:600000"});
  PypiStandin index(wheels);
  Job job;
  auto result = run_pip(install_args({"--index-url", index.base() + "/simple", "velto_index_pkg"}),
                        shared_venv_python().string(), 3, job.job());
  ASSERT_TRUE(result) << result.error().message;
  auto status = job.status->snapshot();
  EXPECT_GT(status.download_total, 500000u);
  EXPECT_EQ(status.download_progress, status.download_total);
  EXPECT_EQ(status.download_speed, 0.0);
  EXPECT_TRUE(job.logged("Downloading "));
}

TEST(RunPip, RetriesTransientFailuresWithGrowingWaits) {
  PyEnv env;
  fs::path wheels = env.root() / "wheels";
  make_wheels(wheels, {"velto_retry_pkg==1.0"});
  PypiStandin index(wheels, {{"fail", "503"}, {"fail_files", -1}});
  Job job;
  auto result = run_pip(install_args({"--retries", "0", "--index-url", index.base() + "/simple", "velto_retry_pkg"}),
                        shared_venv_python().string(), 3, job.job());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Exhausted 3 retry attempts for transient network errors.\n\n"))
      << result.error().message;
  EXPECT_TRUE(result.error().ran);
  EXPECT_TRUE(job.logged("Transient network error, retry 2/3 after 10s wait..."));
  EXPECT_TRUE(job.logged("Transient network error, retry 3/3 after 30s wait..."));
  EXPECT_EQ(job.seconds_slept, 40);
}

TEST(RunPip, SucceedsWhenTheIndexRecovers) {
  PyEnv env;
  fs::path wheels = env.root() / "wheels";
  make_wheels(wheels, {"velto_recover_pkg==1.0"});
  PypiStandin index(wheels, {{"fail", "503"}, {"fail_files", 2}});
  Job job;
  auto result = run_pip(
      install_args({"--retries", "0", "--index-url", index.base() + "/simple", "velto_recover_pkg"}),
      shared_venv_python().string(), 3, job.job());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(job.logged("retry 3/3"));
  EXPECT_TRUE(imports(shared_venv_python(), "velto_recover_pkg"));
}

TEST(RunPip, ZeroAttemptsRunsOnceAndCancelDuringAWaitStops) {
  PyEnv env;
  fs::path python = fake_program(env.bin() / "python", "echo 'connection refused' >&2\nexit 1\n");
  Job once;
  auto result = run_pip({}, python.string(), 0, once.job());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Exhausted 0 retry attempts"));
  EXPECT_EQ(once.seconds_slept, 0);

  Job waiting;
  waiting.on_sleep = [&] { waiting.cancel->store(true); };
  result = run_pip({}, python.string(), 3, waiting.job());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "cancelled");
  EXPECT_FALSE(result.error().ran);
  EXPECT_EQ(waiting.seconds_slept, 1);
}

TEST(RunPip, StartFailureAndCancelBeforeStart) {
  PyEnv env;
  Job job;
  auto result = run_pip({}, (env.root() / "missing").string(), 3, job.job());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Could not start pip ("));
  EXPECT_TRUE(result.error().message.ends_with("). Is Python on PATH?"));
  EXPECT_FALSE(result.error().ran);
  job.cancel->store(true);
  result = run_pip({}, kSystemPython, 3, job.job());
  EXPECT_EQ(result.error().message, "cancelled");
  EXPECT_FALSE(result.error().ran);
}

TEST(RunPip, CancelKillsTheWholeTree) {
  PyEnv env;
  fs::path pid_file = env.root() / "pids";
  fs::path python = fake_program(env.bin() / "python", "sleep 300 &\necho $! $$ > '" + pid_file.string() +
                                                           "'\nsleep 300\n");
  Job job;
  std::thread canceller([&] {
    test::comfy::wait_until([&] { return fs::exists(pid_file) && !job.installers.installer_child_ids().empty(); });
    job.cancel->store(true);
  });
  auto result = run_pip({}, python.string(), 3, job.job());
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "cancelled");
  EXPECT_TRUE(result.error().ran);
  std::istringstream pids(test::python::read_file(pid_file));
  pid_t background = 0, shell = 0;
  pids >> background >> shell;
  EXPECT_FALSE(test::comfy::pid_alive(background));
  EXPECT_FALSE(test::comfy::pid_alive(shell));
  EXPECT_TRUE(job.installers.installer_child_ids().empty());
}

TEST(RunPip, StopEverythingEndsARunningPip) {
  PyEnv env;
  fs::path python = fake_program(env.bin() / "python", "sleep 300\n");
  app::AppState state(app::AppStateInit{});
  auto status = core::make_shared_guarded(core::default_install_status());
  PipJob job{status, {}, state.subsystem_runs.installers};
  std::thread stopper([&] {
    test::comfy::wait_until([&] { return !state.subsystem_runs.installers.installer_child_ids().empty(); });
    app::stop_all_backends(state, std::chrono::milliseconds(0));
  });
  auto result = run_pip({}, python.string(), 1, job);
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().ran);
  EXPECT_TRUE(state.subsystem_runs.installers.installer_child_ids().empty());
}

TEST(RunPip, InvalidUtf8DoesNotStopTheReaders) {
  PyEnv env;
  fs::path python = fake_program(env.bin() / "python",
                                 "printf 'bad \\377\\376 line\\n' >&2\n"
                                 "i=0; while [ $i -lt 16000 ]; do echo \"filler line $i of the rest of the output\" >&2; "
                                 "i=$((i+1)); done\necho 'last line' >&2\nexit 1\n");
  Job job;
  auto result = run_pip({}, python.string(), 1, job.job());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().ran);
  EXPECT_NE(result.error().output.find("bad \ufffd\ufffd line\n"), std::string::npos);
  EXPECT_NE(result.error().output.find("last line\n"), std::string::npos);
  EXPECT_TRUE(job.logged("last line"));
}

TEST(RunPip, SslFailureIsRecheckedOnce) {
  PyEnv env;
  fs::path flag = env.root() / "ran-once";
  const std::string ssl_line = "echo 'WARNING: the ssl module in Python is not available.' >&2\n";
  fs::path once = fake_program(env.bin() / "once",
                               "if [ \"$1\" = \"-c\" ]; then exit 0; fi\n"
                               "if [ -e '" + flag.string() + "' ]; then exit 0; fi\ntouch '" + flag.string() +
                                   "'\n" + ssl_line + "exit 1\n");
  Job first;
  ASSERT_TRUE(run_pip({"-m", "pip"}, once.string(), 3, first.job()));
  int rechecks = 0;
  for (const auto& line : first.logs()) rechecks += line.starts_with("Python's ssl module failed to load once");
  EXPECT_EQ(rechecks, 1);

  fs::path always = fake_program(env.bin() / "always", "if [ \"$1\" = \"-c\" ]; then exit 0; fi\n" + ssl_line + "exit 1\n");
  Job second;
  auto result = run_pip({"-m", "pip"}, always.string(), 3, second.job());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("imports ssl just fine"), std::string::npos);
  rechecks = 0;
  for (const auto& line : second.logs()) rechecks += line.starts_with("Python's ssl module failed to load once");
  EXPECT_EQ(rechecks, 1);
}

}  // namespace
}  // namespace velto::python
