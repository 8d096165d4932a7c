// The voice loop end to end through the program's browser bridge: a copy of
// the program whose resource folder holds the test lists and the stand-in
// sidecar, the setup against the loopback download stand-in and stub wheels,
// then start, the sidecar's token door, status, stop and uninstall.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/http_get.h"
#include "support/page_socket.h"
#include "voice_loop_fixture.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

TEST(VoiceLoopBrowser, RequirementsInstallStartStopUninstall) {
  test::voice::VoiceLoopWorld world;
  const fs::path prefix = world.root() / "program";
  const fs::path resources = prefix / "lib" / "velto-ai" / "resources" / "voice_loop";
  fs::create_directories(prefix / "bin");
  fs::create_directories(resources.parent_path());
  fs::copy_file(VELTO_BINARY, prefix / "bin" / "velto");
  fs::permissions(prefix / "bin" / "velto", fs::perms::owner_all);
  fs::copy(world.resources(), resources, fs::copy_options::recursive);
  const fs::path host = world.root() / "host";
  fs::create_directories(host);

  std::map<std::string, std::string> env;
  for (const char* name : {"KH_TEST_CA_FILE", "PIP_NO_INDEX", "PIP_FIND_LINKS", "TMPDIR", "PATH"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  test::ChildProcess velto({std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh",
                            (prefix / "bin" / "velto").string(), host.string()},
                           env);
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  test::PageSocket page(address->port, address->secret);

  auto needs = page.call("voice_loop_requirements");
  ASSERT_TRUE(needs.contains("ok")) << needs.dump();
  EXPECT_EQ(needs["ok"]["supported"], true);
  EXPECT_EQ(needs["ok"]["installed"], false);

  auto started = page.call("voice_loop_install", {{"force", false}});
  ASSERT_EQ(started["ok"], (json{{"status", "started"}})) << started.dump();
  json status;
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  do {
    std::this_thread::sleep_for(200ms);
    status = page.call("voice_loop_install_status")["ok"];
  } while (status["status"] == "running" && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(status["status"], "complete") << status.dump() << velto.output();

  auto start = page.call("voice_loop_start");
  ASSERT_TRUE(start.contains("ok")) << start.dump();
  const std::string token = start["ok"]["token"];
  const uint16_t port = start["ok"]["port"];
  EXPECT_EQ(start["ok"]["baseUrl"], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(test::http_request(port, "GET", "/health", {{"Authorization", "Bearer " + token}}).status, 200);
  EXPECT_EQ(test::http_request(port, "GET", "/health").status, 401);

  auto ready = page.call("voice_loop_status");
  ASSERT_TRUE(ready.contains("ok")) << ready.dump();
  EXPECT_EQ(ready["ok"]["state"], "ready");
  EXPECT_EQ(ready["ok"]["installed"], true);

  EXPECT_EQ(page.call("voice_loop_stop")["ok"], nullptr);
  EXPECT_EQ(page.call("voice_loop_status")["ok"]["state"], "stopped");
  auto removed = page.call("voice_loop_uninstall");
  EXPECT_TRUE(removed.contains("ok")) << removed.dump();
  EXPECT_EQ(page.call("voice_loop_requirements")["ok"]["installed"], false);
  EXPECT_TRUE(page.call("voice_loop_set_voice", json::object()).contains("err"));

  velto.signal(SIGTERM);
  velto.wait_exit(10s);
}

}  // namespace
}  // namespace velto::voice
