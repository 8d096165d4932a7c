/*
 * Runs real shell commands and checks how their output is split, cleaned and handed on by the
 * pumps. A pump reads its descriptor until the end of the stream, on whichever thread calls it;
 * the test then closes the descriptor and waits for the child. Pumps that run side by side share a
 * counter of finished pumps and a line handler, which must do its own locking. The final test
 * checks that a reporter's messages and progress reach the shared install status.
 */
#include <gtest/gtest.h>

#include <thread>

#include "process/output_pumps.h"
#include "python/private_python_reporter.h"
#include "core/spawn_helper.h"

namespace velto::core {
namespace {

using namespace std::chrono_literals;

// The pump runs on this thread and returns at the end of the stream, so the lines need no lock and
// are complete on return. The counter must then stand at one.
std::vector<std::string> run_comfy_pump(const std::string& script) {
  auto child = test::spawn_child({"sh", "-c", script}, {.out = true});
  std::vector<std::string> lines;
  auto finished = std::make_shared<std::atomic<int>>(0);
  comfy_output_pump(child.stdout_fd, [&](const std::string& l) { lines.push_back(l); }, finished);
  ::close(child.stdout_fd);
  child.wait();
  EXPECT_EQ(finished->load(), 1);
  return lines;
}

// Each script runs three times, once for each pump, since a pipe can be read only once. Blank
// lines are dropped by all three, but the comfy pump keeps trailing spaces ("b  ") where the
// others trim them. The invalid byte \377 becomes U+FFFD, the bytes EF BF BD.
TEST(OutputPumpsTest, LinesAreSplitTrimmedAndDelivered) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> comfy_lines;
    std::vector<std::string> log_lines;
    std::vector<std::string> collected_lines;
  };
  const std::vector<Case> cases = {
      {"last line without a line break", "printf 'one\\nabc'", {"one", "abc"}, {"one", "abc"},
       {"one", "abc"}},
      {"blank lines and CRLF", "printf 'a\\r\\n   \\r\\n\\nb  \\r\\n'", {"a", "b  "}, {"a", "b"},
       {"a", "b"}},
      {"invalid UTF-8 is replaced, not fatal", "printf 'x\\377y\\nafter\\n'",
       {"x\xEF\xBF\xBDy", "after"}, {"x\xEF\xBF\xBDy", "after"}, {"x\xEF\xBF\xBDy", "after"}},
      {"only the install log explains Windows error markers",
       "printf '[WinError 2] The system cannot find the file specified: x\\n'",
       {"[WinError 2] The system cannot find the file specified: x"},
       {"[WinError 2] the file was not found: x"},
       {"[WinError 2] The system cannot find the file specified: x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_comfy_pump(c.script), c.comfy_lines);

    auto status = make_shared_guarded(default_install_status());
    auto child = test::spawn_child({"sh", "-c", c.script}, {.out = true});
    install_log_pump(child.stdout_fd, status);
    ::close(child.stdout_fd);
    child.wait();
    EXPECT_EQ(status->snapshot().logs, c.log_lines);

    std::vector<std::string> collected;
    child = test::spawn_child({"sh", "-c", c.script}, {.out = true});
    std::string all = collecting_line_pump(child.stdout_fd,
                                           [&](const std::string& l) { collected.push_back(l); });
    ::close(child.stdout_fd);
    child.wait();
    EXPECT_EQ(collected, c.collected_lines);
    EXPECT_FALSE(all.empty());  // the raw bytes, blanks included
  }
}

// The returned text is untouched: the blank line stays and \377 remains a single byte, unlike in
// the delivered lines. A null handler is allowed when only the text is wanted.
TEST(OutputPumpsTest, CollectingPumpKeepsEveryRawByte) {
  auto child = test::spawn_child({"sh", "-c", "printf 'a\\n  \\n\\377\\n'"}, {.out = true});
  std::string all = collecting_line_pump(child.stdout_fd, nullptr);
  ::close(child.stdout_fd);
  child.wait();
  EXPECT_EQ(all, "a\n  \n\377\n");
}

TEST(OutputPumpsTest, AChildWithBadBytesAndMuchMoreOutputStillFinishes) {
  // One bad line, then 1 MB: a pump that stopped at the bad line would leave
  // the child blocked on a full pipe for ever.
  auto child = test::spawn_child(
      {"sh", "-c", "printf 'bad \\377\\n'; i=0; while [ $i -lt 16384 ]; do "
                   "echo 0123456789012345678901234567890123456789012345678901234567890; "
                   "i=$((i+1)); done; echo last"},
      {.out = true});
  auto status = make_shared_guarded(default_install_status());
  // The pump needs its own thread, because the child cannot exit until its output is drained while
  // this thread waits for that exit, for at most 20 seconds.
  std::thread pump(install_log_pump, child.stdout_fd, status);
  EXPECT_TRUE(test::wait_gone(child.pid, 20s));
  pump.join();
  ::close(child.stdout_fd);
  auto logs = status->snapshot().logs;
  // The bad line and "last" are the two lines on top of the loop's 16384.
  ASSERT_EQ(logs.size(), 16384u + 2u);
  EXPECT_EQ(logs.back(), "last");
}

TEST(OutputPumpsTest, BothStreamsOfOneChildCountTwoFinishedPumps) {
  auto child = test::spawn_child({"sh", "-c", "echo out; echo err >&2"}, {.out = true, .err = true});
  auto finished = std::make_shared<std::atomic<int>>(0);
  std::mutex mutex;
  std::vector<std::string> lines;
  // Both pump threads call this handler, so the vector is guarded. It captures locals by
  // reference, so both threads must be joined before the lines are read or the test returns.
  auto handler = [&](const std::string& l) {
    std::lock_guard hold(mutex);
    lines.push_back(l);
  };
  std::thread out(comfy_output_pump, child.stdout_fd, handler, finished);
  std::thread err(comfy_output_pump, child.stderr_fd, handler, finished);
  out.join();
  err.join();
  ::close(child.stdout_fd);
  ::close(child.stderr_fd);
  child.wait();
  EXPECT_EQ(finished->load(), 2);
  // The order between the two streams is not fixed, so the lines are sorted before comparing.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"err", "out"}));
}

// A descriptor of -1 means there is no pipe. The pump still counts itself as finished, so code
// that waits for the count is not left hanging.
TEST(OutputPumpsTest, NoPipeEndsAtOnce) {
  auto finished = std::make_shared<std::atomic<int>>(0);
  comfy_output_pump(-1, nullptr, finished);
  EXPECT_EQ(finished->load(), 1);
  EXPECT_EQ(collecting_line_pump(-1, nullptr), "");
}

// cat ends only when its input is closed, and the test never closes stdin_fd, so pipe_writer has
// to close it after the last byte.
TEST(OutputPumpsTest, PipeWriterFeedsAChildThatEndsWithItsInput) {
  auto child = test::spawn_child({"cat"}, {.in = true, .out = true});
  std::thread writer(pipe_writer, child.stdin_fd, std::string("hello\nworld\n"));
  std::string all = collecting_line_pump(child.stdout_fd, nullptr);
  writer.join();
  EXPECT_EQ(all, "hello\nworld\n");
  EXPECT_TRUE(test::wait_gone(child.pid));
  ::close(child.stdout_fd);
}

TEST(OutputPumpsTest, PipeWriterSurvivesAChildThatClosedItsInput) {
  auto child = test::spawn_child({"true"}, {.in = true});
  // Waiting first makes sure the reader is gone before the write begins. An unhandled SIGPIPE
  // would end the whole test program, so reaching the last line is the check.
  child.wait();
  pipe_writer(child.stdin_fd, std::string(1 << 20, 'x'));  // EPIPE, not SIGPIPE
  SUCCEED();
}

TEST(PrivatePythonReporterTest, ReportsIntoTheJob) {
  auto status = make_shared_guarded(default_install_status());
  auto cancel = make_shared_flag();
  PrivatePythonReporter reporter(status, cancel);
  reporter.log_line("downloading python");
  // Progress is capped at the total, so 150 of 100 is stored as 100. A total of 0 sets no cap, and
  // the later call stores 150.
  reporter.progress(150, 100, 2.5);
  EXPECT_EQ(status->snapshot().download_progress, 100u);
  reporter.progress(150, 0, 0);
  EXPECT_EQ(status->snapshot().download_progress, 150u);
  EXPECT_EQ(status->snapshot().logs, std::vector<std::string>{"downloading python"});
  cancel->store(true);
  EXPECT_TRUE(reporter.cancel_flag()->load());
}

}  // namespace
}  // namespace velto::core
