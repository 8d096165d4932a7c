// run_blocking_command and the shared interpreter operations of the engines.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "python/blocking_command.h"
#include "python/python_import.h"
#include "support/temp_env.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Makes failure texts comparable as a whole, although the task number changes from job to job.
// "task 12 panicked" and "task 7 panicked" both become "task N panicked".
std::string job_text_prefix(const std::string& text) {
  // "The command did not run to its end: task <n> ..." with <n> replaced by N.
  const std::string head = std::string(kJobNotFinishedPrefix) + "task ";
  // A text with another beginning comes back unchanged, so a failed comparison shows the real
  // message.
  if (!text.starts_with(head)) return text;
  size_t end = head.size();
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return head + "N" + text.substr(end);
}

TEST(BlockingCommand, AnswersTheBodyOrWhyItDidNotFinish) {
  // A null lock means the body runs without taking turns with others. The plain value it returns
  // arrives wrapped in a result.
  auto value = run_blocking_command(nullptr, [] { return nlohmann::json{{"ok", true}}; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, (nlohmann::json{{"ok", true}}));

  // A body that returns a result itself is not wrapped a second time. Its own error comes through
  // word for word, without the task prefix.
  auto own_error = run_blocking_command(nullptr, []() -> core::Result<int> {
    return core::fail(core::ErrorKind::kUnavailable, "The engine runs on macOS only.");
  });
  ASSERT_FALSE(own_error);
  EXPECT_EQ(own_error.error().message, "The engine runs on macOS only.");

  struct Case {
    const char* name;
    std::function<int()> body;
    std::string text;
  };
  const Case cases[] = {
      {"one word", [] () -> int { throw std::runtime_error("boom"); },
       "The command did not run to its end: task N panicked with message \"boom\""},
      {"quotes, backslashes and controls",
       [] () -> int { throw std::runtime_error(std::string("say \"hi\"\\\n\x01", 12)); },
       "The command did not run to its end: task N panicked with message \"say \\\"hi\\\"\\\\\\n\\u{1}\""},
      {"not an exception", [] () -> int { throw 42; }, "The command did not run to its end: task N panicked"},
  };
  for (const Case& c : cases) {
    auto answer = run_blocking_command(nullptr, c.body);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(job_text_prefix(answer.error().message), c.text) << c.name;
  }
  // No body here gets cancelled, so the text is built directly for job 9, whose number becomes N
  // like the others.
  EXPECT_EQ(job_text_prefix(blocking_job_cancelled_text(9)),
            "The command did not run to its end: task N was cancelled");
}

TEST(BlockingCommand, NumbersEveryJob) {
  auto first = run_blocking_command(nullptr, []() -> int { throw std::runtime_error("a"); });
  auto second = run_blocking_command(nullptr, []() -> int { throw std::runtime_error("a"); });
  // Both bodies throw the same text, so only the task number can make the messages differ.
  EXPECT_NE(first.error().message, second.error().message);
}

TEST(BlockingCommand, TheLockMakesBodiesTakeTurnsAndSurvivesAThrow) {
  std::mutex lock;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  // Counts the bodies that are running at the same moment and keeps the highest count. The 50 ms
  // pause keeps each one inside long enough for others to join it if nothing holds them back.
  auto body = [&] {
    const int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(50ms);
    --inside;
    return 1;
  };
  // This body throws while the lock is held. If the lock were not released, the four runs below
  // would wait for it forever.
  auto throwing = run_blocking_command(&lock, []() -> int { throw std::runtime_error("held"); });
  ASSERT_FALSE(throwing);
  std::vector<std::future<core::Result<int>>> runs;
  for (int i = 0; i < 4; ++i) runs.push_back(std::async(std::launch::async, [&] { return run_blocking_command(&lock, body); }));
  for (auto& run : runs) EXPECT_TRUE(run.get());
  EXPECT_EQ(most.load(), 1);
  // Without a lock the same bodies overlap.
  runs.clear();
  // launch::async forces separate threads. Deferred runs would execute one after another inside
  // get() and never overlap.
  for (int i = 0; i < 4; ++i) runs.push_back(std::async(std::launch::async, [&] { return run_blocking_command(nullptr, body); }));
  for (auto& run : runs) EXPECT_TRUE(run.get());
  // The highest count is still 1 from the locked runs, so a larger value can only come from the
  // runs without a lock.
  EXPECT_GT(most.load(), 1);
}

TEST(PythonCanImport, AnswersTrueOnlyForASuccessfulImport) {
  test::TempEnv env;
  const fs::path modules = env.root() / "modules";
  fs::create_directories(modules);
  // The import takes 1.5 seconds and then succeeds, so one module serves both the unlimited call
  // and the one cut off after 300 ms.
  std::ofstream(modules / "slow_module.py") << "import time\ntime.sleep(1.5)\n";
  // This module is found but raises while loading. Together with an unknown module and a missing
  // interpreter it covers three ways to fail, and each must answer false.
  std::ofstream(modules / "broken_module.py") << "raise ImportError('no')\n";
  env.set("PYTHONPATH", modules.string());
  EXPECT_TRUE(python_can_import("/usr/bin/python3", "json"));
  EXPECT_TRUE(python_can_import("/usr/bin/python3", "json, os")) << "several names in one text";
  EXPECT_FALSE(python_can_import("/usr/bin/python3", "broken_module"));
  EXPECT_FALSE(python_can_import("/usr/bin/python3", "no_such_module_here"));
  EXPECT_FALSE(python_can_import((env.root() / "missing/python").string(), "json"));
  EXPECT_TRUE(python_can_import("/usr/bin/python3", "slow_module")) << "no time limit by default";
  EXPECT_FALSE(python_can_import("/usr/bin/python3", "slow_module", 300ms)) << "a caller's limit still holds";
}

TEST(FindPython311Plus, OrdersCandidates) {
  // The empty entry and the second /opt/a/python3 are dropped, and the /usr/bin interpreters move
  // behind the others. Within each of the two groups the given order stays.
  EXPECT_EQ(order_python_candidates({"/usr/bin/python3", "", "/opt/a/python3", "/usr/bin/python3.11",
                                     "/opt/a/python3", "/home/u/b/python"}),
            (std::vector<std::string>{"/opt/a/python3", "/home/u/b/python", "/usr/bin/python3",
                                      "/usr/bin/python3.11"}));
}

// Keeps the reported texts, ignores progress numbers and offers a cancel flag that nothing in
// these tests raises.
class NoObserver : public SetupObserver {
 public:
  void report_text(std::string_view text) override { texts.emplace_back(text); }
  const std::atomic<bool>& cancel_flag() override { return cancel; }
  void report_progress(uint64_t, uint64_t, uint64_t) override {}
  std::vector<std::string> texts;
  std::atomic<bool> cancel{false};
};

TEST(FindPython311Plus, PrefersAQualifyingInterpreterAndFallsBackToThePrivateOne) {
  test::TempEnv env;
  const fs::path bin = env.root() / "bin";
  fs::create_directories(bin);
  const fs::path old_python = bin / "python3";
  // Prints 3.10.14 whatever its arguments are, just below the required 3.11, so it can be started
  // and must still be turned down.
  std::ofstream(old_python) << "#!/bin/sh\necho 'Python 3.10.14'\n";
  // Without the execute permission the script could not start, and the test would cover a broken
  // interpreter instead of an old one.
  fs::permissions(old_python, fs::perms::owner_all);
  // PATH now leads only to the old interpreter, so a search there cannot turn up a newer one.
  env.set("PATH", bin.string());
  NoObserver observer;
  std::optional<SetupReasons> asked;
  // Records why the private interpreter was requested. As long as `asked` is empty, the fallback
  // has not been called.
  auto ensure = [&](SetupObserver&, const SetupReasons& reasons) -> core::Result<fs::path> {
    asked = reasons;
    return fs::path("/private/python3");
  };
  // Needs /usr/bin/python3 on the test machine to be 3.11 or newer, otherwise the fallback would
  // answer here.
  auto preferred = find_python_311_plus(observer, std::string("/usr/bin/python3"), ensure);
  ASSERT_TRUE(preferred);
  EXPECT_EQ(*preferred, fs::path("/usr/bin/python3"));
  EXPECT_FALSE(asked);

  auto none = find_python_311_plus(observer, old_python.string(), ensure);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, fs::path("/private/python3"));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->progress, "no Python 3.11 or newer on this computer");
  EXPECT_EQ(asked->failure, "This computer has no Python 3.11 or newer");
}

}  // namespace
}  // namespace velto::python
