#include "app/health_report.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

using namespace std::chrono_literals;

const std::string kServer = std::string(VELTO_SOURCE_DIR) + "/tests/standins/health_probe/server.py";

// A stand-in server and its port.
struct Standin {
  explicit Standin(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", kServer};
    argv.insert(argv.end(), args.begin(), args.end());
    child = std::make_unique<test::ChildProcess>(argv);
    auto line = child->wait_for_line("listening on", 10s);
    port = line ? std::stoi(line->substr(line->rfind(' ') + 1)) : 0;
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  std::unique_ptr<test::ChildProcess> child;
  int port = 0;
};

TEST(HealthProbe, ClassifiesEachOutcome) {
  Standin ok({"--status", "200"});
  Standin missing({"--status", "404"});
  Standin silent({"--silent"});
  ASSERT_GT(ok.port, 0);
  ASSERT_GT(missing.port, 0);
  ASSERT_GT(silent.port, 0);

  auto result = probe_health_endpoint(ok.url("/api/tags"), 1500ms);
  EXPECT_EQ(result.status, "ok");
  EXPECT_EQ(result.detail, "");
  EXPECT_EQ(result.endpoint, ok.url("/api/tags"));

  result = probe_health_endpoint(missing.url("/system_stats"), 1500ms);
  EXPECT_EQ(result.status, "error");
  EXPECT_EQ(result.detail, "HTTP 404");

  const std::string closed = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/v1/models";
  result = probe_health_endpoint(closed, 1500ms);
  EXPECT_EQ(result.status, "unreachable") << result.detail;

  result = probe_health_endpoint(silent.url("/"), 300ms);
  EXPECT_EQ(result.status, "timeout") << result.detail;
}

TEST(HealthProbe, ClassificationOrderAndCut) {
  EXPECT_EQ(classify_probe_failure("Connection refused", true), "unreachable");
  EXPECT_EQ(classify_probe_failure("Operation timed out", true), "timeout");
  EXPECT_EQ(classify_probe_failure("SSL broke", false), "error");
  const std::string long_text = std::string(150, 'a') + std::string(50, 'x') ;
  EXPECT_EQ(first_characters(long_text, 160).size(), 160u);
  EXPECT_EQ(first_characters("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

TEST(HealthEndpoints, LmStudioBaseTable) {
  const std::string fallback = "http://127.0.0.1:1234/v1/models";
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"localhost:1234/v1/", "http://localhost:1234/v1/models"},
      {"  https://lm.example:8443/v1// ", "https://lm.example:8443/v1/models"},
      {"", fallback},
      {std::nullopt, fallback},
      {"   ", fallback},
      {"http://[::1", fallback},
  };
  for (const auto& [base, expected] : cases) {
    EXPECT_EQ(lm_studio_endpoint(base), expected) << base.value_or("<absent>");
  }
  EXPECT_EQ(ollama_endpoint("http://localhost:11434//"), "http://localhost:11434/api/tags");
  EXPECT_EQ(comfyui_endpoint("localhost", 8188), "http://localhost:8188/system_stats");
  EXPECT_TRUE(url_host_is_loopback("http://localhost:1/"));
  EXPECT_TRUE(url_host_is_loopback("http://[::1]:1/"));
  EXPECT_FALSE(url_host_is_loopback("http://192.0.2.1:1/"));
}

TEST(HealthReport, ProbesEveryServerAndAddsHostFacts) {
  test::TempEnv env;
  Standin ok({"--status", "200"});
  ASSERT_GT(ok.port, 0);
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  HealthEndpoints endpoints{ok.url("/api/tags"), closed + "/system_stats", closed + "/v1/models"};
  HealthOptions options;
  options.host.nvidia_smi = (env.root() / "no-such-tool").string();
  const auto report = system_health_report(endpoints, options);
  EXPECT_EQ(report["version"], "3.0.11");
  EXPECT_EQ(report["ollama"]["status"], "ok");
  EXPECT_EQ(report["comfyui"]["status"], "unreachable");
  EXPECT_EQ(report["lm_studio"]["endpoint"], closed + "/v1/models");
  EXPECT_TRUE(report["host"]["vram_free_gb"].is_null());
  EXPECT_EQ(report["host"]["os"], "linux");
}

}  // namespace
}  // namespace velto::core
