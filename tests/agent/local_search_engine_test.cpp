// The local search engine install against a fake docker on a private PATH,
// and the engine probe against loopback stand-ins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/local_search_engine.h"
#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto::agent {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class LocalEngineInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = env_.root() / "bin";
    fs::create_directories(bin_);
    log_ = env_.root() / "docker.log";
    env_.set("FAKE_DOCKER_LOG", log_.string());
    for (const char* name : {"FAKE_DOCKER_PULL_EXIT", "FAKE_DOCKER_RUN_EXIT", "FAKE_DOCKER_START_EXIT",
                             "FAKE_DOCKER_FIFO"}) {
      env_.set(name, std::nullopt);
    }
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
  }

  void with_fake_docker() {
    fs::copy_file(fs::path(VELTO_SOURCE_DIR) / "tests/standins/docker/docker", bin_ / "docker");
  }

  json wait_until_done() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    json status = searxng_status(record_);
    while (status["status"] == "installing" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      status = searxng_status(record_);
    }
    return status;
  }

  std::vector<json> docker_calls() const {
    std::vector<json> calls;
    std::ifstream file(log_);
    for (std::string line; std::getline(file, line);) calls.push_back(json::parse(line));
    return calls;
  }

  velto::test::TempEnv env_;
  fs::path bin_;
  fs::path log_;
  core::SharedGuarded<core::InstallStatus> record_ = core::make_shared_guarded(core::default_install_status());
};

const json kPull = {"pull", "searxng/searxng"};
const json kRun = {"run", "-d", "--name", "searxng", "-p", "127.0.0.1:8888:8080", "-e", "INSTANCE_NAME=velto-ai",
                   "searxng/searxng"};
const json kStart = {"start", "searxng"};

TEST_F(LocalEngineInstall, JobOutcomesFollowTheDockerExitCodes) {
  with_fake_docker();
  struct Case {
    std::string name;
    std::map<std::string, std::string> exits;
    std::string status;
    std::string last_line;
    std::vector<json> calls;
  };
  const std::vector<Case> cases{
      {"pull and run succeed", {}, "installed", "[SearXNG] Installed and running on port 8888", {kPull, kRun}},
      {"pull fails", {{"PULL", "1"}}, "failed", "[SearXNG] Docker pull failed. Is Docker installed?", {kPull}},
      {"run fails, the existing container starts",
       {{"RUN", "125"}},
       "installed",
       "[SearXNG] Installed and running on port 8888",
       {kPull, kRun, kStart}},
      {"run and start fail",
       {{"RUN", "125"}, {"START", "1"}},
       "failed",
       "[SearXNG] Docker run failed (exit code 125).",
       {kPull, kRun, kStart}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(log_);
    for (const char* verb : {"PULL", "RUN", "START"}) {
      auto it = row.exits.find(verb);
      env_.set(std::string("FAKE_DOCKER_") + verb + "_EXIT",
               it == row.exits.end() ? std::nullopt : std::optional<std::string>(it->second));
    }
    EXPECT_EQ(install_searxng(record_), (json{{"status", "installing"}}));
    json status = wait_until_done();
    EXPECT_EQ(status["status"], row.status);
    ASSERT_FALSE(status["logs"].empty());
    EXPECT_EQ(status["logs"][0], "Pulling SearXNG Docker image...");
    EXPECT_EQ(status["logs"].back(), row.last_line);
    EXPECT_EQ(docker_calls(), row.calls);
  }
}

TEST_F(LocalEngineInstall, NoDockerFailsAndAnotherInstallStartsAFreshJob) {
  EXPECT_EQ(searxng_status(record_), (json{{"status", "idle"}, {"logs", json::array()}}));
  const json failed = {{"status", "failed"},
                       {"logs", {"Pulling SearXNG Docker image...", "[SearXNG] Docker pull failed. Is Docker installed?"}}};
  EXPECT_EQ(install_searxng(record_)["status"], "installing");
  EXPECT_EQ(wait_until_done(), failed);
  EXPECT_EQ(install_searxng(record_)["status"], "installing");
  EXPECT_EQ(wait_until_done(), failed);
}

TEST_F(LocalEngineInstall, ASecondInstallWhileOneRunsChangesNothing) {
  with_fake_docker();
  fs::path fifo = env_.root() / "hold";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  env_.set("FAKE_DOCKER_FIFO", fifo.string());
  EXPECT_EQ(install_searxng(record_)["status"], "installing");
  const json running = {{"status", "installing"}, {"logs", {"Pulling SearXNG Docker image..."}}};
  EXPECT_EQ(searxng_status(record_), running);
  EXPECT_EQ(install_searxng(record_), (json{{"status", "already_installing"}}));
  EXPECT_EQ(searxng_status(record_), running);
  std::ofstream(fifo) << "go\n";
  EXPECT_EQ(wait_until_done()["status"], "installed");
}

class EngineProbe : public ::testing::Test {
 protected:
  static std::unique_ptr<velto::test::ChildProcess> probe_server(const std::vector<std::string>& options,
                                                                 uint16_t& port) {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(VELTO_SOURCE_DIR) + "/tests/standins/health_probe/server.py"};
    argv.insert(argv.end(), options.begin(), options.end());
    auto child = std::make_unique<velto::test::ChildProcess>(argv);
    auto line = child->wait_for_line("listening on", std::chrono::seconds(10));
    if (!line) return nullptr;
    port = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(' ') + 1)));
    return child;
  }
};

TEST_F(EngineProbe, OnlyASuccessStatusCountsAsUp) {
  struct Case {
    std::vector<std::string> options;
    bool up;
  };
  const std::vector<Case> cases{{{"--status", "200"}, true},
                                {{"--status", "404"}, false},
                                {{"--status", "500"}, false},
                                {{"--silent"}, false}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.options[0] + (row.options.size() > 1 ? " " + row.options[1] : ""));
    uint16_t port = 0;
    auto server = probe_server(row.options, port);
    ASSERT_TRUE(server);
    std::atomic<bool> flag{!row.up};
    ProbeOptions options{"http://127.0.0.1:" + std::to_string(port) + "/", std::chrono::milliseconds(500)};
    auto reply = search_status(flag, options);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, (json{{"searxng", row.up}}));
    EXPECT_EQ(flag.load(), row.up);
  }
  std::atomic<bool> flag{true};
  ProbeOptions nothing{"http://127.0.0.1:" + std::to_string(velto::test::unused_loopback_port()) + "/"};
  EXPECT_EQ(*search_status(flag, nothing), (json{{"searxng", false}}));
  EXPECT_FALSE(flag.load());
}

}  // namespace
}  // namespace velto::agent
