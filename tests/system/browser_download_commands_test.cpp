// The download commands through the browser host's bridge: the real program,
// a page socket, and the replies as a page gets them. The production guard
// refuses a loopback address as a download's error.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto::downloads_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDownloadsLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";

// Starts a fresh program and page socket for each test. env is declared first and so destroyed
// last, which keeps the program's folders in place until its process object is gone.
class BrowserDownloadCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root = env.root() / "host";
    fs::create_directories(root);
    velto = std::make_unique<test::ChildProcess>(std::vector<std::string>{kDownloadsLauncher, VELTO_BINARY, root.string()});
    auto address = test::wait_for_address(*velto);
    // If this fails the test body is skipped but TearDown still runs, with page still null.
    ASSERT_TRUE(address) << velto->output();
    page = std::make_unique<test::PageSocket>(address->port, address->secret);
  }
  void TearDown() override {
    page.reset();
    if (velto) {
      velto->signal(SIGTERM);
      velto->wait_exit(10s);
      // Checked after the exit, so the output shown can include what the program printed while
      // shutting down.
      if (HasFailure()) ADD_FAILURE() << "program output:\n" << velto->output();
    }
  }

  test::TempEnv env;
  fs::path root;
  std::unique_ptr<test::ChildProcess> velto;
  std::unique_ptr<test::PageSocket> page;
};

TEST_F(BrowserDownloadCommands, ProgressTargetLimitAndTheGuard) {
  // With nothing started yet the answer is an empty object, not null.
  EXPECT_EQ(page->call("download_progress")["ok"], nlohmann::json::object());
  EXPECT_EQ(page->call("comfy_model_target")["ok"], (nlohmann::json{{"remote", false}}));
  auto limited = page->call("set_download_limit", {{"mbPerSec", 2.5}});
  // Needed before the null check: indexing a reply without "ok" would insert a null member, and
  // the next line would pass on an error.
  ASSERT_TRUE(limited.contains("ok")) << limited.dump();
  EXPECT_TRUE(limited["ok"].is_null());
  // A negative limit is refused in the reply itself, unlike the blocked address below, which is
  // accepted first and fails later.
  auto refused = page->call("set_download_limit", {{"mbPerSec", -1}});
  EXPECT_EQ(refused.value("err", ""), "The download limit has to be 0 or a positive number of MB/s.") << refused.dump();

  const fs::path dest = env.root() / "models";
  auto started = page->call("download_model_to_path",
                            {{"url", "http://127.0.0.1:9/x.gguf"}, {"destDir", dest.string()}, {"filename", "x.gguf"}});
  // The id is the filename sent with the call, and the same text is the key in the progress answer
  // and the argument that clears the entry.
  ASSERT_EQ(started["ok"], (nlohmann::json{{"status", "started"}, {"id", "x.gguf"}})) << started.dump();
  nlohmann::json entry;
  // The download fails in the background, so progress is polled every 20 ms for up to 10 seconds.
  // If time runs out, the last entry seen goes into the failure message.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    entry = page->call("download_progress")["ok"]["x.gguf"];
    if (entry.value("status", "") == "error") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(entry.value("error", ""), "Blocked: localhost access not allowed for external fetch") << entry.dump();
  EXPECT_EQ(page->call("clear_download_entry", {{"id", "x.gguf"}})["ok"], (nlohmann::json{{"status", "cleared"}}));
}

}  // namespace
}  // namespace velto::downloads_bridge
