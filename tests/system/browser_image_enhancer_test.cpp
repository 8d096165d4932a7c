// The prompt enhancer and "Enhance Image" through the real program as a
// browser host: on a build without the Mac engines each reads its arguments
// first (a missing field is the reader's text), the enlargement then chooses
// its model (a model that makes pictures is refused), and only then comes
// the macOS text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto::image_enhancer_host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kHostLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";
const std::string kMacOnly = "The MLX image engine runs on macOS only.";

TEST(BrowserImageEnhancer, ArgumentsThenModelChoiceThenTheMacOnlyText) {
  test::TempEnv env;
  const fs::path root = env.root() / "host";
  fs::create_directories(root);
  test::ChildProcess velto({kHostLauncher, VELTO_BINARY, root.string()});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  test::PageSocket page(address->port, address->secret);

  const struct {
    const char* command;
    json args;
    std::string answer;
  } cases[] = {
      {"mlx_enhance_prompt", {{"model", "qwen-image-2.1-pe-t2i-4bit"}},
       "invalid args `args` for command `mlx_enhance_prompt`: missing field `prompt`"},
      {"mlx_enhance_prompt", {{"model", "qwen-image-2.1-pe-t2i-4bit"}, {"prompt", "a cat"}, {"seed", -1}},
       "invalid args `args` for command `mlx_enhance_prompt`: invalid value: integer `-1`, expected u64"},
      {"mlx_enhance_prompt", {{"model", "no-such-enhancer"}, {"prompt", "   "}}, kMacOnly},
      {"mlx_upscale", {{"scale", 2}}, "invalid args `args` for command `mlx_upscale`: missing field `image`"},
      {"mlx_upscale", {{"image", "/nowhere.png"}, {"model", "z-image-turbo-4bit"}},
       "z-image-turbo-4bit does not enhance images. Install SeedVR2 3B in the Model Manager."},
      {"mlx_upscale", {{"image", "/nowhere.png"}, {"scale", 3}}, kMacOnly},
  };
  for (const auto& c : cases) {
    const json reply = page.call(c.command, {{"args", c.args}});
    EXPECT_EQ(reply["err"], c.answer) << c.command << " " << c.args.dump() << " -> " << reply.dump();
  }
  velto.signal(SIGTERM);
  velto.wait_exit(10s);
}

}  // namespace
}  // namespace velto::image_enhancer_host
