// The video catalogue, engine set-up, model install and removal commands as
// this machine answers them through the media command table: no MLX video
// engine here, so starts are refused before their arguments are read, and
// status, cancel, listing and removal answer from disk.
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

class VideoCommandsHere : public ::testing::Test {
 protected:
  test::TempEnv env;
  app::AppState state{app::AppStateInit{}};
  core::CommandTable table;

  void SetUp() override { register_commands(table, app::media_members(state)); }

  // The one answer of a call: the value, or the error's text under "error".
  json call(const std::string& name, json arguments) {
    const auto* entry = table.find(name);
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return nullptr;
    test::AnswerLog log;
    std::get<core::SyncHandler>(entry->handler)(test::make_call(name, std::move(arguments), log));
    auto answers = log.answers();
    EXPECT_EQ(answers.size(), 1u) << name;
    if (answers.empty()) return nullptr;
    if (!answers[0]) return json{{"error", answers[0].error()}};
    return json::parse(answers[0]->dump());
  }
};

TEST_F(VideoCommandsHere, StartsAreRefusedBeforeTheirArgumentsAreRead) {
  const std::string refusal = "MLX video is Apple Silicon only. Use the ComfyUI backend on this OS.";
  for (const char* name : {"video_install_mlx", "video_install_model", "video_generate"}) {
    for (const json& args : {json(nullptr), json("garbage"), json{{"id", "ltx-2-distilled"}}}) {
      SCOPED_TRACE(std::string(name) + " " + args.dump());
      EXPECT_EQ(call(name, {{"args", args}}), (json{{"error", refusal}}));
    }
  }
}

TEST_F(VideoCommandsHere, StatusCancelListingAndRemovalAnswerFromDisk) {
  for (const char* name : {"video_install_mlx_status", "video_install_model_status"}) {
    auto status = call(name, {{"args", nullptr}});
    EXPECT_EQ(status["status"], "idle") << name << " " << status.dump();
  }
  EXPECT_EQ(call("video_cancel_model_install", {{"args", nullptr}}), (json{{"ok", true}, {"cancelled", false}}));

  auto models = call("video_list_models", {{"args", nullptr}});
  ASSERT_TRUE(models.is_array()) << models.dump();
  EXPECT_EQ(models.size(), 31u);
  for (const auto& row : models) EXPECT_EQ(row["installed"], false) << row["id"];

  const std::string id = models[0]["id"];
  EXPECT_EQ(call("video_delete_model", {{"args", {{"id", id}}}}), (json{{"error", id + " is not installed"}}));
  EXPECT_EQ(call("video_delete_model", {{"args", {{"id", "ltx-2.3-motion-control"}}}}),
            (json{{"ok", true}, {"id", "ltx-2.3-motion-control"}}));
}

TEST_F(VideoCommandsHere, JobCommandsAnswerTheIdleRecord) {
  EXPECT_EQ(call("video_progress", {{"args", nullptr}}),
            (json{{"running", false}, {"status", "idle"}, {"logs", json::array()}, {"error", nullptr}}));
  EXPECT_EQ(call("video_cancel", {{"args", json::array()}}), (json{{"ok", true}, {"was_running", false}}));
  const json status = call("video_status", {{"args", 5}});
  EXPECT_EQ(status.size(), 12u) << status.dump();
  for (const char* key : {"available", "appleSilicon", "running", "mlxInstalled", "ltx2MlxInstalled", "motionInstalled"}) {
    EXPECT_EQ(status[key], false) << key;
  }
  EXPECT_EQ(status["mlxVersion"], nullptr);
  EXPECT_EQ(status["pythonBin"], nullptr);
  EXPECT_EQ(status["installedModels"], json::array());
  EXPECT_EQ(status["outputsRoot"], core::videos_dir().string());
  EXPECT_EQ(call("video_status", json::object()),
            (json{{"error", "invalid args `args` for command `video_status`: command video_status missing required key args"}}));
}

}  // namespace
}  // namespace velto::media
