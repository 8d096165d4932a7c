// The three log commands as the interface calls them, through the real table.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/dispatcher.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "dispatch_fixture.h"
#include "support/program_table.h"
#include "support/temp_env.h"

namespace velto::core {

namespace {

// Members are built in this order and destroyed in reverse. env_ comes first, so the folders are
// redirected before the rest is built, and dispatcher_ comes last because it takes the table and
// runtime_, so it also goes before them.
class LogCommandsTest : public ::testing::Test {
 protected:
  // Sends one call and waits for its answer before reading it. The log is local, so answer 0
  // belongs to this call. If none arrives, the expectation records the failure and at(0) then
  // throws.
  CommandAnswer call(const std::string& name, nlohmann::json args) {
    test::AnswerLog log;
    dispatch_call(dispatcher_, test::make_call(name, std::move(args), log));
    EXPECT_TRUE(log.wait_for(1));
    return log.answers().at(0);
  }

  test::TempEnv env_;
  app::AppState state_{app::AppStateInit{}};
  test::ProgramTable program_{state_};
  Runtime runtime_{1, 1};
  Dispatcher dispatcher_{program_.table, runtime_};
};

// Level names are trimmed and matched in any case, and a null target counts as a missing one. A
// missing required key is refused with its name in the error.
TEST_F(LogCommandsTest, ArgumentsAndAnswers) {
  struct Case {
    const char* name;
    nlohmann::json args;
    CommandAnswer expected;
  };
  const Case cases[] = {
      {"log_write", {{"level", " Warning "}, {"message", "hi"}}, nlohmann::json(nullptr)},
      {"log_write", {{"level", "debug"}, {"target", nullptr}, {"message", "hi"}},
       nlohmann::json(nullptr)},
      {"log_write", {{"level", "fatal"}, {"message", "hi"}},
       std::unexpected(std::string(
           "unknown log level \"fatal\" (expected trace, debug, info, warn or error)"))},
      {"log_write", {{"message", "hi"}},
       std::unexpected(std::string("invalid args `level` for command `log_write`: command "
                                   "log_write missing required key level"))},
      {"log_write", {{"level", "info"}},
       std::unexpected(std::string("invalid args `message` for command `log_write`: command "
                                   "log_write missing required key message"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.name, c.args), c.expected) << c.args.dump();
  }
}

TEST_F(LogCommandsTest, FilePathAndReveal) {
  auto path = call("log_file_path", nlohmann::json::object());
  ASSERT_TRUE(path);
  EXPECT_EQ((*path)["dir"], log_dir().string());
  EXPECT_EQ((*path)["exists"], false);
  EXPECT_EQ((*path)["size_bytes"], 0);
  // Key order is part of the answer: sorted keys would come out as dir, exists, file, size_bytes.
  std::vector<std::string> keys;
  for (const auto& [key, value] : path->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dir", "file", "exists", "size_bytes"}));

  // Nothing creates this folder, so no opener is found on PATH and the command reports error 2.
  env_.set("PATH", (env_.root() / "empty").string());
  EXPECT_EQ(call("log_reveal", nlohmann::json::object()),
            CommandAnswer(std::unexpected(
                std::string("cannot open the log folder: not found (os error 2)"))));
}

}  // namespace
}  // namespace velto::core
