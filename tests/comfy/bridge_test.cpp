// The settings and status commands through `velto --browser`'s bridge.
#include <gtest/gtest.h>

#include <signal.h>

#include "comfy_test_fixture.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/loopback_port.h"
#include "support/page_socket.h"

namespace velto::comfy {
namespace {

using nlohmann::json;

TEST(ComfyBridge, PortChangeShowsInTheStatus) {
  test::comfy::Env env;
  test::ChildProcess velto({VELTO_BINARY, "--browser"}, {{"OLLAMA_HOST", "http://127.0.0.1:2"}});
  auto address = test::wait_for_address(velto, std::chrono::seconds(20));
  ASSERT_TRUE(address) << velto.output();
  uint16_t host_port = address->port;
  test::PageSocket page(host_port, address->secret);

  uint16_t port = test::unused_loopback_port();
  auto saved = page.call(1, "set_comfyui_port", {{"port", port}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(saved["ok"], (json{{"status", "saved"}, {"port", port}}));
  auto refused = page.call(2, "set_comfyui_port", {{"port", 0}});
  EXPECT_EQ(refused["err"], "Port must be greater than 0");
  auto status = page.call(3, "comfyui_status", json::object());
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["port"], port);
  EXPECT_EQ(status["ok"]["running"], false);
  EXPECT_EQ(test::comfy::read_json(env.config_json())["comfyui_port"], port);

  // Under the browser host, ComfyUI is told to accept the host's own origin.
  auto cors = page.call(4, "fix_comfyui_cors", json::object());
  ASSERT_TRUE(cors.contains("err")) << cors.dump();
  EXPECT_NE(cors["err"].get<std::string>().find("--enable-cors-header http://127.0.0.1:" + std::to_string(host_port) +
                                                " to your own launch script"),
            std::string::npos)
      << cors.dump();

  velto.signal(SIGTERM);
  EXPECT_EQ(velto.wait_exit(std::chrono::seconds(20)), 0) << velto.output();
}

}  // namespace
}  // namespace velto::comfy
