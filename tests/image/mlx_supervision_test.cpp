// The MLX image server's supervision around the application: stop-everything
// ends the server the program started and leaves one it adopted alone, and a
// server slow to answer /health neither holds up the status nor is taken for
// a server of ours by the start.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/image_members.h"
#include "app/stop_all.h"
#include "image/mlx_commands.h"
#include "image/mlx_server.h"
#include "image/mlx_server_program.h"
#include "mlx_engine_fixture.h"
#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real child processes on loopback ports exercise the start, the status and the stop of all
// backends. The fixture prepares an engine folder and one AppState with the Mac engines on;
// members() gives a view of that state with a port the test picks, so calls on different ports
// still share one server slot. owned_pid() reads the slot to tell a started server from one merely
// found answering. Servers take time to come up, so a polling helper tests a condition first, then
// every 50 ms, and gives false once the limit has passed.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class MlxSupervision : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so state_ may stay null here.
    if (!test_support::engine_packages_here()) {
      GTEST_SKIP() << "python3-fastapi, python3-uvicorn and python3-pil are needed";
    }
    engine_ = mlx_image_engine_dir();
    test_support::prepare_ready_engine(engine_);
    app::AppStateInit init;
    init.platform.mac_engines = true;
    state_ = std::make_unique<app::AppState>(std::move(init));
  }

  ImageMembers members(uint16_t port) {
    ImageMembers m = app::image_members(*state_);
    m.mlx_port = port;
    return m;
  }

  // The slot is read under its mutex and the pid is copied out, so nothing refers to the child
  // after the lock is released.
  std::optional<int> owned_pid() {
    MlxServerSlot& slot = state_->subsystem_runs.mlx_image.server;
    std::lock_guard hold(slot.mutex);
    if (!slot.child) return std::nullopt;
    return slot.child->pid();
  }

  // Members are destroyed in reverse order, so the state goes before the temporary environment it
  // was built in.
  test::TempEnv env_;
  fs::path engine_;
  std::unique_ptr<app::AppState> state_;
};

TEST_F(MlxSupervision, StopEverythingEndsTheOwnedServerAndLeavesAnAdoptedOne) {
  // A server of ours left by an earlier run, on a port of its own.
  const uint16_t earlier_port = test::unused_loopback_port();
  auto token = ensure_mlx_server_token(engine_);
  ASSERT_TRUE(token);
  std::ofstream(engine_ / "server.py") << MLX_SERVER_PY;
  // The test launches this server itself, not through mlx_start, so the slot knows nothing of it.
  // It is given the token kept for engine_, the same folder the health probe below is passed.
  test::ChildProcess earlier({(engine_ / "venv/bin/python").string(), (engine_ / "server.py").string()},
                             {{"KH_MLX_PORT", std::to_string(earlier_port)}, {"KH_MLX_TOKEN", *token}});
  ASSERT_TRUE(wait_until([&] { return mlx_server_health(earlier_port, engine_, 500ms).has_value(); }))
      << earlier.output();
  ASSERT_TRUE(mlx_start(members(earlier_port)));
  EXPECT_FALSE(owned_pid()) << "adopted, not owned";

  const uint16_t own_port = test::unused_loopback_port();
  auto started = mlx_start(members(own_port));
  ASSERT_TRUE(started) << started.error().message;
  // The pid has to be saved before the stop, because the slot is empty afterwards.
  const auto pid = owned_pid();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(wait_until([&] { return mlx_server_running(own_port); }));

  app::stop_all_backends(*state_, 0ms);

  EXPECT_FALSE(owned_pid());
  // Signal 0 sends nothing and only tests whether the pid exists. A child that had ended but was
  // not yet waited for would still be found, so a failing call shows the reaping as well.
  EXPECT_NE(::kill(*pid, 0), 0) << "the owned server was ended and reaped";
  EXPECT_FALSE(mlx_server_running(own_port));
  EXPECT_EQ(mlx_status(members(own_port))["startError"], nullptr) << "a stop is no failure";
  EXPECT_TRUE(mlx_server_running(earlier_port)) << "an adopted server is never stopped";
  EXPECT_TRUE(mlx_server_health(earlier_port, engine_, 2s).has_value());
}

TEST_F(MlxSupervision, ASlowHealthAnswerNeitherHoldsUpTheStatusNorPassesForOurServer) {
  const uint16_t port = test::unused_loopback_port();
  // Answers like our server, but a second late.
  const char* script =
      "import http.server,sys,time\n"
      "class H(http.server.BaseHTTPRequestHandler):\n"
      "  def do_GET(self):\n"
      "    time.sleep(1.0)\n"
      "    body=b'{\"ok\":true,\"model_loaded\":true,\"model_repo\":\"stabilityai/sd-turbo\",'\n"
      "    body+=b'\"idle_seconds\":3.5,\"idle_unload_seconds\":600}'\n"
      "    self.send_response(200);self.send_header('Content-Type','application/json')\n"
      "    self.send_header('Content-Length',str(len(body)));self.end_headers();self.wfile.write(body)\n"
      "  def log_message(self,*a): pass\n"
      "s=http.server.ThreadingHTTPServer(('127.0.0.1',int(sys.argv[1])),H)\n"
      "print('listening on',flush=True)\ns.serve_forever()\n";
  test::ChildProcess slow({"/usr/bin/python3", "-c", script, std::to_string(port)});
  // The line is printed after the server object has bound its port, so from here on a connection
  // is accepted.
  ASSERT_TRUE(slow.wait_for_line("listening on", 10s)) << slow.output();
  const ImageMembers m = members(port);

  const nlohmann::ordered_json status = mlx_status(m);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["startError"], nullptr);
  // The late body claims a loaded model and names its repository. False and null here show that
  // the status was given without that body, while "running" is true all the same.
  EXPECT_EQ(status["modelLoaded"], false);
  EXPECT_EQ(status["modelRepo"], nullptr);
  EXPECT_EQ(status["idleSeconds"], nullptr);

  const auto began = std::chrono::steady_clock::now();
  auto refused = mlx_start(m);
  // Something answers on the port but is not recognised in time, so the start refuses instead of
  // adopting it, and the slot stays empty.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The image engine cannot start because port " + std::to_string(port) +
                                         " is used by another program. Quit that program, then try again.");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "the probe's own limits end the wait";
  EXPECT_FALSE(owned_pid());
}

}  // namespace
}  // namespace velto::image
