#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/app_control.h"
#include "app/app_state.h"
#include "app/relaunch.h"
#include "core/spawn_helper.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

using namespace std::chrono_literals;

// Run only inside the child the end-to-end test starts: asks for a relaunch
// of a small script and then lets this process end.
TEST(RelaunchHelper, RelaunchesAfterThisProcessEnds) {
  const char* marker = std::getenv("KH_TEST_RELAUNCH_MARKER");
  if (!marker) GTEST_SKIP() << "runs only as the relaunch test's child";
  std::string script =
      // One read of the stat file: the first copy may be reaped between two.
      "stat=$(cat /proc/$FIRST_PID/stat 2>/dev/null); "
      "case \"$stat\" in ''|*') Z '*|*') X '*) gone=yes ;; *) gone=no ;; esac; "
      "printf '%s|%s|%s\\n' \"$gone\" \"$1\" \"$GREETING\" > \"$MARKER\"";
  ASSERT_TRUE(relaunch_after_exit(
      "/bin/sh", {"-c", script, "sh", "second copy"},
      {"FIRST_PID=" + std::to_string(::getpid()), "GREETING=hello there",
       std::string("MARKER=") + marker, "PATH=/usr/bin:/bin"}));
}

TEST(RelaunchTest, TheNewCopyStartsAfterTheOldOneIsGone) {
  test::TempEnv env;
  auto marker = env.root() / "marker";
  process::ChildCommand command("/proc/self/exe");
  command.arg("--gtest_filter=RelaunchHelper.*");
  command.set_env("KH_TEST_RELAUNCH_MARKER", marker.string());
  command.stdout_mode = process::Stdio::kNull;
  auto first = process::spawn_child(command).value();
  auto status = first.wait();
  ASSERT_TRUE(status && status->success());
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(marker); }, 10s));
  std::string line;
  ASSERT_TRUE(test::eventually([&] {
    std::ifstream in(marker);
    std::getline(in, line);
    return !line.empty();
  }));
  EXPECT_EQ(line, "yes|second copy|hello there");
}

class RecordingControl : public AppControl {
 public:
  bool request_exit(int code) override {
    codes.push_back(code);
    return true;
  }
  std::vector<int> codes;
};

TEST(AppControlTest, ExitAndRestartStopEverythingFirst) {
  test::TempEnv env;
  RecordingControl control;
  set_app_control(&control);
  AppState state{AppStateInit{}};
  exit_app(&state);
  EXPECT_TRUE(state.engine_stop_requested.load());  // the stop ran first
  state.engine_stop_requested = false;
  restart_after_update(&state);
  EXPECT_TRUE(state.engine_stop_requested.load());
  set_app_control(nullptr);
  EXPECT_EQ(control.codes, (std::vector<int>{0, kRestartExitCode}));
  EXPECT_EQ(finish_exit(3), 3);
}

}  // namespace
}  // namespace velto::core
