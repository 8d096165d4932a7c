// The cloud file commands as the interface calls them: the save dialog (with
// scripted answers), its events, the cancel command, and argument refusals.
#include <gtest/gtest.h>

#include <fstream>

#include "core/command_table.h"
#include "core/dispatch_fixture.h"
#include "files/cloud_commands.h"
#include "files/cloud_transfer.h"
#include "platform/dialogs.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Calls the registered handlers straight from the command table, without a dispatcher, and
// collects the progress events each command emits.
class CloudCommands : public ::testing::Test {
 protected:
  // The cancel registry goes into folders_ before the commands are registered with it. The
  // listener keeps each payload as raw text, so the tests can compare events down to the order of
  // their keys.
  void SetUp() override {
    folders_.cancels = core::CancelRegistry::create();
    files::register_cloud_commands(table_, folders_);
    events_ = std::make_shared<core::EventSink>();
    events_->listen(std::string(files::kCloudFileProgressEvent),
                    [this](std::string_view, const std::string& payload) { seen_.push_back(payload); });
  }
  // The dialogs are set for the whole process and not for the fixture. Clearing them keeps one
  // test's scripted answers, whose file lies in its temporary folder, from reaching the next test.
  void TearDown() override { platform::set_dialogs(nullptr); }

  // Writes one JSON value per line: a string is the path the user picks, null is a dismissed
  // dialog. Each call overwrites the earlier answers. The file is closed before the dialogs are
  // set, so that the text has left the stream's buffer.
  void answer_dialogs(const std::vector<json>& answers) {
    std::ofstream out(answers_file_);
    for (const auto& answer : answers) out << answer.dump() << "\n";
    out.close();
    platform::set_dialogs(std::make_shared<platform::AnswerFileDialogs>(answers_file_));
  }

  // Suits synchronous commands only: std::get throws if the table holds another kind of handler.
  // The fixture's sink is put on the caller so that progress events land in seen_.
  core::CommandAnswer call(const std::string& name, const json& args) {
    AnswerLog log;
    core::CallRecord record = make_call(name, args, log);
    record.caller.events = events_;
    const auto* entry = table_.find(name);
    EXPECT_NE(entry, nullptr);
    std::get<core::SyncHandler>(entry->handler)(std::move(record));
    EXPECT_TRUE(log.wait_for(1));
    return log.answers().at(0);
  }

  json save_args(const std::string& url) {
    return {{"id", "s1"},          {"url", url},          {"authToken", "tok"},
            {"defaultName", "a.png"}, {"extension", "png"}, {"extLabel", "PNG picture"}};
  }

  // env_ comes first because the next member's initial value is a path inside its folder.
  TempEnv env_;
  fs::path answers_file_ = env_.root() / "answers.jsonl";
  files::CloudFolders folders_;
  core::CommandTable table_;
  std::shared_ptr<core::EventSink> events_;
  std::vector<std::string> seen_;
};

TEST_F(CloudCommands, RefusedAddressesAndDismissedDialogsShowNothingMore) {
  const std::string target = (env_.root() / "chosen.png").string();
  answer_dialogs({target});
  // Plain http to a named host is refused, although the next test may use http with 127.0.0.1.
  auto refused = call("save_cloud_file_dialog", save_args("http://cloud.example/file"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The download address is not valid.");
  // The scripted answer is still unused: a dismissal comes next only after it.
  answer_dialogs({nullptr});
  auto dismissed = call("save_cloud_file_dialog", save_args("https://cloud.example/file"));
  ASSERT_TRUE(dismissed) << dismissed.error();
  // Dismissing the dialog is a normal answer with its own status, not an error.
  EXPECT_EQ(*dismissed, core::AnswerValue({{"status", "cancelled"}}));
  EXPECT_TRUE(seen_.empty());
}

TEST_F(CloudCommands, SavesWhatTheCloudAnswersWithItsEvents) {
  fs::path script = env_.root() / "cloud.json";
  // The temporary stream is destroyed at the end of this statement, so the script is complete on
  // disk before the server starts and reads it.
  std::ofstream(script) << R"({"routes": {"GET /file": [{"status": 200, "raw": "hello cloud"}]}})";
  ChildProcess cloud({"/usr/bin/python3", std::string(VELTO_SOURCE_DIR) + "/tests/standins/cloud/server.py", "--script",
                      script.string()});
  auto line = cloud.wait_for_line("listening on", std::chrono::seconds(20));
  ASSERT_TRUE(line) << cloud.output();
  // The port is whatever follows the last space of the printed line, so a line ending in " 41234"
  // gives "41234".
  const std::string url = "http://127.0.0.1:" + line->substr(line->rfind(' ') + 1) + "/file";
  const fs::path target = env_.root() / "chosen.png";
  answer_dialogs({target.string()});
  auto saved = call("save_cloud_file_dialog", save_args(url));
  ASSERT_TRUE(saved) << saved.error();
  // "hello cloud" is 11 bytes long. Dumping and parsing turns the answer into plain json, the type
  // it is compared with.
  EXPECT_EQ(json::parse(saved->dump()), (json{{"status", "saved"}, {"path", target.string()}, {"bytes", 11}}));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello cloud");
  ASSERT_GE(seen_.size(), 3u);
  // The first event goes out before the length is known, so its total is 0. The second repeats
  // received 0 with the real total. More events may come before the last one, hence the lower
  // bound on the count.
  EXPECT_EQ(seen_.front(), R"({"id":"s1","received":0,"total":0})");
  EXPECT_EQ(seen_[1], R"({"id":"s1","received":0,"total":11})");
  EXPECT_EQ(seen_.back(), R"({"id":"s1","received":11,"total":11})");
}

TEST_F(CloudCommands, CancelOfAnUnknownIdAndArgumentRefusals) {
  // Cancelling an id that nobody registered succeeds quietly, so a cancel that comes too late does
  // no harm.
  auto cancelled = call("cancel_cloud_file", {{"id", "nobody"}});
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  auto wrong = call("save_cloud_file_dialog", {{"id", 5}});
  ASSERT_FALSE(wrong);
  // Only the name of the bad argument is checked here, not the whole wording.
  EXPECT_NE(wrong.error().find("id"), std::string::npos) << wrong.error();
  auto max = call("character_photos", {{"file", "x"}, {"max", -1}});
  ASSERT_FALSE(max);
  EXPECT_NE(max.error().find("max"), std::string::npos) << max.error();
  // The outer "args" object is accepted, and the number under "path" is treated as if the key were
  // absent.
  auto args = call("mlx_output_trash", {{"args", {{"path", 1}}}});
  ASSERT_FALSE(args);
  EXPECT_EQ(args.error(), "missing path");
}

}  // namespace
}  // namespace velto::test
