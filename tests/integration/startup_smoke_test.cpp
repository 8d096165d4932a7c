/*
 * Runs the built program as a child and judges it from outside, by its printed output, HTTP
 * answers, files and exit status. A test first puts the environment and any settings file in
 * place, because the program meets them at startup. It then waits for the printed address before
 * it sends a request or a signal, and waits for the exit before it searches the log. The usage
 * test differs: there the program has to end by itself.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/http_get.h"
#include "support/temp_env.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::wait_for_address;

// Holds only the environment; the tests start their own children because flags and settings files
// differ between them.
class StartupSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphans of the program would be handed to us, so none can hide.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Keeps a value from the developer's shell out of the run. The broken settings test sets its
    // own afterwards.
    env.set("OLLAMA_HOST", std::nullopt);
  }
  test::TempEnv env;
};

TEST_F(StartupSmokeTest, StartsAnswersOnLoopbackAndExitsCleanlyOnSigterm) {
  test::ChildProcess velto({VELTO_BINARY, "--browser"});
  auto host = wait_for_address(velto);
  ASSERT_TRUE(host.has_value()) << velto.output();

  // The page needs no secret; a route does, in its header.
  EXPECT_EQ(test::http_request(host->port, "GET", "/").status, 200);
  const std::string route = "/local-api/get-ollama-host";
  // The same request is sent without and with the secret, so the secret alone makes the difference
  // between 403 and 200.
  EXPECT_EQ(test::http_request(host->port, "GET", route, {{"x-velto-ai", "true"}}).status, 403);
  EXPECT_EQ(test::http_request(host->port, "GET", route, {{"x-velto-ai", "true"}, {"X-Velto-Secret", host->secret}}).status,
            200);
  EXPECT_TRUE(fs::is_directory(env.data_home() / "velto-ai" / "logs"));

  velto.signal(SIGTERM);
  EXPECT_EQ(velto.wait_exit(10s), 0) << velto.output();
  EXPECT_NE(velto.output().find("Velto AI starting"), std::string::npos);
  // No child of the program outlived it.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD says there is no child left at all. An orphan still running would have made waitpid
  // answer 0, and a finished one its pid. This relies on `wait_exit` having already collected the
  // program itself.
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(StartupSmokeTest, ChosenPortIsUsed) {
  // Find a free port, then ask for it.
  uint16_t port = 0;
  {
    // The first run picks a port by itself and must have ended before the second asks for it, or
    // the port would still be taken.
    test::ChildProcess probe({VELTO_BINARY, "--browser"});
    auto host = wait_for_address(probe);
    ASSERT_TRUE(host.has_value());
    port = host->port;
    probe.signal(SIGTERM);
    ASSERT_EQ(probe.wait_exit(10s), 0);
  }
  test::ChildProcess velto({VELTO_BINARY, "--browser", "--port", std::to_string(port)});
  auto host = wait_for_address(velto);
  ASSERT_TRUE(host.has_value()) << velto.output();
  EXPECT_EQ(host->port, port);
  // SIGINT has to end the program as cleanly as the SIGTERM used elsewhere.
  velto.signal(SIGINT);
  EXPECT_EQ(velto.wait_exit(10s), 0);
}

TEST_F(StartupSmokeTest, UnknownFlagsPrintUsageAndExitWithTwo) {
  // `args` is a copy on purpose: the elements of the braced list are const, and the program path
  // still has to go in front.
  for (std::vector<std::string> args : {std::vector<std::string>{"--bogus"},
                                        std::vector<std::string>{"--browser", "--port", "x"},
                                        std::vector<std::string>{"--port", "80"}}) {
    args.insert(args.begin(), VELTO_BINARY);
    test::ChildProcess velto(args);
    EXPECT_EQ(velto.wait_exit(10s), 2);
    EXPECT_NE(velto.output().find("usage: velto"), std::string::npos);
  }
}

TEST_F(StartupSmokeTest, BrokenSettingsFileStartsWithDefaultsAndIsKeptAside) {
  fs::path config = env.data_home() / "velto-ai" / "config.json";
  fs::create_directories(config.parent_path());
  // The temporary stream closes at the end of this statement, so the cut-off JSON is on disk
  // before the program starts.
  std::ofstream(config) << "{\"comfyui_port\": ";
  env.set("OLLAMA_HOST", "0.0.0.0");

  test::ChildProcess velto({VELTO_BINARY, "--browser"});
  ASSERT_TRUE(wait_for_address(velto).has_value()) << velto.output();
  velto.signal(SIGTERM);
  ASSERT_EQ(velto.wait_exit(10s), 0);

  std::string output = velto.output();
  EXPECT_NE(output.find("settings file " + config.string() + " was not used"), std::string::npos)
      << output;
  EXPECT_NE(output.find("[Ollama] Using base URL: http://0.0.0.0:11434"), std::string::npos);
  EXPECT_EQ(output.find("Loaded persisted port"), std::string::npos);
  // The copy must hold the broken text byte for byte, so that a user can still recover it.
  std::ifstream backup(config.string() + ".bak");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(backup), {}), "{\"comfyui_port\": ");
}

TEST_F(StartupSmokeTest, PersistedComfyPortIsPrinted) {
  fs::path config = env.data_home() / "velto-ai" / "config.json";
  fs::create_directories(config.parent_path());
  // 65535 is the highest port a 16-bit number can hold, and the blanks around the host must be
  // gone in the log line.
  std::ofstream(config) << R"({"comfyui_port": 65535, "comfyui_host": " box "})";
  test::ChildProcess velto({VELTO_BINARY, "--browser"});
  ASSERT_TRUE(wait_for_address(velto).has_value());
  velto.signal(SIGTERM);
  ASSERT_EQ(velto.wait_exit(10s), 0);
  EXPECT_NE(velto.output().find("[ComfyUI] Loaded persisted port: 65535"), std::string::npos);
  EXPECT_NE(velto.output().find("[ComfyUI] Loaded persisted host: box"), std::string::npos);
}

}  // namespace
}  // namespace velto
