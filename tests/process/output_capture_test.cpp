/*
 * Checks the path from a child's raw bytes to the text a caller gets. A capture keeps a limited
 * number of bytes and counts them all, then take_child_output strips escapes, repairs UTF-8 and
 * adds a note if bytes were dropped. Later tests put real children through the same path, with a
 * time limit, and check the switches chosen for each shell.
 */
#include <gtest/gtest.h>

#include "process/child_run.h"
#include "process/output_capture.h"
#include "process/shell_invocation.h"
#include "process/spawn.h"
#include "support/temp_env.h"

#include <fstream>
#include "process_test_support.h"

namespace velto::process {
namespace {

using namespace std::chrono_literals;

TEST(TakeChildOutput, RemovesTerminalEscapeSequences) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A title sequence ends at BEL, at ESC with a backslash, or at the end of the input. Another ESC
  // also ends it, and the text after that ESC stays, as in "qrest". Outside these forms ESC takes
  // one whole character with it, so both bytes of \xC3\xA9 go.
  const std::vector<Case> cases = {
      {"\x1b[1;32mok\x1b[0m", "ok"},
      {"\x1b]0;title\x07x", "x"},
      {"\x1b]0;title\x1b\\y", "y"},
      {"\x1b(Bz", "Bz"},
      {"a\x1b]0;cut short", "a"},
      {"end\x1b", "end"},
      {"\x1b]0;t\x1bqrest", "qrest"},
      {"\x1b[31m\xC3\xA9\x1b[0m", "\xC3\xA9"},
      {"\x1b\xC3\xA9x", "x"},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) {
    OutputCapture capture;
    capture.add(c.input);
    EXPECT_EQ(take_child_output(capture), c.expected) << c.input;
  }
}

TEST(TakeChildOutput, KeepsTheFirstBytesAndNotesWhatWasDropped) {
  struct Case {
    size_t bytes;
    std::string note;
  };
  for (const auto& [bytes, note] :
       std::vector<Case>{{262'144, ""}, {262'145, "\n[output truncated: 262144 of 262145 bytes shown]"}}) {
    OutputCapture capture;
    std::string data(bytes, 'a');
    // 262145 is 32 pieces of 8192 bytes and one byte more, so in the second case the last piece
    // falls wholly past the limit.
    for (size_t at = 0; at < data.size(); at += 8192) capture.add(std::string_view(data).substr(at, 8192));
    std::string text = take_child_output(capture);
    EXPECT_EQ(text, std::string(262'144, 'a') + note) << bytes;
  }
}

TEST(TakeChildOutput, InvalidUtf8IsReplacedWhileTheNoteCountsRawBytes) {
  OutputCapture capture;
  std::string data(262'143, 'b');
  // The limit is applied to raw bytes first: 262143 + 1 fills it. The kept \xff then grows into a
  // three-byte replacement, which the note does not count.
  data += "\xff\xfe";  // one byte kept, one dropped
  capture.add(data);
  std::string text = take_child_output(capture);
  EXPECT_EQ(text, std::string(262'143, 'b') + "\xEF\xBF\xBD" +
                      "\n[output truncated: 262144 of 262145 bytes shown]");
}

TEST(ShellInvocation, ChoosesSwitchesByTheShellName) {
  struct Case {
    std::optional<std::string> shell;
    std::string program;
    std::vector<std::string> args;
  };
  // The choice looks at the file name without regard to case, so a full path to CMD.EXE gets /C.
  // Names such as pwsh take -c like bash, and the command keeps its outer spaces.
  const std::vector<Case> cases = {
      {std::nullopt, "powershell", {"-NoProfile", "-NonInteractive", "-Command", " ls "}},
      {"C:\\WINDOWS\\SYSTEM32\\CMD.EXE", "C:\\WINDOWS\\SYSTEM32\\CMD.EXE", {"/C", " ls "}},
      {"C:\\x\\PowerShell.exe", "C:\\x\\PowerShell.exe",
       {"-NoProfile", "-NonInteractive", "-Command", " ls "}},
      {"bash", "bash", {"-c", " ls "}},
      {"pwsh", "pwsh", {"-c", " ls "}},
  };
  for (const auto& c : cases) {
    auto invocation = shell_invocation(c.shell, " ls ");
    EXPECT_EQ(invocation.program, c.program);
    EXPECT_EQ(invocation.args, c.args) << c.program;
  }
}

TEST(SpawnOutputReader, ReadsARealPipeToItsEnd) {
  ChildCommand command("head");
  command.arg("-c").arg("300000").arg("/dev/zero");
  command.stdout_mode = Stdio::kPipe;
  auto child = spawn_child(command);
  ASSERT_TRUE(child.has_value());
  auto reader = spawn_output_reader(child->take_stdout());
  ASSERT_TRUE(child->wait().has_value());
  // The child's exit does not mean the reader has drained the pipe, so the totals are final only
  // once done is set.
  ASSERT_TRUE(test::wait_until([&] { return reader.done->load(); }));
  std::lock_guard hold(reader.capture->mutex);
  EXPECT_EQ(reader.capture->total, 300'000u);
  EXPECT_EQ(reader.capture->kept.size(), kCaptureLimit);
}

ChildCommand sh(const std::string& script) {
  ChildCommand command("sh");
  command.arg("-c").arg(script);
  return command;
}

TEST(WaitChildWithTimeout, AnswersOutputOnlyForASuccessfulRun) {
  EXPECT_EQ(wait_child_with_timeout(sh("printf 'x\\033[1my'"), 5000ms), "xy");
  // An empty string means success without output, while nullopt means the run failed, could not
  // start or ran out of time.
  EXPECT_EQ(wait_child_with_timeout(sh("exit 0"), 5000ms), "");
  EXPECT_EQ(wait_child_with_timeout(sh("echo no; exit 1"), 5000ms), std::nullopt);
  EXPECT_EQ(wait_child_with_timeout(ChildCommand("/nonexistent/program"), 5000ms), std::nullopt);
}

TEST(WaitChildWithTimeout, KillsTheTreeAtTheLimit) {
  auto pid_file = test::make_temp_dir("velto-timeout") / "pids";
  // The sleep is a grandchild of the test, so ending the shell alone would leave it running.
  auto result = wait_child_with_timeout(
      sh("sleep 100 & echo $! > " + pid_file.string() + "; wait"), 300ms);
  EXPECT_EQ(result, std::nullopt);
  std::ifstream in(pid_file);
  uint32_t sleep_pid = 0;
  in >> sleep_pid;
  // Zero would mean the shell wrote no pid within the 300 ms, and the check below would then be
  // about no real process.
  ASSERT_NE(sleep_pid, 0u);
  EXPECT_TRUE(test::wait_until([&] { return test::pid_gone(sleep_pid); }));
}

TEST(CancelledRunResult, HasTheStoppedShape) {
  EXPECT_EQ(cancelled_run_result("partial").dump(),
            R"({"stdout":"partial","stderr":"Cancelled: the user stopped the run.","exitCode":-1,"timedOut":false,"cancelled":true})");
}

}  // namespace
}  // namespace velto::process
