// The trainer's status and staging commands through the browser host's bridge.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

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
  auto address = test::wait_for_address(velto);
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
                                                     {"fileBytes", page.send_bytes("\x89PNG")},
                                                     {"caption", " a  kite "}});
    ASSERT_TRUE(staged.contains("ok")) << staged.dump();
    EXPECT_EQ(staged["ok"]["staged"], "IMG_1.jpg");
    std::ifstream caption(trainer / "train" / "Kite" / "img" / "IMG_1.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(caption), {}), "a kite");

    auto refused = page.call("stage_training_image",
                             {{"setId", "Kite"}, {"filename", "x.heic"}, {"fileBytes", page.send_bytes("\x01")}, {"caption", ""}});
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

// "fileBytes" are bytes the page sent ahead of the call: every byte value, the
// high ones included, reaches the file as it was sent, and "fileBytes" that
// name no such bytes (a number list among them) are refused before anything
// is written. The Mac status answers on this
// machine too, with no engine, adapter or run.
TEST(BrowserTrainingCommands, PhotoBytesAndMacStatusThroughTheBridge) {
  test::TempEnv env;
  const fs::path root = env.root() / "host";
  fs::create_directories(root);
  test::ChildProcess velto(
      {std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh", VELTO_BINARY, root.string()}, {});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  {
    test::PageSocket page(address->port, address->secret);
    auto status = page.call("character_trainer_status");
    ASSERT_TRUE(status.contains("ok")) << status.dump();
    const fs::path trainer = status["ok"]["root"].get<std::string>();
    EXPECT_EQ(status["ok"]["basesReady"], false);
    EXPECT_EQ(status["ok"]["dit"], nullptr);
    const nlohmann::json missing = nlohmann::json::array(
        {{{"filename", "z_image_bf16.safetensors"}, {"subfolder", "diffusion_models"}, {"bytes", 12309866400ULL}},
         {{"filename", "qwen_3_4b.safetensors"}, {"subfolder", "text_encoders"}, {"bytes", 8044982048ULL}},
         {{"filename", "ae.safetensors"}, {"subfolder", "vae"}, {"bytes", 335304388ULL}}});
    EXPECT_EQ(status["ok"]["missingBases"], missing);

    auto bytes = page.send_bytes(std::string("\x00\xff\x80\n\r\x7f", 6));
    auto staged = page.call("stage_training_image",
                            {{"setId", "Kite"}, {"filename", "1234"}, {"fileBytes", bytes}, {"caption", "x"}});
    ASSERT_TRUE(staged.contains("ok")) << staged.dump();
    EXPECT_EQ(staged["ok"]["staged"], "photo_6.png");
    std::ifstream photo(trainer / "train" / "Kite" / "img" / "photo_6.png", std::ios::binary);
    const std::string held(std::istreambuf_iterator<char>(photo), {});
    EXPECT_EQ(held, std::string("\x00\xff\x80\n\r\x7f", 6));

    struct Refused {
      const char* name;
      nlohmann::json file_bytes;
    };
    const Refused refused[] = {
        {"a text instead of the array", "AAEC"},
        {"a text inside the array", nlohmann::json::array({1, "2"})},
        {"an object instead of the array", nlohmann::json::object({{"0", 1}})},
        {"a list of byte values", nlohmann::json::array({137, 80, 78, 71})},
    };
    for (const auto& c : refused) {
      auto answer = page.call("stage_training_image",
                              {{"setId", "Wren"}, {"filename", "a.png"}, {"fileBytes", c.file_bytes}, {"caption", ""}});
      EXPECT_TRUE(answer.contains("err") && answer["err"].is_string()) << c.name << ": " << answer.dump();
    }
    EXPECT_FALSE(fs::exists(trainer / "train" / "Wren")) << "a refused photo left its set folder behind";

    auto empty = page.call("stage_training_image", {{"setId", "Wren"},
                                                    {"filename", "a.png"},
                                                    {"fileBytes", page.send_bytes("")},
                                                    {"caption", ""}});
    EXPECT_EQ(empty["err"], "image is empty or larger than 40 MB") << empty.dump();

    auto mac = page.call("mlx_train_status", {{"args", nullptr}});
    ASSERT_TRUE(mac.contains("ok")) << mac.dump();
    EXPECT_EQ(mac["ok"]["engineReady"], false);
    EXPECT_EQ(mac["ok"]["base"], nullptr);
    EXPECT_EQ(mac["ok"]["adapterReady"], false);
    EXPECT_EQ(mac["ok"]["adapterBytes"], 340194488);
    EXPECT_EQ(mac["ok"]["minRamGB"], 24);
    EXPECT_EQ(mac["ok"]["running"], false);
    EXPECT_TRUE(mac["ok"]["memoryRefusal"].is_null() || mac["ok"]["memoryRefusal"].is_string()) << mac.dump();
    auto bare = page.call("mlx_train_status");
    EXPECT_EQ(bare["ok"], mac["ok"]) << "the status without its argument differs";
  }
  velto.signal(SIGTERM);
  velto.wait_exit(10s);
}

}  // namespace
}  // namespace velto
