// The health report's LM Studio row on its default address. The row probes
// the fixed port 127.0.0.1:1234, so these cases run in this program's private
// network namespace, where nothing else can hold or answer that port.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/health_report.h"
#include "private_network.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

using namespace std::chrono_literals;

const std::string kServer = std::string(VELTO_SOURCE_DIR) + "/tests/standins/health_probe/server.py";

class LmStudioDefaultPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& failure = test::private_network_failure()) {
      GTEST_SKIP() << "no private network namespace here: " << *failure;
    }
  }
  // The LM Studio row of a report whose other two rows are left unprobed.
  nlohmann::ordered_json lm_studio_row(const std::optional<std::string>& base) {
    HealthEndpoints endpoints = health_endpoints(state_, base);
    HealthOptions options;
    options.probe_limit = 1s;
    options.host.nvidia_smi = (env_.root() / "no-such-tool").string();
    return system_health_report(endpoints, options)["lm_studio"];
  }

  test::TempEnv env_;
  AppState state_{AppStateInit{}};
};

TEST_F(LmStudioDefaultPort, MissingOrBadBaseProbesTheDefaultAddress) {
  struct Case {
    std::optional<std::string> base;
    std::string endpoint;
  };
  const Case cases[] = {
      {std::nullopt, "http://127.0.0.1:1234/v1/models"},
      {"", "http://127.0.0.1:1234/v1/models"},
      {"http://[::1", "http://127.0.0.1:1234/v1/models"},
      {"localhost:1234/v1/", "http://localhost:1234/v1/models"},
  };
  for (const auto& c : cases) {
    auto row = lm_studio_row(c.base);
    EXPECT_EQ(row["endpoint"], c.endpoint) << c.base.value_or("<absent>");
    EXPECT_EQ(row["status"], "unreachable") << row.dump();
  }

  test::ChildProcess server({"/usr/bin/python3", kServer, "--port", "1234"});
  ASSERT_TRUE(server.wait_for_line("listening on 1234", 10s));
  for (const auto& c : cases) {
    auto row = lm_studio_row(c.base);
    EXPECT_EQ(row["endpoint"], c.endpoint) << c.base.value_or("<absent>");
    EXPECT_EQ(row["status"], "ok") << c.base.value_or("<absent>") << ": " << row.dump();
  }
}

}  // namespace
}  // namespace velto::core
