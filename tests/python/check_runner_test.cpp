// The check child runner with shell-script children, the telling-line rules
// and git detection with stub gits on a private PATH.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "python/check_runner.h"
#include "python/git_detect.h"
#include "python/python_fixture.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::python::fake_program;

// Each run writes its script to the same child.sh and executes it with the fixture's cancel flag,
// which a test may raise from another thread.
class CheckRunner : public ::testing::Test {
 protected:
  core::Result<CheckRun> run(const std::string& body, std::chrono::milliseconds limit = kCheckTimeLimit) {
    auto program = fake_program(env.bin() / "child.sh", body);
    return run_check_child(program.string(), {}, std::nullopt, nullptr, {}, cancel, limit);
  }
  test::python::PyEnv env;
  std::atomic<bool> cancel{false};
};

TEST_F(CheckRunner, CapturesLinesAndTellsTheFailure) {
  // The spaces around RUN_START and the empty line after it must not reach the captured text. Exit
  // code 3 still gives a result, only one that is not marked as a clean exit.
  auto traced = run("echo ' RUN_START '\necho\n"
                    "printf 'Traceback (most recent call last):\\n  File \"x.py\", line 1\\n"
                    "RuntimeError: no card\\nUserWarning: slow\\n' >&2\nexit 3\n");
  ASSERT_TRUE(traced);
  EXPECT_EQ(traced->stdout_text, "RUN_START");
  EXPECT_FALSE(traced->exited_cleanly);
  // The warning is the last line of the error output, but it is passed over for the error before
  // it.
  EXPECT_EQ(telling_output_line(traced->stdout_text, traced->stderr_text), "RuntimeError: no card");
}

TEST_F(CheckRunner, TellingLineRules) {
  struct Case {
    std::string text;
    std::optional<std::string> line;
  };
  // A line naming an error beats a later warning, yet a warning that mentions an Error itself can
  // be chosen. The sentences Python prints between chained tracebacks explain nothing, so a text
  // made only of them gives no line.
  const std::vector<Case> cases = {
      {"Traceback (most recent call last):\n  File \"a.py\", line 3, in <module>\nImportError: no torch\n",
       "ImportError: no torch"},
      {"RuntimeError: broken\nUserWarning: deprecated", "RuntimeError: broken"},
      {"x\nWarning: an Error happened", "Warning: an Error happened"},
      {"During handling of the above\nThe above exception was\n\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(last_telling_line(c.text), c.line);
  }
  // Standard output supplies the line when the error output is empty. With both empty, the default
  // reason is used.
  EXPECT_EQ(telling_output_line("from stdout", ""), "from stdout");
  EXPECT_EQ(exit_reason_or_default(telling_output_line("", "")), "it exited without saying why");
}

TEST_F(CheckRunner, TimeLimitKillsTheTreeAndKeepsLines) {
  auto started = std::chrono::steady_clock::now();
  // Both sleeps outlast the 600 ms limit by far. Running out of time still yields a result with
  // the lines read so far, whereas cancelling yields an error.
  auto hung = run("echo before\nsleep 300 &\nsleep 300\n", 600ms);
  ASSERT_TRUE(hung);
  EXPECT_TRUE(hung->timed_out);
  EXPECT_FALSE(hung->exited_cleanly);
  EXPECT_EQ(hung->stdout_text, "before");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(CheckRunner, CancelKillsTheTree) {
  // The flag has to be raised from a second thread, because the test's own thread is blocked
  // inside the run.
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto outcome = run("sleep 300\n");
  // Joined before the first fatal assertion: that would leave the function, and destroying a
  // thread that is still joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(CheckRunner, GrandchildHoldingThePipeDoesNotHoldTheCheck) {
  auto started = std::chrono::steady_clock::now();
  // The sleep keeps the inherited pipes open for 300 seconds after the script has exited, so
  // waiting for end of file would break the 2 second bound.
  auto outcome = run("sleep 300 &\nexit 0\n");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->exited_cleanly);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(CheckRunner, MissingInterpreterAndInvalidUtf8) {
  // An interpreter that cannot be started is reported inside the result, not as a failed call.
  auto missing = run_check_child((env.root() / "no-python").string(), {}, std::nullopt, nullptr, {}, cancel);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->start_error);
  EXPECT_TRUE(missing->stdout_text.empty() && missing->stderr_text.empty());

  // A line that is not UTF-8 is kept with U+FFFD and reading goes on, so a
  // megabyte after it cannot fill the pipe and hold the child.
  auto noisy = run("printf 'bad \\377 line\\n'\nhead -c 1048576 /dev/zero | tr '\\0' 'a'\necho\necho last\n", 20s);
  ASSERT_TRUE(noisy);
  EXPECT_TRUE(noisy->exited_cleanly);
  EXPECT_FALSE(noisy->timed_out);
  EXPECT_TRUE(noisy->stdout_text.starts_with("bad \xEF\xBF\xBD line"));
  EXPECT_TRUE(noisy->stdout_text.ends_with("\nlast"));
}

TEST(GitDetection, RealGitAndStubs) {
  test::python::PyEnv env;
  // Runs before PATH is changed and so needs a real git on the test machine.
  auto installed = check_git_installed();
  // The first 13 characters are exactly the opening brace, the quoted key and its colon, which
  // pins "installed" as the first key of the output.
  EXPECT_EQ(installed.dump().substr(0, 13), R"({"installed":)");
  EXPECT_TRUE(installed["installed"]);
  EXPECT_TRUE(installed["native"]);
  EXPECT_TRUE(installed["version"].get<std::string>().starts_with("git version"));
  EXPECT_TRUE(installed["hint"].is_null());
  EXPECT_EQ(installed["download_url"], "https://git-scm.com/download/linux");

  // The private folder holds no git yet, so this is the case of git missing altogether.
  env.set("PATH", env.bin().string());
  auto missing = check_git_installed();
  EXPECT_FALSE(missing["installed"]);
  EXPECT_TRUE(missing["version"].is_null());
  EXPECT_EQ(missing["hint"],
            "Git is not installed or not on PATH. Install it with your distribution's package manager (for example: "
            "sudo apt install git) and restart Velto AI so the new PATH is picked up.");

  // A program that answers something other than a git version does not count as installed, but its
  // text is still passed on.
  fake_program(env.bin() / "git", "echo hello\n");
  auto hello = check_git_installed();
  EXPECT_FALSE(hello["installed"]);
  EXPECT_EQ(hello["version"], "hello");

  // The version text is right here, but the exit code of 1 outweighs it and git counts as missing.
  fake_program(env.bin() / "git", "echo 'git version 2.39.5'\nexit 1\n");
  EXPECT_EQ(probe_git_version(), GitProbe::kMissing);
  EXPECT_FALSE(git_version_text());
}

}  // namespace
}  // namespace velto::python
