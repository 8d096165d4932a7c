// The music commands end to end on this machine: the real program as a
// browser host and a page socket speaking the bridge protocol. Without the
// music engine here, the install and the track start are refused before their
// arguments are read; status, progress and the cancels answer the idle state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kMusicHostLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";

class BrowserMusicCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = env.root() / "host";
    fs::create_directories(root);
    velto = std::make_unique<test::ChildProcess>(std::vector<std::string>{kMusicHostLauncher, VELTO_BINARY, root.string()});
    auto address = test::wait_for_address(*velto);
    ASSERT_TRUE(address) << velto->output();
    page = std::make_unique<test::PageSocket>(address->port, address->secret);
  }
  void TearDown() override {
    page.reset();
    if (velto) {
      velto->signal(SIGTERM);
      velto->wait_exit(10s);
      if (HasFailure()) ADD_FAILURE() << "program output:\n" << velto->output();
    }
  }

  // The reply without its id and type: {"ok": value} or {"err": text}.
  json answer(const std::string& command, const json& args) {
    json reply = page->call(command, args);
    reply.erase("id");
    reply.erase("t");
    return reply;
  }

  test::TempEnv env;
  std::unique_ptr<test::ChildProcess> velto;
  std::unique_ptr<test::PageSocket> page;
};

TEST_F(BrowserMusicCommands, AnswersWithoutTheMusicEngine) {
  const std::string refusal = "Local music on a Mac needs Apple Silicon. Use the ComfyUI lane on this system.";
  for (const char* name : {"mlx_music_install", "mlx_music_generate"}) {
    EXPECT_EQ(answer(name, {{"args", {{"prompt", "lofi"}}}}), (json{{"err", refusal}})) << name;
  }
  EXPECT_EQ(answer("mlx_music_install_status", {{"args", nullptr}})["ok"]["status"], "idle");
  EXPECT_EQ(answer("mlx_music_cancel_install", {{"args", nullptr}}),
            (json{{"ok", {{"ok", true}, {"cancelled", false}}}}));
  auto progress = answer("mlx_music_progress", {{"args", nullptr}});
  EXPECT_EQ(progress["ok"]["status"], "idle") << progress.dump();
  EXPECT_EQ(progress["ok"]["running"], false);
  EXPECT_EQ(answer("mlx_music_cancel", {{"args", {{"run", "r1"}}}}),
            (json{{"ok", {{"ok", true}, {"stopped", false}}}}));
  auto status = answer("mlx_music_status", {{"args", nullptr}});
  EXPECT_EQ(status["ok"]["available"], false) << status.dump();
  EXPECT_EQ(status["ok"]["installed"], false);
  EXPECT_EQ(status["ok"]["model"]["id"], "acestep-v15-turbo");
  EXPECT_EQ(answer("mlx_music_delete", {{"args", nullptr}}), (json{{"err", "acestep-v15-turbo is not installed"}}));
  EXPECT_EQ(answer("mlx_music_status", json::object()),
            (json{{"err",
                   "invalid args `args` for command `mlx_music_status`: command mlx_music_status missing required key "
                   "args"}}));
}

}  // namespace
}  // namespace velto
