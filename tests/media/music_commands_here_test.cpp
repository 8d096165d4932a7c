// The eight music commands as this machine answers them through the media
// command table: no music engine here, so the install and the track start are
// refused before their arguments are read, and status, progress, cancel and
// removal answer from the idle state and the disk.
#include <gtest/gtest.h>

#include "../core/dispatch_fixture.h"
#include "app/app_state.h"
#include "app/media_members.h"
#include "core/paths.h"
#include "media/commands.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

using nlohmann::json;

// Registers the media commands in a table over a fresh app state and calls them by name, as a
// dispatcher would. The call helper looks up the handler, runs it with a log that collects its
// answers, and reduces the one answer to JSON, with a failure wrapped under an error key. Both
// tests compare these values, so refusals and normal replies are checked in the same way.
class MusicCommandsHere : public ::testing::Test {
 protected:
  // Comes before state, so the private environment is in place when the state is built and is torn
  // down after it.
  test::TempEnv env;
  app::AppState state{app::AppStateInit{}};
  core::CommandTable table;

  void SetUp() override { register_commands(table, app::media_members(state)); }

  json call(const std::string& name, json arguments) {
    const auto* entry = table.find(name);
    EXPECT_NE(entry, nullptr) << name;
    // The expectation above only records the failure, so this return is what prevents a null entry
    // from being dereferenced.
    if (entry == nullptr) return nullptr;
    test::AnswerLog log;
    // std::get throws if the command is registered with another kind of handler. The log is read
    // right after this call, so the handler must have answered by the time it returns.
    std::get<core::SyncHandler>(entry->handler)(test::make_call(name, std::move(arguments), log));
    auto answers = log.answers();
    EXPECT_EQ(answers.size(), 1u) << name;
    if (answers.empty()) return nullptr;
    if (!answers[0]) return json{{"error", answers[0].error()}};
    // Going through the text form gives a plain json value to compare, whatever type the answer
    // itself has.
    return json::parse(answers[0]->dump());
  }
};

TEST_F(MusicCommandsHere, StartsAreRefusedBeforeTheirArgumentsAreRead) {
  const std::string refusal = "Local music on a Mac needs Apple Silicon. Use the ComfyUI lane on this system.";
  for (const char* name : {"mlx_music_install", "mlx_music_generate"}) {
    // Null, a bare string and a plausible object must all give the same refusal, which shows that
    // the content of args plays no part in it.
    for (const json& args : {json(nullptr), json("garbage"), json{{"prompt", "lofi"}}}) {
      SCOPED_TRACE(std::string(name) + " " + args.dump());
      EXPECT_EQ(call(name, {{"args", args}}), (json{{"error", refusal}}));
    }
  }
  // The args key itself is still required, and its absence is reported ahead of the platform
  // refusal. A null value under the key is enough to get past this check.
  EXPECT_EQ(call("mlx_music_install", json::object()),
            (json{{"error",
                   "invalid args `args` for command `mlx_music_install`: command mlx_music_install missing required "
                   "key args"}}));
}

TEST_F(MusicCommandsHere, IdleAnswersOnAnEmptyMachine) {
  auto install = call("mlx_music_install_status", {{"args", nullptr}});
  EXPECT_EQ(install["status"], "idle") << install.dump();
  // Cancelling with nothing to cancel is a success, and only the cancelled flag tells that nothing
  // happened.
  EXPECT_EQ(call("mlx_music_cancel_install", {{"args", nullptr}}), (json{{"ok", true}, {"cancelled", false}}));

  // The whole object is compared, so a field added to or dropped from the idle record fails here.
  EXPECT_EQ(call("mlx_music_progress", {{"args", nullptr}}),
            (json{{"job", nullptr},
                  {"status", "idle"},
                  {"phase", ""},
                  {"detail", ""},
                  {"percent", 0},
                  {"step", 0},
                  {"steps", 0},
                  {"error", nullptr},
                  {"output", nullptr},
                  {"logs", json::array()},
                  {"running", false}}));
  // A run name that matches nothing and a run of the wrong type are both answered like no run at
  // all, not with an error.
  for (const json& args : {json(nullptr), json{{"run", "r1"}}, json{{"run", 5}}}) {
    EXPECT_EQ(call("mlx_music_cancel", {{"args", args}}), (json{{"ok", true}, {"stopped", false}})) << args.dump();
  }

  // Checked field by field, so further fields in the status do not break this test.
  auto status = call("mlx_music_status", {{"args", nullptr}});
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["appleSilicon"], false);
  EXPECT_EQ(status["engineInstalled"], false);
  EXPECT_EQ(status["engineVersion"], nullptr);
  EXPECT_EQ(status["engineCommit"], "ca1e85fe9430179831e6bc6be790c332190a3866");
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["outputsRoot"], core::music_dir().string());
  EXPECT_EQ(status["model"]["id"], "acestep-v15-turbo");
  EXPECT_EQ(status["model"]["sizeGB"], 10.1);
  EXPECT_EQ(status["model"]["minRamGB"], 48);
  EXPECT_EQ(status["model"]["installed"], false);

  EXPECT_EQ(call("mlx_music_delete", {{"args", nullptr}}), (json{{"error", "acestep-v15-turbo is not installed"}}));
}

}  // namespace
}  // namespace velto::media
