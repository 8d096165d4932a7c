// Starting the MLX image server with the Mac engines switched on: a venv made
// with Debian's python3 (system packages, FastAPI and uvicorn linked in, the
// torch and diffusers stand-ins), the real server program, free ports.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "image/mlx_commands.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_server.h"
#include "image/mlx_server_program.h"
#include "mlx_engine_fixture.h"
#include "support/child_process.h"
#include "support/http_get.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using test_support::engine_packages_here;

class MlxStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!engine_packages_here()) GTEST_SKIP() << "python3-fastapi, python3-uvicorn and python3-pil are needed";
    engine_ = mlx_image_engine_dir();
    test_support::prepare_ready_engine(engine_);
  }

  void TearDown() override { stop_mlx_server(slot_); }

  ImageMembers members() {
    ImageMembers m;
    m.platform.mac_engines = true;
    m.hf_token = core::make_shared_guarded(std::optional<std::string>{});
    m.server = &slot_;
    m.engine_install = core::new_install_slot();
    m.model_install = core::new_install_slot();
    m.mlx_port = port_;
    return m;
  }

  nlohmann::ordered_json wait_status(const ImageMembers& m, bool running, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    nlohmann::ordered_json status;
    while (std::chrono::steady_clock::now() < deadline) {
      status = mlx_status(m);
      if (status["running"] == running) return status;
      std::this_thread::sleep_for(50ms);
    }
    return status;
  }

  std::optional<int> slot_pid() {
    std::lock_guard hold(slot_.mutex);
    if (!slot_.child) return std::nullopt;
    return slot_.child->pid();
  }

  test::TempEnv env_;
  fs::path engine_;
  uint16_t port_ = test::unused_loopback_port();
  MlxServerSlot slot_;
};

TEST_F(MlxStart, StartsOnceServesAndIsStoppedWithTheSlot) {
  const ImageMembers m = members();
  auto started = mlx_start(m);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(*started, (json{{"ok", true}, {"port", port_}, {"log", (engine_ / "server.log").string()}}));
  const auto pid = slot_pid();
  ASSERT_TRUE(pid);
  auto status = wait_status(m, true);
  ASSERT_EQ(status["running"], true) << status.dump() << mlx_server_start_error(slot_, port_).value_or("");
  EXPECT_EQ(status["modelLoaded"], false);
  EXPECT_EQ(status["startError"], nullptr);

  ASSERT_TRUE(mlx_start(m));
  EXPECT_EQ(slot_pid(), pid) << "a second start spawns nothing";

  const auto token = mlx_server_token(engine_);
  ASSERT_TRUE(token);
  auto generated = test::http_request(port_, "POST", "/generate", {{"Authorization", "Bearer " + *token},
                                                                    {"Content-Type", "application/json"}},
                                      R"({"prompt":"a cat","steps":1})", 30s);
  ASSERT_EQ(generated.status, 200) << generated.body;
  status = mlx_status(m);
  EXPECT_EQ(status["modelLoaded"], true);
  EXPECT_EQ(status["modelRepo"], "stabilityai/sd-turbo");

  stop_mlx_server(slot_);
  EXPECT_EQ(wait_status(m, false)["running"], false);
}

TEST_F(MlxStart, AdoptsItsOwnServerAndRefusesAnotherProgram) {
  auto token = ensure_mlx_server_token(engine_);
  ASSERT_TRUE(token);
  std::ofstream(engine_ / "server.py") << MLX_SERVER_PY;
  {
    test::ChildProcess earlier({(engine_ / "venv/bin/python").string(), (engine_ / "server.py").string()},
                               {{"KH_MLX_PORT", std::to_string(port_)}, {"KH_MLX_TOKEN", *token}});
    const ImageMembers m = members();
    ASSERT_EQ(wait_status(m, true)["running"], true) << earlier.output();
    // Wait for /health itself, not only the port.
    for (int i = 0; i < 200 && !mlx_server_health(port_, engine_, 500ms); ++i) std::this_thread::sleep_for(50ms);
    auto adopted = mlx_start(m);
    ASSERT_TRUE(adopted) << adopted.error().message;
    EXPECT_FALSE(slot_pid()) << "an adopted server is not ours to stop";
    stop_mlx_server(slot_);
    EXPECT_EQ(mlx_status(m)["running"], true);
  }

  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"answers 200 without the key",
       "import http.server,sys\n"
       "class H(http.server.BaseHTTPRequestHandler):\n"
       "  def do_GET(self):\n"
       "    self.send_response(200);self.end_headers();self.wfile.write(b'{\"ok\": true}')\n"
       "s=http.server.HTTPServer(('127.0.0.1',int(sys.argv[1])),H)\nprint('listening on',flush=True)\ns.serve_forever()\n"},
      {"never answers",
       "import socket,sys,time\ns=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1);s.bind(('127.0.0.1',int(sys.argv[1])));s.listen()\n"
       "print('listening on',flush=True)\nc=[]\nwhile True: c.append(s.accept())\n"},
  };
  port_ = test::unused_loopback_port();  // the adopted server may still hold the old one
  const std::string port_text = "The image engine cannot start because port " + std::to_string(port_) +
                                " is used by another program. Quit that program, then try again.";
  for (const Case& c : cases) {
    test::ChildProcess foreign({"/usr/bin/python3", "-c", c.script, std::to_string(port_)});
    ASSERT_TRUE(foreign.wait_for_line("listening on", 10s)) << c.name << foreign.output();
    const auto began = std::chrono::steady_clock::now();
    auto refused = mlx_start(members());
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message, port_text) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << c.name;
    EXPECT_FALSE(slot_pid()) << c.name;
  }
}

TEST_F(MlxStart, ASetUpThatNeverFinishedIsReportedAndOfferedAgain) {
  // A venv without system packages whose four entries are empty folders: the
  // state reads Ready, yet the server cannot import FastAPI.
  const fs::path venv = engine_ / "venv";
  fs::remove_all(venv);
  ASSERT_EQ(std::system(("/usr/bin/python3 -m venv --without-pip " + venv.string()).c_str()), 0);
  for (const auto& entry : fs::directory_iterator(venv / "lib")) {
    for (const char* name : {"torch", "diffusers", "fastapi", "uvicorn"}) {
      fs::create_directories(entry.path() / "site-packages" / name);
    }
  }
  std::ofstream(engine_ / "server.log") << "KH_MLX_FATAL: port 1 is already in use\n";
  const ImageMembers m = members();
  ASSERT_TRUE(mlx_start(m));
  nlohmann::ordered_json status;
  for (int i = 0; i < 200; ++i) {
    status = mlx_status(m);
    if (!status["startError"].is_null()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status["startError"],
            "The image engine is incomplete (missing package: fastapi). Set it up again in the Model Manager.");
  EXPECT_FALSE(fs::exists(engine_ / "requirements.txt"));
  status = mlx_status(m);  // the state is read before the diagnosis, so ask again
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(status["broken"], true);
}

}  // namespace
}  // namespace velto::image
