#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "process/bg_task.h"
#include "process_test_support.h"
#include "support/temp_env.h"

namespace velto::process {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class BgTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard hold(bg_task_registry().mutex);
    bg_task_registry().tasks.clear();
  }

  std::string start(const std::string& command) {
    auto reply = shell_task_start({{"command", command}, {"shell", "bash"},
                                   {"cwd", env_.root().string()}});
    EXPECT_TRUE(reply.has_value()) << reply.error().message;
    return reply ? (*reply)["id"].get<std::string>() : "";
  }
  json status(const std::string& id) {
    auto reply = shell_task_status({{"id", id}});
    EXPECT_TRUE(reply.has_value()) << reply.error().message;
    return reply ? json::parse(reply->dump()) : json();
  }
  json wait_finished(const std::string& id) {
    json last;
    EXPECT_TRUE(test::wait_until([&] {
      last = status(id);
      return last["running"] == false;
    }, std::chrono::seconds(90)));
    return last;
  }
  size_t task_count() {
    std::lock_guard hold(bg_task_registry().mutex);
    return bg_task_registry().tasks.size();
  }

  test::TempEnv env_;
};

TEST_F(BgTaskTest, ATaskRunsToItsEndAndKeepsItsExitCode) {
  std::string id = start("echo out; echo err >&2; exit 3");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  json done = wait_finished(id);
  EXPECT_EQ(done["exit_code"], 3);
  EXPECT_EQ(done["cancelled"], false);
  EXPECT_TRUE(done["finished_at"].is_number());
  EXPECT_EQ(done["cwd"], env_.root().string());
  std::string tail = done["output_tail"];
  EXPECT_NE(tail.find("out\n"), std::string::npos);
  EXPECT_NE(tail.find("err\n"), std::string::npos);
  std::vector<std::string> keys;
  nlohmann::ordered_json object = *shell_task_status({{"id", id}});
  for (auto& [key, value] : object.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "command", "cwd", "started_at", "finished_at",
                                            "exit_code", "running", "cancelled", "output_tail"}));
}

TEST_F(BgTaskTest, TheTailKeepsTheLastBytesWithACutCharacterReplaced) {
  // 50,000 two-byte characters and one "x": the cut falls inside a character.
  std::string id = start("python3 -c \"import sys; sys.stdout.write('\\u00e9' * 50000 + 'x')\"");
  json done = wait_finished(id);
  std::string expected = "\xEF\xBF\xBD";
  for (int i = 0; i < 32'767; ++i) expected += "\xC3\xA9";
  expected += "x";
  std::string tail = done["output_tail"];
  EXPECT_TRUE(tail == expected) << "tail of " << tail.size() << " bytes starting "
                                << json(tail.substr(0, 12)).dump();
}

TEST_F(BgTaskTest, KillStopsTheTreeAndASecondKillFindsNothingToDo) {
  std::string id = start("sleep 300 & echo $!; wait");
  ASSERT_TRUE(test::wait_until([&] { return !status(id)["output_tail"].get<std::string>().empty(); }));
  uint32_t sleep_pid = std::stoul(status(id)["output_tail"].get<std::string>());

  auto first = shell_task_kill({{"id", id}});
  auto second = shell_task_kill({{"id", id}});
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->dump(), R"({"ok":true,"cancelled":true})");
  EXPECT_EQ(second->dump(), R"({"ok":true,"cancelled":false,"reason":"already finished"})");
  json done = wait_finished(id);
  EXPECT_EQ(done["cancelled"], true);
  EXPECT_TRUE(done["exit_code"].is_null());
  EXPECT_TRUE(done["finished_at"].is_number());
  EXPECT_TRUE(test::wait_until([&] { return test::pid_gone(sleep_pid); }));
}

TEST_F(BgTaskTest, AKillAfterTheShellEndedStillStopsWhatHoldsThePipes) {
  std::string id = start("sleep 300 & echo $!; exit 0");
  auto task = find_bg_task(id);
  ASSERT_TRUE(task);
  // The shell has ended (no pid) while the sleep keeps the task running.
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard hold(task->mutex);
    return !task->pid && task->running && !task->tail.empty();
  }));
  uint32_t sleep_pid = std::stoul(status(id)["output_tail"].get<std::string>());
  EXPECT_EQ(shell_task_kill({{"id", id}})->dump(), R"({"ok":true,"cancelled":true})");
  json done = wait_finished(id);
  EXPECT_EQ(done["cancelled"], true);
  EXPECT_TRUE(done["exit_code"].is_null());
  EXPECT_TRUE(test::pid_gone(sleep_pid));
}

TEST_F(BgTaskTest, RefusedStartsRegisterNothing) {
  struct Case {
    json args;
    std::string error;
  };
  fs::path file = env_.root() / "file";
  std::ofstream(file) << "x";
  const std::vector<Case> cases = {
      {{{"command", "   "}}, "command is empty"},
      {{{"command", "true"}, {"cwd", file.string()}}, "cwd does not exist: " + file.string()},
      {{{"command", "true"}, {"cwd", "/nonexistent/x"}}, "cwd does not exist: /nonexistent/x"},
      {json::array(), "The task arguments must be a JSON object."},
      {{{"cwd", "/"}}, "The key \"command\" is missing."},
      {{{"command", 5}}, "The key \"command\" must be a text."},
      {{{"command", "true"}, {"chat_id", 7}}, "The key \"chat_id\" must be a text or null."},
  };
  for (const auto& c : cases) {
    auto reply = shell_task_start(c.args);
    ASSERT_FALSE(reply.has_value()) << c.args.dump();
    EXPECT_EQ(reply.error().message, c.error);
  }
  auto empty_shell = shell_task_start({{"command", "true"}, {"shell", ""}});
  ASSERT_FALSE(empty_shell.has_value());
  EXPECT_TRUE(empty_shell.error().message.starts_with("spawn : ")) << empty_shell.error().message;
  EXPECT_EQ(task_count(), 0u);
}

TEST_F(BgTaskTest, MissingChatFolderRunsWithoutAFolder) {
  auto reply = shell_task_start({{"command", "true"}, {"shell", "bash"}, {"chat_id", "no-such-chat"}});
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_TRUE(wait_finished((*reply)["id"])["cwd"].is_null());
}

TEST_F(BgTaskTest, LookupsCompareIdsExactly) {
  std::string id = start("true");
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  for (auto* op : {&shell_task_status, &shell_task_kill}) {
    auto reply = (*op)({{"id", upper}});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, "task not found: " + upper);
  }
  EXPECT_EQ(shell_task_status({{"ID", id}}).error().message, "The key \"id\" is missing.");
}

TEST_F(BgTaskTest, ListIsNewestFirstWithTailsAsLastRefreshed) {
  std::string older = start("echo one; sleep 300");
  std::string newer = start("echo two; sleep 300");
  ASSERT_TRUE(test::wait_until([&] { return !status(older)["output_tail"].get<std::string>().empty(); }));
  json list = json::parse(shell_task_list(json())->dump());
  ASSERT_EQ(list["tasks"].size(), 2u);
  EXPECT_EQ(list["tasks"][0]["id"], newer);
  EXPECT_EQ(list["tasks"][0]["output_tail"], "");  // never queried
  EXPECT_EQ(list["tasks"][1]["output_tail"], "one\n");
  EXPECT_EQ(list["tasks"][0]["running"], true);
  (void)shell_task_kill({{"id", older}});
  (void)shell_task_kill({{"id", newer}});
}

TEST_F(BgTaskTest, EvictionDropsOneFinishedTaskOnlyWhenFull) {
  auto fill = [&](size_t finished_index) {
    std::lock_guard hold(bg_task_registry().mutex);
    bg_task_registry().tasks.clear();
    for (size_t i = 0; i < kTaskRegistryLimit; ++i) {
      auto task = std::make_shared<BgTask>();
      task->id = "synthetic-" + std::to_string(i);
      task->running = i != finished_index;
      bg_task_registry().tasks.push_back(task);
    }
  };
  fill(2);
  start("true");
  EXPECT_EQ(task_count(), kTaskRegistryLimit);
  EXPECT_FALSE(find_bg_task("synthetic-2"));
  EXPECT_TRUE(find_bg_task("synthetic-3"));

  fill(kTaskRegistryLimit);  // all running
  start("true");
  EXPECT_EQ(task_count(), kTaskRegistryLimit + 1);
}

}  // namespace
}  // namespace velto::process
