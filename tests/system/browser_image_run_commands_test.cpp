// The Mac image run commands end to end on this Linux build: the real program
// as a browser host and a page socket speaking the bridge protocol. The
// rendering commands read their arguments and then answer that they run on
// macOS; progress and cancel answer fully.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto::image_run_browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kImageRunLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";

TEST(BrowserImageRunCommands, LinuxAnswersReachThePage) {
  test::TempEnv env;
  const fs::path root = env.root() / "host";
  fs::create_directories(root);
  test::ChildProcess velto({kImageRunLauncher, VELTO_BINARY, root.string()});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  test::PageSocket page(address->port, address->secret);

  struct Case {
    const char* command;
    json args;
    json reply;
  };
  const Case cases[] = {
      {"mlx_generate", {{"args", {{"model", "sd-turbo"}}}},
       {{"err", "invalid args `args` for command `mlx_generate`: missing field `prompt`"}}},
      {"mlx_generate", {{"args", {{"prompt", "a cat"}, {"seed", -1}}}},
       {{"err", "invalid args `args` for command `mlx_generate`: invalid value: integer `-1`, expected u64"}}},
      {"mlx_generate", {{"args", {{"prompt", "a cat"}, {"model", "qwen-image-2.1-8bit"}}}},
       {{"err", "The MLX image engine runs on macOS only."}}},
      {"mlx_generate", {{"args", json::array({"a cat", nullptr, 4})}}, {{"err", "The MLX image engine runs on macOS only."}}},
      {"mlx_generate_progress", json::object(), {{"ok", {{"running", false}, {"step", 0}, {"steps", 0}}}}},
      {"mlx_generate_cancel", json::object(), {{"ok", {{"ok", true}, {"stopped", false}}}}},
      {"mlx_generate_cancel", {{"args", {{"run", "r1"}}}}, {{"ok", {{"ok", true}, {"stopped", false}}}}},
      {"mlx_cutout", {{"args", {{"image", "/tmp/a.png"}}}},
       {{"err", "This Remove Background runs on a Mac only. Here it runs through ComfyUI."}}},
      {"mlx_cutout", {{"args", json::object()}},
       {{"err", "invalid args `args` for command `mlx_cutout`: missing field `image`"}}},
  };
  for (const Case& c : cases) {
    json reply = page.call(c.command, c.args);
    reply.erase("t");
    reply.erase("id");
    EXPECT_EQ(reply, c.reply) << c.command << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace velto::image_run_browser
