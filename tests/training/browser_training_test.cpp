// The trainer's status and staging commands through the browser host's bridge.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(BrowserTrainingCommands, StagingAndStatusReachThePage) {
  test::TempEnv env;
  const fs::path root = env.root() / "host";
  fs::create_directories(root);
  test::ChildProcess velto(
      {std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh", VELTO_BINARY, root.string()}, {});
  auto address = test::wait_for_address(velto, 30s);
  ASSERT_TRUE(address) << velto.output();
  {
    test::PageSocket page(address->port, address->secret);
    auto status = page.call("character_trainer_status");
    ASSERT_TRUE(status.contains("ok")) << status.dump();
    const fs::path trainer = status["ok"]["root"].get<std::string>();
    EXPECT_TRUE(trainer.string().starts_with((root / "data").string())) << trainer;
    EXPECT_EQ(trainer.filename(), "musubi");
    EXPECT_EQ(status["ok"]["envReady"], false);
    EXPECT_EQ(status["ok"]["suggestedRoot"], nullptr);
    EXPECT_EQ(status["ok"]["install"]["status"], "idle");

    auto staged = page.call("stage_training_image", {{"setId", "Kite"},
                                                     {"filename", "IMG_1.JPG"},
                                                     {"fileBytes", {137, 80, 78, 71}},
                                                     {"caption", " a  kite "}});
    ASSERT_TRUE(staged.contains("ok")) << staged.dump();
    EXPECT_EQ(staged["ok"]["staged"], "IMG_1.jpg");
    std::ifstream caption(trainer / "train" / "Kite" / "img" / "IMG_1.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(caption), {}), "a kite");

    auto refused = page.call("stage_training_image",
                             {{"setId", "Kite"}, {"filename", "x.heic"}, {"fileBytes", {1}}, {"caption", ""}});
    EXPECT_EQ(refused["err"], "unsupported image type (png, jpg, webp)") << refused.dump();

    auto training = page.call("character_training_status");
    ASSERT_TRUE(training.contains("ok")) << training.dump();
    EXPECT_EQ(training["ok"]["status"], "idle");

    auto cleared = page.call("clear_training_set", {{"setId", "Kite"}});
    ASSERT_TRUE(cleared.contains("ok")) << cleared.dump();
    EXPECT_TRUE(cleared["ok"].is_null()) << cleared.dump();
    EXPECT_FALSE(fs::exists(trainer / "train" / "Kite"));
  }
  velto.signal(SIGTERM);
  velto.wait_exit(10s);
}

}  // namespace
}  // namespace velto
