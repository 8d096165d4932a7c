// The settings and status commands through `velto --browser`'s bridge.
#include <gtest/gtest.h>

#include <signal.h>

#include "comfy/install_job.h"
#include "comfy_test_fixture.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/loopback_port.h"
#include "support/page_socket.h"

namespace velto::comfy {
namespace {

using nlohmann::json;

TEST(ComfyBridge, PortChangeShowsInTheStatus) {
  // The velto process saves its config.json inside this Env, so Env comes first and, being
  // destroyed last, outlives the process.
  test::comfy::Env env;
  test::ChildProcess velto({VELTO_BINARY, "--browser"}, {{"OLLAMA_HOST", "http://127.0.0.1:2"}});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  uint16_t host_port = address->port;
  test::PageSocket page(host_port, address->secret);

  // A port nobody listens on keeps "running" false below, even on a machine where a real ComfyUI
  // is up on its usual port.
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
  // The refused 0 came after the save, so this also shows that a refusal leaves the file alone.
  EXPECT_EQ(test::comfy::read_json(env.config_json())["comfyui_port"], port);

  // Under the browser host, ComfyUI is told to accept the host's own origin.
  auto cors = page.call(4, "fix_comfyui_cors", json::object());
  ASSERT_TRUE(cors.contains("err")) << cors.dump();
  // The origin carries the port of the velto host that serves the page, not the ComfyUI port saved
  // above. Mixing the two up would allow the wrong origin.
  EXPECT_NE(cors["err"].get<std::string>().find("--enable-cors-header http://127.0.0.1:" + std::to_string(host_port) +
                                                " to your own launch script"),
            std::string::npos)
      << cors.dump();

  velto.signal(SIGTERM);
  // Exit code 0 shows that SIGTERM is handled as an orderly shutdown. A process killed by the
  // signal would not report it.
  EXPECT_EQ(velto.wait_exit(std::chrono::seconds(20)), 0) << velto.output();
}


// The install, update, repair, status and cancel commands through the bridge:
// refusals answer at once, the jobs answer "installing" and are followed
// through the status command to their ends.
TEST(ComfyBridge, InstallJobsRoundTrip) {
  test::comfy::Env env;
  // A folder that already holds somebody's file. The install must refuse it and leave the file as
  // it was.
  std::filesystem::path taken = env.root() / "Taken";
  test::comfy::write_file(taken / "notes.txt", "mine");
  test::ChildProcess velto({VELTO_BINARY, "--browser"}, {{"OLLAMA_HOST", "http://127.0.0.1:2"}});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  test::PageSocket page(address->port, address->secret);
  ASSERT_TRUE(page.call("set_comfyui_port", {{"port", test::unused_loopback_port()}}).contains("ok"));
  // Polls until the job reaches one of its three end states and returns the last status seen. If
  // the minute runs out, that status is still a running one and the caller's checks fail on it.
  auto follow = [&] {
    json status;
    test::comfy::wait_until(
        [&] {
          status = page.call("install_comfyui_status", json::object());
          auto text = status["ok"].value("status", "");
          return text == "complete" || text == "error" || text == "cancelled";
        },
        std::chrono::seconds(60));
    return status["ok"];
  };

  // Cancelling with no job running is accepted and harmless: the status right after it is still
  // "idle".
  EXPECT_EQ(page.call("cancel_comfyui_install", json::object())["ok"], (json{{"status", "cancelling"}}));
  auto idle = page.call("install_comfyui_status", json::object())["ok"];
  EXPECT_EQ(idle["status"], "idle");
  std::vector<std::string> keys;
  for (const auto& [key, value] : idle.items()) keys.push_back(key);
  // Sorted so that key order does not matter. The list is exact, so a key added to the status has
  // to be added here as well.
  std::ranges::sort(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"download_progress", "download_speed", "download_total", "logs", "notice",
                                            "notice_kind", "status"}));

  // A number where a path belongs has to come back as an error reply. Its wording is left open.
  EXPECT_TRUE(page.call("install_comfyui", {{"installPath", 5}}).contains("err"));
  EXPECT_EQ(page.call("install_comfyui", {{"installPath", "relative"}})["err"],
            "The install folder must be a full path.");
  auto started = page.call("install_comfyui", {{"installPath", taken.string()}});
  ASSERT_EQ(started["ok"], (json{{"status", "installing"}})) << started.dump();
  auto ended = follow();
  EXPECT_EQ(ended["status"], "error");
  EXPECT_EQ(ended["logs"].front(), "Starting ComfyUI installation...");
  // The expected text comes from the product's own function, so its wording is not repeated here.
  EXPECT_EQ(ended["logs"].back(), clone_target_refusal_text(taken, 2));
  EXPECT_EQ(test::comfy::read_file(taken / "notes.txt"), "mine");

  // Update starts as a job and reports the missing ComfyUI in its log, while repair below refuses
  // at once. follow() accepts the first end state it sees, so the "error" of the install job must
  // be gone by the time update answers, or the old log would be read.
  EXPECT_EQ(page.call("update_comfyui", json::object())["ok"], (json{{"status", "installing"}}));
  EXPECT_EQ(follow()["logs"].back(), "ComfyUI not found. Install ComfyUI first.");
  EXPECT_EQ(page.call("repair_comfyui_env", json::object())["err"],
            "ComfyUI is not installed, so there is no environment to repair. Use Install ComfyUI instead.");

  velto.signal(SIGTERM);
  EXPECT_EQ(velto.wait_exit(std::chrono::seconds(20)), 0) << velto.output();
}

}  // namespace
}  // namespace velto::comfy
