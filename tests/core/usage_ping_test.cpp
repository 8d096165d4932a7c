#include "app/usage_ping.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

using namespace std::chrono_literals;

const std::string kServer = std::string(VELTO_SOURCE_DIR) + "/tests/standins/hosted_db/server.py";

struct Capture {
  explicit Capture(int status) {
    child = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", kServer, "--status", std::to_string(status)});
    auto line = child->wait_for_line("listening on", 10s);
    port = line ? std::stoi(line->substr(line->rfind(' ') + 1)) : 0;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::unique_ptr<test::ChildProcess> child;
  int port = 0;
};

TEST(UsagePing, SendsOnlyTheListedEventsExactly) {
  EXPECT_TRUE(is_funnel_event("cloud_gate_pick_credits"));
  EXPECT_FALSE(is_funnel_event("cloud_gate_pick_credit"));
  EXPECT_FALSE(is_funnel_event("Cloud_gate_pick_credits"));
  EXPECT_FALSE(is_funnel_event(""));
}

TEST(UsagePing, RequestCarriesPathHeadersBodyAndAgent) {
  Capture server(204);
  ASSERT_GT(server.port, 0);
  const FunnelConfig config{server.base() + "/", "anon-token"};
  EXPECT_EQ(send_funnel_ping("cloud_gate_pick_credits", config), std::nullopt);
  auto line = server.child->wait_for_line("request ", 5s);
  ASSERT_TRUE(line.has_value());
  const auto record = nlohmann::json::parse(line->substr(line->find('{')));
  EXPECT_EQ(record["path"], "/rest/v1/rpc/funnel_count");
  EXPECT_EQ(record["headers"]["apikey"], "anon-token");
  EXPECT_EQ(record["headers"]["authorization"], "Bearer anon-token");
  EXPECT_EQ(record["headers"]["content-type"], "application/json");
  EXPECT_EQ(record["headers"]["user-agent"], "DuvodAV/3.0.11");
  EXPECT_EQ(nlohmann::json::parse(record["body"].get<std::string>()),
            (nlohmann::json{{"p_event", "cloud_gate_pick_credits"},
                            {"p_platform", "linux"},
                            {"p_app_version", "3.0.11"}}));
}

TEST(UsagePing, ConsoleLinesForRefusalsAndFailures) {
  Capture server(401);
  ASSERT_GT(server.port, 0);
  EXPECT_EQ(send_funnel_ping("cloud_switch_arm", {server.base(), "t"}),
            "[Funnel] cloud_switch_arm answered HTTP 401");
  const auto failed = send_funnel_ping("cloud_switch_arm", {"http://127.0.0.1:1", "t"}, 2s);
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->starts_with("[Funnel] cloud_switch_arm not sent: ")) << *failed;
  EXPECT_EQ(send_funnel_ping("cloud_switch_arm", {"", "t"}), std::nullopt);
  EXPECT_EQ(send_funnel_ping("cloud_switch_arm", {server.base(), ""}), std::nullopt);
}

TEST(UsagePing, EnvironmentOverridesTheBuildSettings) {
  test::TempEnv env;
  env.set("KH_FUNNEL_BASE_URL", "http://127.0.0.1:9");
  env.set("KH_FUNNEL_TOKEN", "x");
  EXPECT_EQ(funnel_config().base_url, "http://127.0.0.1:9");
  EXPECT_EQ(funnel_config().token, "x");
}

}  // namespace
}  // namespace velto::core
