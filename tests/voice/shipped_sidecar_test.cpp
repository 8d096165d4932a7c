// The sidecar package the program ships, against its own contract: loopback
// only, the token door, the start-up exit codes and leaving when its input
// closes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "process/output_pumps.h"
#include "process/spawn.h"
#include "support/http_get.h"
#include "support/temp_env.h"
#include "voice_files.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the real sidecar package under the system Python and judges it by its exit code, the JSON
// lines on its stdout and its HTTP answers. The fixture starts the process with stdin and stdout
// as pipes, and events() turns the first output lines into JSON. A test has to read those events
// before it connects, because the port is learned from them.
const std::string kToken(64, 'c');

class ShippedSidecar : public ::testing::Test {
 protected:
  process::ChildHandle spawn(const std::optional<std::string>& token, const fs::path& models) {
    process::ChildCommand command("/usr/bin/python3");
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the real number
    // comes back in the "listening" event.
    for (std::string arg : {"-m", "kh_voice_loop", "--port", "0", "--models-dir"}) command.arg(arg);
    command.arg(models.string());
    command.cwd = fs::path(VELTO_SOURCE_DIR) / "resources" / "voice_loop";
    command.set_env("PYTHONDONTWRITEBYTECODE", "1");
    if (token) {
      command.set_env("KH_VOICE_TOKEN", *token);
    } else {
      // A token already set in the environment of the test run would otherwise hide the "no token"
      // case.
      command.remove_env("KH_VOICE_TOKEN");
    }
    command.stdin_mode = process::Stdio::kPipe;
    command.stdout_mode = process::Stdio::kPipe;
    command.stderr_mode = process::Stdio::kNull;
    auto child = process::spawn_child(command);
    EXPECT_TRUE(child) << child.error().message;
    return std::move(*child);
  }
  // Blocks until count lines have arrived or the stream ends. A process that exits early gives a
  // shorter vector, so callers check the size before they index it.
  std::vector<json> events(platform::UniqueFd& out, size_t count) {
    std::vector<json> found;
    core::LineReader reader(out.get());
    std::string line;
    while (found.size() < count && reader.next(line)) found.push_back(json::parse(line));
    return found;
  }
  test::TempEnv env;
  fs::path models = env.root() / "models";
};

TEST_F(ShippedSidecar, StartUpFailuresExitWithTheirCodes) {
  test::voice::write_text(models / "stt" / "model.bin", "x");
  struct Case {
    const char* what;
    std::optional<std::string> token;
    fs::path models;
    int code;
    std::string event_code;
  };
  // Each row breaks one thing: the two token rows point at a folder with a model file, and the
  // last row pairs a well-formed token with an empty folder.
  const Case cases[] = {
      {"no token", std::nullopt, models, 2, "bad_environment"},
      {"malformed token", std::string(64, 'G'), models, 2, "bad_environment"},
      {"empty models folder", kToken, env.root() / "empty", 3, "model_missing"},
  };
  fs::create_directories(env.root() / "empty");
  for (const auto& c : cases) {
    auto child = spawn(c.token, c.models);
    auto out = child.take_stdout();
    auto seen = events(out, 1);
    auto status = child.wait_for(std::chrono::seconds(20));
    // Two layers are checked: the wait itself must work, and the process must have ended within
    // the 20 seconds.
    ASSERT_TRUE(status && *status) << c.what;
    EXPECT_EQ((*status)->exit_code, c.code) << c.what;
    ASSERT_EQ(seen.size(), 1u) << c.what;
    EXPECT_EQ(seen[0]["event"], "fatal") << c.what;
    EXPECT_EQ(seen[0]["code"], c.event_code) << c.what;
  }
}

TEST_F(ShippedSidecar, ServesLoopbackBehindTheTokenAndLeavesWhenItsInputCloses) {
  test::voice::write_text(models / "stt" / "model.bin", "x");
  auto child = spawn(kToken, models);
  auto out = child.take_stdout();
  auto seen = events(out, 2);
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[0]["event"], "listening");
  EXPECT_EQ(seen[1], (json{{"event", "ready"}}));
  const uint16_t port = seen[0]["port"].get<uint16_t>();

  EXPECT_EQ(test::http_request(port, "GET", "/health", {{"Authorization", "Bearer " + kToken}}).status, 200);
  EXPECT_EQ(test::http_request(port, "GET", "/health").status, 401);
  // This token has the right length of 64 and differs in its characters alone.
  EXPECT_EQ(test::http_request(port, "GET", "/health", {{"Authorization", "Bearer " + std::string(64, 'd')}}).status,
            401);
  // The request carries the upgrade headers but no Authorization, so the 401 shows that the token
  // is asked for before the socket is upgraded.
  EXPECT_EQ(test::http_request(port, "GET", "/ws",
                               {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
                                {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}})
                .status,
            401);
  // Only the loopback address listens.
  const std::string local =
      test::voice::shell_output("ss -Hltn 'sport = :" + std::to_string(port) + "' | awk '{print $4}'");
  EXPECT_EQ(local, "127.0.0.1:" + std::to_string(port) + "\n");

  // Taking the write end out of the handle and resetting it closes the pipe, which the sidecar
  // sees as end of input. No signal is sent, so exit code 0 means it left by itself.
  child.take_stdin().reset();
  auto status = child.wait_for(std::chrono::seconds(20));
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->exit_code, 0);
}

}  // namespace
}  // namespace velto::voice
