// The music engine's status and the removal of its weights on fixture
// folders: what each half of an install looks like to the status, the
// refusals of the removal, and a removal that keeps the environment.
#include <gtest/gtest.h>

#include <filesystem>

#include "media/music_engine.h"
#include "media/music_fixture.h"
#include "media/music_status.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The record that members.music points at lives in the fixture itself, declared before members, so
// it outlives the pointer to it. Nothing here starts a real engine: the tests set the claim, the
// child flag and the install slot by hand.
class MusicStatus : public ::testing::Test {
 protected:
  test::TempEnv env;
  MusicRunState run;
  MediaMembers members;

  void SetUp() override {
    members.platform.mac_engines = true;
    members.music = &run;
    members.music_install = core::new_install_slot();
  }
  // A success becomes its compact JSON and a refusal its message, so one string comparison also
  // shows which of the two came back.
  std::string text_of(const core::Result<json>& answer) {
    return answer ? answer->dump() : answer.error().message;
  }
};

TEST_F(MusicStatus, EachHalfOfTheInstallAsTheStatusSeesIt) {
  struct Case {
    const char* name;
    bool env;
    bool weights;
    bool engine_installed;
    bool installed;
  };
  // The environment alone decides engineInstalled and the version, while installed needs both
  // halves. That is why "weights only" is false in both columns.
  const Case cases[] = {
      {"nothing", false, false, false, false},
      {"environment only", true, false, true, false},
      {"weights only", false, true, false, false},
      {"both", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one TempEnv. Without this wipe the environment of the second row would still
    // be there in "weights only", which would then read as both.
    fs::remove_all(music_engine_dir());
    if (c.env) test::put_music_env(members.music_source_host);
    if (c.weights) test::put_music_weights();
    const json status = mlx_music_status(members);
    EXPECT_EQ(status["available"], true);
    EXPECT_EQ(status["appleSilicon"], true);
    EXPECT_EQ(status["engineInstalled"], c.engine_installed);
    EXPECT_EQ(status["engineVersion"], c.engine_installed ? json("1.5.0") : json(nullptr));
    EXPECT_EQ(status["installed"], c.installed);
    EXPECT_EQ(status["model"]["installed"], c.installed);
  }
}

TEST_F(MusicStatus, RemovalRefusesWhileATrackIsMadeOrTheInstallRuns) {
  test::put_music_env(members.music_source_host);
  test::put_music_weights();
  {
    // A job that still waits for the image server holds the claim only.
    auto claim = claim_music_run(run, std::nullopt, "job");
    ASSERT_TRUE(claim);
    EXPECT_EQ(text_of(mlx_music_delete(members)), kMusicDeleteBusyText);
    EXPECT_EQ(mlx_music_status(members)["running"], true);
  }
  {
    // The claim ended with the block above, so this flag alone has to cause the next refusal. No
    // process stands behind it.
    std::lock_guard hold(run.run.child_mutex);
    run.run.child_running = true;
  }
  EXPECT_EQ(text_of(mlx_music_delete(members)), kMusicDeleteBusyText);
  {
    std::lock_guard hold(run.run.child_mutex);
    run.run.child_running = false;
  }
  // The claim and the child flag are both gone by now, which leaves the install slot as the sole
  // reason to refuse.
  ASSERT_TRUE(core::try_begin_install(members.music_install));
  EXPECT_EQ(text_of(mlx_music_delete(members)), kMusicDeleteInstallingText);
  core::mark_install_complete(*members.music_install.status, "done");
  // None of the three refusals may have touched the weights.
  EXPECT_TRUE(fs::exists(music_engine_dir() / "checkpoints"));
}

TEST_F(MusicStatus, RemovalKeepsTheEnvironmentAndASecondOneFindsNothing) {
  test::put_music_env(members.music_source_host);
  test::put_music_weights();
  fs::create_directories(music_engine_dir() / ".hf-cache" / "xet");
  EXPECT_EQ(text_of(mlx_music_delete(members)), R"({"id":"acestep-v15-turbo","ok":true})");
  EXPECT_FALSE(fs::exists(music_engine_dir() / "checkpoints"));
  EXPECT_FALSE(fs::exists(music_engine_dir() / ".hf-cache"));
  const json status = mlx_music_status(members);
  EXPECT_EQ(status["engineInstalled"], true);
  EXPECT_EQ(status["installed"], false);
  // The environment is still in place, so "not installed" is judged here by the missing weights.
  EXPECT_EQ(text_of(mlx_music_delete(members)), "acestep-v15-turbo is not installed");
}

}  // namespace
}  // namespace velto::media
