// The model-file and graphics-card commands through `velto --browser`'s
// WebSocket bridge, as the interface calls them.
#include <utility>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test starts the browser host through a launch script under its own temporary root, waits
// for the address it prints, and opens a page socket with that port and secret. Commands go over
// the socket with a running id, and each reply is JSON that carries either "ok" or "err". Settings
// written by one call are read back by a later one, so the order of calls within a test matters.
TEST(ModelBridge, ListingGpusAndSelectionOverTheBrowserHost) {
  TempEnv env;
  fs::path root = env.root() / "host";
  fs::create_directories(root);
  ChildProcess velto({VELTO_SOURCE_DIR "/tests/support/launch_browser_host.sh", VELTO_BINARY, root.string()},
                     {{"PATH", "/usr/bin:/bin"}});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  PageSocket page(address->port, address->secret);

  const fs::path models = root / "data" / "Velto AI" / "models";
  auto listing = page.call(1, "list_bundled_models");
  ASSERT_TRUE(listing.contains("ok")) << listing.dump();
  EXPECT_EQ(listing["ok"]["dir"], models.string());
  EXPECT_EQ(listing["ok"]["models"], nlohmann::json::array());

  EXPECT_EQ(page.call(2, "detect_gpus")["ok"], nlohmann::json::array());
  // Nothing has been selected yet, so this is the default: vendor "auto" with no indices.
  EXPECT_EQ(page.call(3, "get_gpu_selection")["ok"], nlohmann::json({{"vendor", "auto"}, {"indices", nlohmann::json::array()}}));
  EXPECT_EQ(page.call(4, "set_gpu_selection", {{"selection", {{"vendor", "amd"}, {"indices", {1, 1, 0}}}}})["ok"],
            nullptr);
  // The list comes back exactly as sent, {1, 1, 0}: the repeated index is kept and nothing is
  // sorted.
  EXPECT_EQ(page.call(5, "get_gpu_selection")["ok"], nlohmann::json({{"vendor", "amd"}, {"indices", {1, 1, 0}}}));

  // Refusals come from the argument readers, before any body runs.
  EXPECT_TRUE(page.call(6, "set_gpu_selection", {{"selection", {{"vendor", "amd"}, {"indices", {-1}}}}})
                  .contains("err"));
  EXPECT_TRUE(page.call(7, "list_bundled_models", {{"extraDirs", "not a list"}}).contains("err"));
  auto missing = page.call(8, "import_local_model", {{"name", "x"}});
  EXPECT_EQ(missing["err"],
            "invalid args `path` for command `import_local_model`: command import_local_model missing required key path");
}

TEST(ModelBridge, PickGgufFileAnswersTheScriptedDialog) {
  TempEnv env;
  fs::path root = env.root() / "host";
  fs::create_directories(root);
  fs::path answers = env.root() / "answers.jsonl";
  // One JSON value per line, used up in order: the first dialog gets the path, the second gets
  // null, which is a cancelled dialog.
  std::ofstream(answers) << "\"/models/picked.gguf\"\nnull\n";
  ChildProcess velto({VELTO_SOURCE_DIR "/tests/support/launch_browser_host.sh", VELTO_BINARY, root.string()},
                     {{"PATH", "/usr/bin:/bin"}, {"KH_DIALOG_ANSWERS", answers.string()}});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  PageSocket page(address->port, address->secret);
  EXPECT_EQ(page.call(1, "pick_gguf_file")["ok"], "/models/picked.gguf");
  auto cancelled = page.call(2, "pick_gguf_file");
  // This must come before the null check: indexing a missing key on a non-const json inserts null,
  // so a refusal would otherwise look like a cancelled dialog.
  ASSERT_TRUE(cancelled.contains("ok")) << cancelled.dump();
  EXPECT_TRUE(cancelled["ok"].is_null());
}

}  // namespace
}  // namespace velto::test
