// The model manager's Mac image commands as a page gets them from the real
// program on this system: the catalogue listing, the LoRA folder with a real
// delete to the Trash, the install refusal, status, cancel and a real model
// delete.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto::image::browser_models_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the real program through a launch script, connects to it as a page does and calls the
// image model commands by name. A reply carries its value under "ok" or its text under "err", and
// error_of() takes the second kind. The test works on a single program run: it asks for the LoRA
// folder and then puts files in and beside it for the program to find, so later steps depend on
// that reply. Afterwards the page is closed, the program gets SIGTERM, and its output joins the
// report if something failed.
class BrowserImageModels : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = env.root() / "host";
    fs::create_directories(root);
    velto = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh", VELTO_BINARY, root.string()});
    auto address = test::wait_for_address(*velto);
    ASSERT_TRUE(address) << velto->output();
    page = std::make_unique<test::PageSocket>(address->port, address->secret);
  }
  void TearDown() override {
    // The connection is closed before the program is told to stop.
    page.reset();
    if (velto) {
      velto->signal(SIGTERM);
      velto->wait_exit(10s);
      // Printed after the wait, so the output includes what the program wrote while shutting down.
      if (HasFailure()) ADD_FAILURE() << "program output:\n" << velto->output();
    }
  }
  // The text is returned as JSON, with its quotation marks, so exact comparisons must include
  // them. A reply without "err" is recorded as a failure and gives an empty quoted string.
  std::string error_of(const std::string& command, const nlohmann::json& args) {
    auto reply = page->call(command, args);
    EXPECT_TRUE(reply.contains("err")) << command << ": " << reply.dump();
    return reply.value("err", nlohmann::json("")).dump();
  }

  test::TempEnv env;
  std::unique_ptr<test::ChildProcess> velto;
  std::unique_ptr<test::PageSocket> page;
};

TEST_F(BrowserImageModels, ListingLorasInstallAndDeleteAnswerAsOnLinux) {
  auto models = page->call("mlx_image_models");
  ASSERT_TRUE(models.contains("ok")) << models.dump();
  const auto& items = models["ok"];
  ASSERT_EQ(items.size(), 26u) << items.dump();
  EXPECT_EQ(items[0]["id"], "sd-turbo");
  EXPECT_EQ(items[0]["sizeGB"].dump(), "2.6");
  EXPECT_EQ(items[23]["id"], "seedvr2-3b");
  EXPECT_EQ(items[24]["id"], "qwen-image-2.1-pe-t2i-4bit");
  // Compared as text, because as a number 6.0 would also equal 6 and the decimal a page receives
  // would go unchecked.
  EXPECT_EQ(items[24]["sizeGB"].dump(), "6.0");
  EXPECT_EQ(items[25]["enhancer"], "i2i");
  for (const auto& item : items) EXPECT_EQ(item["installed"], false) << item["id"];

  auto loras = page->call("mlx_loras");
  ASSERT_TRUE(loras.contains("ok")) << loras.dump();
  const fs::path lora_dir = loras["ok"]["dir"].get<std::string>();
  EXPECT_TRUE(loras["ok"]["loras"].empty());
  // A safetensors file starts with the length of its header in eight bytes. Here that length is 0
  // and nothing follows, so the file is listed but its keys cannot be read.
  std::ofstream(lora_dir / "style.safetensors") << std::string(8, '\0');
  loras = page->call("mlx_loras");
  ASSERT_EQ(loras["ok"]["loras"].size(), 1u);
  EXPECT_EQ(loras["ok"]["loras"][0]["keys"], "unreadable");
  auto trashed = page->call("mlx_lora_delete", {{"args", {{"name", "style.safetensors"}}}});
  EXPECT_EQ(trashed.value("ok", nlohmann::json()).dump(), R"({"name":"style.safetensors","ok":true})");
  EXPECT_FALSE(fs::exists(lora_dir / "style.safetensors"));
  // A name that leads out of the folder is refused with a text that mentions the LoRA folder.
  EXPECT_NE(error_of("mlx_lora_delete", {{"args", {{"name", "../x.safetensors"}}}}).find("LoRA folder"),
            std::string::npos);
  EXPECT_NE(error_of("mlx_loras_open_folder", {}).find("On this system LoRAs live in ComfyUI's models/loras folder. (" +
                                                       lora_dir.string() + ")"),
            std::string::npos);

  EXPECT_EQ(error_of("mlx_image_install_model", {{"args", nlohmann::json::object()}}),
            R"("The MLX image engine runs on macOS only.")");
  EXPECT_EQ(page->call("mlx_image_install_status")["ok"]["status"], "idle");
  EXPECT_EQ(page->call("mlx_image_cancel_install")["ok"].dump(), R"({"cancelled":false,"ok":true})");

  const fs::path engine = lora_dir.parent_path() / "mlx";
  // The hub cache names a repository's folder this way, with "--" in place of the slash. A refs
  // entry alone is enough for the delete to accept the model.
  const fs::path repo = engine / "cache" / "hub" / "models--stabilityai--sd-turbo";
  fs::create_directories(repo / "refs");
  std::ofstream(repo / "refs" / "main") << "abc";
  fs::create_directories(engine / "cache" / "xet");
  // These 100 bytes are the whole of freedCacheBytes below; the 3 bytes of refs/main are not part
  // of it.
  std::ofstream(engine / "cache" / "xet" / "chunk") << std::string(100, 'x');
  auto deleted = page->call("mlx_image_delete_model", {{"args", {{"id", "sd-turbo"}}}});
  EXPECT_EQ(deleted.value("ok", nlohmann::json()).dump(), R"({"freedCacheBytes":100,"id":"sd-turbo","ok":true})")
      << deleted.dump();
  EXPECT_FALSE(fs::exists(repo));
  // The first delete left nothing to find, so repeating it is an error and not a silent success.
  EXPECT_EQ(error_of("mlx_image_delete_model", {{"args", {{"id", "sd-turbo"}}}}), R"("sd-turbo is not installed")");
}

}  // namespace
}  // namespace velto::image::browser_models_test
