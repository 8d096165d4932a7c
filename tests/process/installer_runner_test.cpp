// The installer runner on real children (sh, sleep) with a real install slot,
// and the line pump's cutting and progress throttling with the time passed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <iterator>

#include "process/install_state.h"
#include "process/installer_line_pump.h"
#include "process/installer_runner.h"
#include "process_test_support.h"
#include "support/temp_env.h"

namespace velto::process {
namespace {

using namespace std::chrono_literals;

TEST(InstallerLineSplitterTest, CutsLinesAndThrottlesProgress) {
  struct Feed {
    std::string bytes;
    std::chrono::milliseconds at;
  };
  struct Case {
    const char* name;
    std::vector<Feed> feeds;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"plain lines, blank lines skipped, last line unfinished", {{"a\nb\n\n\nc", 0ms}}, {"a", "b", "c"}},
      {"CRLF lines", {{"a\r\nb\r\n", 0ms}}, {"a", "b"}},
      {"first progress at once, later ones wait for the empty line's feed",
       {{"10%\r", 0ms}, {"20%\r", 1000ms}, {"30%  \r", 2000ms}, {"\n", 3000ms}},
       {"10%", "30%"}},
      {"progress after exactly 5 s goes at once", {{"10%\r", 0ms}, {"20%\r", 5000ms}}, {"10%", "20%"}},
      {"a line after progress drops the pending text",
       {{"10%\r", 0ms}, {"20%\r", 4999ms}, {"done\n", 4999ms}},
       {"10%", "done"}},
      {"white-space progress is ignored", {{"   \r", 0ms}, {"\n", 0ms}}, {}},
      {"the end forwards pending text, then the unfinished line",
       {{"1%\r", 0ms}, {"2%\r", 1000ms}, {"tail", 2000ms}},
       {"1%", "2%", "tail"}},
      {"a line keeps its first 16384 bytes", {{std::string(20000, 'x') + "\nnext\n", 0ms}},
       {std::string(16384, 'x'), "next"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    InstallerLineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
    for (const auto& feed : c.feeds) splitter.feed(feed.bytes, std::chrono::steady_clock::time_point(feed.at));
    splitter.finish();
    EXPECT_EQ(lines, c.expected);
  }
}

class InstallerRunnerTest : public ::testing::Test {
 protected:
  core::InstallSlot slot = core::new_install_slot();
  std::vector<std::string> logs() { return slot.status->snapshot().logs; }
  test::TempEnv env;
};

TEST_F(InstallerRunnerTest, EveryLineIsLoggedBeforeTheExitCodeError) {
  core::begin_install(slot);
  ChildCommand command("sh");
  command.arg("-c").arg(
      "printf 'one\\ntwo\\n'; printf 'p1\\rp2\\r\\n'; echo err >&2; "
      "echo '[WinError 2] The system cannot find the file specified: x'; printf 'last'; exit 3");
  auto result = run_installer_command(slot, command);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "The installer stopped with exit code 3.");
  auto lines = logs();
  std::vector<std::string> out;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(out), [](const auto& l) { return l != "err"; });
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two", "p1", "p2", "[WinError 2] the file was not found: x",
                                           "last"}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "err"), 1);
  EXPECT_FALSE(core::install_child(*slot.child).has_value());
}

TEST_F(InstallerRunnerTest, RefusalsAndQuietSuccess) {
  auto marker = env.root() / "started";
  ChildCommand touch("sh");
  touch.arg("-c").arg("touch '" + marker.string() + "'");

  slot.cancel->store(true);
  auto cancelled = run_installer_command(slot, touch);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message, "cancelled");
  EXPECT_FALSE(std::filesystem::exists(marker));
  slot.cancel->store(false);

  auto missing = run_installer_command(slot, ChildCommand("/nonexistent/installer"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.starts_with("spawn: ")) << missing.error().message;
  EXPECT_FALSE(core::install_child(*slot.child).has_value());

  core::install_log(*slot.status, "before");
  EXPECT_TRUE(run_installer_command(slot, ChildCommand("true")).has_value());
  EXPECT_EQ(logs(), std::vector<std::string>{"before"});
}

TEST_F(InstallerRunnerTest, CancelDuringTheRunKillsTheTree) {
  core::begin_install(slot);
  ChildCommand command("sh");
  command.arg("-c").arg("sleep 300 & echo $!; wait");
  auto run = std::async(std::launch::async, [&] { return run_installer_command(slot, command); });
  ASSERT_TRUE(test::wait_until([&] { return !logs().empty() && core::install_child(*slot.child); }));
  uint32_t sleep_pid = static_cast<uint32_t>(std::stoul(logs().front()));
  EXPECT_TRUE(core::cancel_install(slot));
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  auto result = run.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "The installer stopped with exit code 137.");
  EXPECT_TRUE(test::wait_until([&] { return test::pid_gone(sleep_pid); }));
}

}  // namespace
}  // namespace velto::process
