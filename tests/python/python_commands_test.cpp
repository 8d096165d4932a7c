// The Python commands and the install status reports, with the interpreter
// finder replaced so a test decides what it finds and when.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <latch>
#include <thread>

#include "backends/lmstudio_status.h"
#include "app/app_state.h"
#include "core/dispatcher.h"
#include "support/program_table.h"
#include "core/runtime.h"
#include "python/python_commands.h"
#include "../core/dispatch_fixture.h"
#include "support/temp_env.h"

namespace velto::python {
using namespace velto::app;
namespace {

using nlohmann::json;

// What the record says while the job looks for a Python and sets one up.
const std::string kInstallLine =
    "Looking for Python 3 on this computer, else setting up Velto AI's own Python 3.12 for this user (about 34 "
    "MB)\u2026";

// Waits (bounded) until the Python install record leaves the busy words.
std::string wait_for_job_end(app::AppState& state) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string word = state.python_install->snapshot().status;
    if (word == "complete" || word == "error") return word;
    std::this_thread::yield();
  }
  return "timed out";
}

class PythonCommandsTest : public ::testing::Test {
 protected:
  test::TempEnv env_;
  app::AppState state_{app::AppStateInit{}};
  std::atomic<int> finder_calls_{0};

  PythonFinder finds(std::string path) {
    return [this, path] {
      ++finder_calls_;
      return path;
    };
  }
};

TEST_F(PythonCommandsTest, InitialStatusReports) {
  // The members keep the order the interface reads them in.
  const std::string idle =
      R"({"status":"idle","logs":[],"download_progress":0,"download_total":0,"download_speed":0.0})";
  EXPECT_EQ(install_python_status(state_).dump(), idle);
  EXPECT_EQ(backends::install_lmstudio_status(state_).dump(), idle);
}

TEST_F(PythonCommandsTest, NonFiniteRateIsReportedAsNull) {
  for (double rate : {std::nan(""), double(INFINITY)}) {
    state_.lmstudio_install->lock()->download_speed = rate;
    EXPECT_TRUE(backends::install_lmstudio_status(state_)["download_speed"].is_null());
  }
  state_.lmstudio_install->lock()->download_speed = 12.5;
  EXPECT_EQ(backends::install_lmstudio_status(state_)["download_speed"], 12.5);
}

TEST_F(PythonCommandsTest, PythonCheckTable) {
  struct Case {
    const char* stored;
    const char* found;
    json answer;
    const char* stored_after;
    int searches;
  };
  const Case cases[] = {
      {"/usr/bin/python3", "", {{"available", true}, {"path", "/usr/bin/python3"}},
       "/usr/bin/python3", 0},
      {"", "/opt/py/bin/python3", {{"available", true}, {"path", "/opt/py/bin/python3"}},
       "/opt/py/bin/python3", 1},
      {"C:/Users/u/AppData/Local/Microsoft/WindowsApps/python.exe", "/usr/bin/python3",
       {{"available", true}, {"path", "/usr/bin/python3"}}, "/usr/bin/python3", 1},
      {"", "", {{"available", false}, {"path", nullptr}}, "", 1},
      {"x/WindowsApps/python", "y/WindowsApps/python3", {{"available", false}, {"path", nullptr}},
       "x/WindowsApps/python", 1},
  };
  for (const auto& c : cases) {
    finder_calls_ = 0;
    state_.python_path->set(c.stored);
    EXPECT_EQ(python_check(state_, finds(c.found)), c.answer) << c.stored;
    EXPECT_EQ(state_.python_path->snapshot(), c.stored_after) << c.stored;
    EXPECT_EQ(finder_calls_, c.searches) << c.stored;
  }
}

TEST_F(PythonCommandsTest, KnownInterpreterAnswersAlreadyInstalledAndLeavesTheRecord) {
  state_.python_path->set("/usr/bin/python3");
  EXPECT_EQ(install_python(state_, finds("")),
            json({{"status", "already_installed"}, {"path", "/usr/bin/python3"}}));
  EXPECT_EQ(state_.python_install->snapshot().status, "idle");
  EXPECT_EQ(finder_calls_, 0);
}

TEST_F(PythonCommandsTest, CheckThatFindsStoresSoInstallAnswersAlreadyInstalled) {
  ASSERT_EQ(python_check(state_, finds("/opt/p/python3"))["available"], true);
  EXPECT_EQ(install_python(state_, finds(""))["status"], "already_installed");
}

TEST_F(PythonCommandsTest, OverlappingInstallsStartOneJob) {
  state_.python_path->set("C:/WindowsApps/python.exe");  // counts as none
  std::latch entered(1), release(1);
  PythonFinder held = [&] {
    ++finder_calls_;
    entered.count_down();
    release.wait();
    return std::string("/usr/bin/python3");
  };
  json answers[2];
  std::thread a([&] { answers[0] = install_python(state_, held); });
  std::thread b([&] { answers[1] = install_python(state_, held); });
  a.join();
  b.join();
  entered.wait();  // the job is inside its search
  std::multiset<std::string> words{answers[0]["status"], answers[1]["status"]};
  EXPECT_EQ(words, (std::multiset<std::string>{"installing", "already_installing"}));
  auto record = state_.python_install->snapshot();
  EXPECT_EQ(record.status, "installing");
  EXPECT_EQ(record.logs, std::vector<std::string>{kInstallLine});
  release.count_down();
  EXPECT_EQ(wait_for_job_end(state_), "complete");
  EXPECT_EQ(finder_calls_, 1);
  EXPECT_EQ(state_.python_path->snapshot(), "/usr/bin/python3");
  EXPECT_EQ(state_.python_install->snapshot().logs.back(), "Python ready at /usr/bin/python3");
}

TEST_F(PythonCommandsTest, FailedJobEndsWithItsHintAndANewInstallStartsAfresh) {
  {
    auto record = state_.python_install->lock();
    record->download_progress = 7;
    record->download_total = 9;
    record->download_speed = 3;
  }
  EXPECT_EQ(install_python(state_, finds("")), json({{"status", "installing"}}));
  ASSERT_EQ(wait_for_job_end(state_), "error");
  auto record = state_.python_install->snapshot();
  EXPECT_EQ(record.logs, (std::vector<std::string>{kInstallLine,
                                                   std::string(kPythonMissingHint)}));
  EXPECT_EQ(record.download_progress, 0u);
  EXPECT_EQ(record.download_total, 0u);
  EXPECT_EQ(record.download_speed, 0.0);

  EXPECT_EQ(install_python(state_, finds("/usr/bin/python3")), json({{"status", "installing"}}));
  ASSERT_EQ(wait_for_job_end(state_), "complete");
  EXPECT_EQ(state_.python_install->snapshot().logs,
            (std::vector<std::string>{kInstallLine,
                                      "Python ready at /usr/bin/python3"}));
}

TEST_F(PythonCommandsTest, RealTableAndRealFinderThroughTheDispatcher) {
  test::ProgramTable program(state_);
  core::Runtime runtime(1, 1);
  core::Dispatcher dispatcher(program.table, runtime);
  test::AnswerLog log;
  auto call = test::make_call("python_check", json::object(), log);
  ASSERT_TRUE(dispatcher.invoke_handler(std::move(call)));
  ASSERT_EQ(log.size(), 1u);
  auto answer = *log.answers()[0];
  ASSERT_EQ(answer["available"], true) << answer;
  EXPECT_TRUE(std::filesystem::exists(answer["path"].get<std::string>()));
  EXPECT_EQ(state_.python_path->snapshot(), answer["path"]);

  for (const char* name : {"install_python_status", "install_lmstudio_status"}) {
    test::AnswerLog status_log;
    auto status_call = test::make_call(name, json::object(), status_log);

    ASSERT_TRUE(dispatcher.invoke_handler(std::move(status_call)));
    ASSERT_EQ(status_log.size(), 1u);
    EXPECT_EQ(status_log.answers()[0]->dump(),
              R"({"status":"idle","logs":[],"download_progress":0,"download_total":0,"download_speed":0.0})")
        << name;
  }
}

}  // namespace
}  // namespace velto::python
