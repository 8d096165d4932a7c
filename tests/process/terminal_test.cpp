/*
 * Opens real terminals and checks them through the events they send. Reader threads put each event
 * into a shared record, and the tests type commands with pty_write, then poll the decoded output
 * until the expected text appears. A terminal repeats what is typed, so commands are written so
 * that the awaited text appears in their result and not in the typed line. The fixture closes what
 * a test opened.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <regex>

#include "process/terminal.h"
#include "process_test_support.h"
#include "support/temp_env.h"

namespace velto::process {
namespace {

using json = nlohmann::json;

// The refusal's sentence, or "" when the call succeeded.
std::string error_of(const core::Status& status) { return status ? "" : status.error().message; }

// The decoder counts padding as zero bytes, so they are cut off afterwards. For "eA==" it reports
// 3 bytes, and taking off 2 leaves the single byte "x".
std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// Records the events the terminals send, as the interface would get them.
// Reader threads may send their last event after a test ends, so the sink
// keeps the record alive.
struct RecordingEvents : std::enable_shared_from_this<RecordingEvents> {
  // Guards events, which reader threads append to while the test thread searches them.
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> events;

  TerminalEvents sink() {
    // shared_from_this works only on an object owned by a shared_ptr, which is why the fixture
    // creates the record with make_shared.
    return [self = shared_from_this()](const std::string& event, const json& payload) {
      std::lock_guard hold(self->mutex);
      self->events.emplace_back(event, payload);
      return true;
    };
  }
  std::vector<std::string> chunks(const std::string& id) {
    std::lock_guard hold(mutex);
    std::vector<std::string> out;
    for (auto& [event, payload] : events) {
      if (event == "pty-data" && payload["id"] == id) out.push_back(unbase64(payload["data"]));
    }
    return out;
  }
  // Joins the chunks because an awaited text may be split between two reads. It takes no lock
  // itself: chunks locks the same mutex, and a second lock on this thread would deadlock.
  std::string output(const std::string& id) {
    std::string all;
    for (auto& chunk : chunks(id)) all += chunk;
    return all;
  }
  int exits(const std::string& id) {
    std::lock_guard hold(mutex);
    int count = 0;
    // Adds 1 for each match and 0 otherwise.
    for (auto& [event, payload] : events) count += event == "pty-exit" && payload["id"] == id;
    return count;
  }
};

class TerminalTest : public ::testing::Test {
 protected:
  ~TerminalTest() override {
    // Ids that a test has already closed may still be listed, since closing an id that is not open
    // does nothing.
    for (auto& id : opened_) pty_close(state_, id);
  }
  void open(const std::string& id, uint16_t cols = 80, uint16_t rows = 24,
            std::optional<std::string> shell = "/bin/bash") {
    auto opened = pty_open(state_, events_->sink(), id, env_.root().string(), cols, rows, shell);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    opened_.push_back(id);
  }
  bool wait_for_output(const std::string& id, const std::string& needle) {
    return test::wait_until([&] { return events_->output(id).find(needle) != std::string::npos; });
  }

  test::TempEnv env_;
  PtyState state_;
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  std::vector<std::string> opened_;
};

TEST_F(TerminalTest, SizesAreClampedOnOpenAndResize) {
  open("size", 5, 1);
  // The typed line contains "SZ:/", so "SZ:2 10" can only come from the result. stty prints rows
  // first: 1 row was raised to 2 and 5 columns to 10.
  ASSERT_TRUE(pty_write(state_, "size", "stty size | sed 's/^/SZ:/'\n"));
  EXPECT_TRUE(wait_for_output("size", "SZ:2 10")) << events_->output("size");
  // Columns come first here, so 5000 becomes 1000 and 900 rows become 500, printed as "500 1000".
  ASSERT_TRUE(pty_resize(state_, "size", 5000, 900));
  ASSERT_TRUE(pty_write(state_, "size", "stty size | sed 's/^/SZ:/'\n"));
  EXPECT_TRUE(wait_for_output("size", "SZ:500 1000")) << events_->output("size");
}

TEST_F(TerminalTest, TheShellGetsItsTerminalVariables) {
  // Setting other values in the test program shows that the terminal replaces inherited ones and
  // does not just fill gaps.
  env_.set("TERM", "dumb");
  env_.set("COLORTERM", "no");
  open("vars");
  ASSERT_TRUE(pty_write(state_, "vars", "echo \"T=$TERM=$COLORTERM=$(pwd)\"\n"));
  EXPECT_TRUE(wait_for_output("vars", "T=xterm-256color=truecolor=" + env_.root().string()))
      << events_->output("vars");
}

TEST_F(TerminalTest, IdsAndTheLimitOfEight) {
  // Empty, one character too long, then a space, a dot, a slash and a letter outside ASCII.
  for (std::string bad : {std::string(), std::string(65, 'a'), std::string("a b"),
                          std::string("a.b"), std::string("a/b"), std::string("\xC3\xA9")}) {
    EXPECT_EQ(error_of(pty_open(state_, events_->sink(), bad, std::nullopt, 80, 24, "cat")),
              "Bad terminal id.")
        << bad;
  }
  // 60 + 4 = 64 characters, the longest id allowed, with the dash, underscore, digit and capital
  // letter included.
  std::string longest = std::string(60, 'x') + "-_9Z";
  open(longest, 80, 24, "cat");
  // Seven more make eight, so the next new id is refused.
  for (int i = 1; i < 8; ++i) open("t" + std::to_string(i), 80, 24, "cat");
  EXPECT_EQ(error_of(pty_open(state_, events_->sink(), "ninth", std::nullopt, 80, 24, "cat")),
            "Too many terminals are open. Close one first.");
  // With all eight places taken, a repeated id still gets the "already open" answer, so that check
  // comes before the limit.
  EXPECT_EQ(error_of(pty_open(state_, events_->sink(), "t1", std::nullopt, 80, 24, "cat")),
            "That terminal is already open.");
  EXPECT_TRUE(pty_close(state_, "t1"));
  open("ninth", 80, 24, "cat");
  // An id that is not open: close and resize do nothing, write refuses.
  EXPECT_TRUE(pty_close(state_, "nope"));
  EXPECT_TRUE(pty_resize(state_, "nope", 80, 24));
  EXPECT_EQ(error_of(pty_write(state_, "nope", "x")), "That terminal is not open.");
}

TEST_F(TerminalTest, BadShellAndMissingFolder) {
  EXPECT_TRUE(error_of(pty_open(state_, events_->sink(), "bad", std::nullopt, 80, 24,
                               "/nonexistent/shell"))
                  .starts_with("Start shell: "));
  // A failed start must leave no session behind, or it would use up an id and one of the eight
  // places.
  EXPECT_TRUE(state_.sessions.empty());
  auto opened = pty_open(state_, events_->sink(), "home", (env_.root() / "missing").string(), 80,
                         24, "/bin/bash");
  ASSERT_TRUE(opened.has_value());
  // Opened without the fixture's helper, so the id has to be listed here for the destructor to
  // close it.
  opened_.push_back("home");
  ASSERT_TRUE(pty_write(state_, "home", "echo \"D=$(pwd)\"\n"));
  EXPECT_TRUE(wait_for_output("home", "D=" + env_.home().string())) << events_->output("home");
}

TEST_F(TerminalTest, ExitSendsOneExitAndKeepsTheIdTaken) {
  open("bye");
  ASSERT_TRUE(pty_write(state_, "bye", "exit\n"));
  ASSERT_TRUE(test::wait_until([&] { return events_->exits("bye") == 1; }));
  // The shell has ended, but its session holds the id until pty_close. That close must not send a
  // second exit event.
  EXPECT_EQ(error_of(pty_open(state_, events_->sink(), "bye", std::nullopt, 80, 24, "cat")),
            "That terminal is already open.");
  EXPECT_TRUE(pty_close(state_, "bye"));
  EXPECT_EQ(events_->exits("bye"), 1);
}

TEST_F(TerminalTest, CloseEndsEverythingInTheSession) {
  open("jobs");
  // The typed line has "$!" where the pattern wants digits, so only the result matches. The
  // closing colon makes sure the whole number has arrived.
  ASSERT_TRUE(pty_write(state_, "jobs", "sleep 300 & echo PID:$!:\n"));
  std::smatch match;
  // The match points into this string, so it lives outside the lambda and stays unchanged until
  // the pid is read.
  std::string output;
  ASSERT_TRUE(test::wait_until([&] {
    output = events_->output("jobs");
    return std::regex_search(output, match, std::regex("PID:([0-9]+):"));
  }));
  uint32_t sleep_pid = std::stoul(match[1]);
  EXPECT_TRUE(pty_close(state_, "jobs"));
  EXPECT_TRUE(test::wait_until([&] { return events_->exits("jobs") == 1; }));
  // An interactive bash puts a background job in its own process group, so ending the shell's
  // group alone would miss this sleep.
  EXPECT_TRUE(test::wait_until([&] { return test::pid_gone(sleep_pid); }));
  EXPECT_EQ(events_->exits("jobs"), 1);
}

TEST_F(TerminalTest, BytesPassUndecodedAcrossReads) {
  open("utf8");
  // Python receives the escape and not the character, so the euro bytes come from its output
  // alone. That is 90002 bytes, at least 11 chunks of up to 8192.
  ASSERT_TRUE(pty_write(state_, "utf8",
                         "python3 -c \"import sys; sys.stdout.write('<' + '\\u20ac' * 30000 + '>')\"\n"));
  std::string euros;
  for (int i = 0; i < 30000; ++i) euros += "\xE2\x82\xAC";
  ASSERT_TRUE(wait_for_output("utf8", "<" + euros + ">"));
  bool split_inside_a_character = false;
  for (const auto& chunk : events_->chunks("utf8")) {
    EXPECT_LE(chunk.size(), 8192u);
    unsigned char last = static_cast<unsigned char>(chunk.back());
    // A euro sign is E2 82 AC, so a chunk ending in either of the first two bytes was cut inside a
    // character. The joined text above still matched, so no chunk was repaired on its own.
    if (last == 0xE2 || last == 0x82) split_inside_a_character = true;
  }
  EXPECT_TRUE(split_inside_a_character);
}

TEST(TerminalIds, LimitsAndClamps) {
  // Rows stay within 2 to 500 and columns within 10 to 1000. The values tried lie just outside
  // those ends, plus 0 and 65535, the extremes of a 16-bit size.
  EXPECT_EQ(clamp_rows(0), 2);
  EXPECT_EQ(clamp_rows(1), 2);
  EXPECT_EQ(clamp_rows(501), 500);
  EXPECT_EQ(clamp_rows(65535), 500);
  EXPECT_EQ(clamp_cols(9), 10);
  EXPECT_EQ(clamp_cols(1001), 1000);
  EXPECT_TRUE(is_valid_terminal_id("a"));
}

}  // namespace
}  // namespace velto::process
