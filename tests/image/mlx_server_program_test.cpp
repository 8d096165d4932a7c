// The MLX image server program as a real process: Debian's python3 with
// FastAPI and uvicorn, the torch and diffusers stand-ins on PYTHONPATH, each
// server on a free loopback port.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "image/mlx_server_program.h"
#include "support/child_process.h"
#include "support/http_get.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kPython = "/usr/bin/python3";
const std::string kToken(64, 'a');

bool debian_server_packages() {
  return std::system("/usr/bin/python3 -c 'import fastapi, uvicorn, pydantic, PIL' >/dev/null 2>&1") == 0;
}

std::vector<json> read_calls(const fs::path& log) {
  std::vector<json> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) calls.push_back(json::parse(line));
  }
  return calls;
}

class MlxServerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!debian_server_packages()) GTEST_SKIP() << "python3-fastapi, python3-uvicorn and python3-pil are needed";
    packages_ = env_.root() / "packages";
    for (const char* name : {"torch", "diffusers"}) {
      fs::create_directories(packages_ / name);
      fs::copy_file(fs::path(VELTO_SOURCE_DIR) / "tests/standins" / name / "__init__.py",
                    packages_ / name / "__init__.py");
    }
    server_py_ = env_.root() / "server.py";
    std::ofstream(server_py_) << MLX_SERVER_PY;
    port_ = test::unused_loopback_port();
  }

  void behave(const json& behaviour) { std::ofstream(packages_ / "diffusers" / "standin.json") << behaviour.dump(); }
  std::vector<json> calls() { return read_calls(packages_ / "diffusers" / "calls.log"); }

  std::map<std::string, std::string> server_env(const std::string& idle = "600") {
    return {{"KH_MLX_PORT", std::to_string(port_)},
            {"KH_MLX_TOKEN", kToken},
            {"KH_MLX_IDLE_UNLOAD_SECONDS", idle},
            {"PYTHONPATH", packages_.string()}};
  }

  void start() {
    server_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{kPython, server_py_.string()},
                                                   server_env());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        if (call("GET", "/health").status == 200) return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the server did not answer: " << server_->output();
  }

  test::HttpReply call(const std::string& method, const std::string& path, const std::string& body = {},
                       std::map<std::string, std::string> headers = {}) {
    if (!headers.contains("Authorization")) headers["Authorization"] = "Bearer " + kToken;
    if (!body.empty()) headers["Content-Type"] = "application/json";
    return test::http_request(port_, method, path, headers, body, 30s);
  }

  test::HttpReply generate(const json& request) { return call("POST", "/generate", request.dump()); }

  std::future<test::HttpReply> generate_later(const json& request) {
    return std::async(std::launch::async, [this, request] { return generate(request); });
  }

  bool wait_for_event(const std::string& event, size_t count, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      size_t seen = 0;
      for (const auto& c : calls()) seen += c["event"] == event;
      if (seen >= count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  test::TempEnv env_;
  fs::path packages_;
  fs::path server_py_;
  uint16_t port_ = 0;
  std::unique_ptr<test::ChildProcess> server_;
};

TEST_F(MlxServerProgram, AnswersOnlyItsOwnBackend) {
  start();
  auto health = call("GET", "/health");
  ASSERT_EQ(health.status, 200);
  EXPECT_EQ(json::parse(health.body),
            (json{{"ok", true}, {"model_loaded", false}, {"model_repo", nullptr}, {"idle_seconds", nullptr},
                  {"idle_unload_seconds", 600}}));

  struct Route {
    const char* method;
    const char* path;
  };
  const Route routes[] = {{"GET", "/health"}, {"POST", "/unload"}, {"POST", "/cancel"}, {"POST", "/generate"}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    int status;
  };
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  const Case cases[] = {
      {"no token", {{"Authorization", ""}}, 401},
      {"a wrong token", {{"Authorization", "Bearer " + std::string(64, 'b')}}, 401},
      {"a token without its scheme", {{"Authorization", kToken}}, 401},
      {"an Origin header", {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}}, 403},
      {"a foreign Host", {{"Host", "evil.test:" + std::to_string(port_)}}, 403},
      {"our host at another port", {{"Host", "127.0.0.1:1"}}, 403},
  };
  for (const Case& c : cases) {
    for (const Route& route : routes) {
      auto reply = call(route.method, route.path, std::string(route.path) == "/generate" ? R"({"prompt":"x"})" : "",
                        c.headers);
      EXPECT_EQ(reply.status, c.status) << c.name << " " << route.path;
    }
  }
  EXPECT_EQ(call("GET", "/health", {}, {{"Host", "localhost:" + std::to_string(port_)}}).status, 200);
  EXPECT_TRUE(calls().empty()) << "a refused request loaded a pipeline";
  EXPECT_EQ(call("POST", "/generate", R"({"steps":2})").status, 422) << "a body without a prompt";
  EXPECT_EQ(call("GET", "/health").status, 200) << "the server keeps serving";
}

TEST_F(MlxServerProgram, RendersWithTheRequestedLoadAndCallArguments) {
  start();
  auto first = generate({{"prompt", "a cat"}, {"steps", 2}, {"width", 16}, {"height", 8}, {"negative_prompt", ""}});
  ASSERT_EQ(first.status, 200) << first.body;
  const json reply = json::parse(first.body);
  EXPECT_EQ(reply["width"], 16);
  EXPECT_EQ(reply["steps"], 2);
  EXPECT_EQ(reply["model_repo"], "stabilityai/sd-turbo");
  EXPECT_TRUE(reply["image_base64"].get<std::string>().starts_with("iVBORw0KGgo")) << "a PNG file";

  auto second = generate({{"prompt", "a dog"},
                          {"seed", 7},
                          {"negative_prompt", "blur"},
                          {"model_repo", "owner/qwen"},
                          {"cfg_param", "true_cfg_scale"},
                          {"guidance", 4.0},
                          {"variant", nullptr},
                          {"disable_safety_checker", true},
                          {"local_files_only", true}});
  ASSERT_EQ(second.status, 200) << second.body;

  const auto log = calls();
  std::vector<std::string> events;
  for (const auto& c : log) events.push_back(c["event"].get<std::string>() + (c.contains("repo") ? " " + c["repo"].get<std::string>() : ""));
  EXPECT_EQ(events, (std::vector<std::string>{"load stabilityai/sd-turbo", "call", "release stabilityai/sd-turbo",
                                              "load owner/qwen", "call"}));
  EXPECT_EQ(log[0]["kwargs"], (json{{"torch_dtype", "float32"}, {"variant", "fp16"}}));
  EXPECT_EQ(log[1]["kwargs"], (json{{"prompt", "a cat"}, {"num_inference_steps", 2}, {"width", 16}, {"height", 8},
                                    {"generator", nullptr}, {"guidance_scale", 0.0}}));
  EXPECT_TRUE(log[1]["hook"]);
  EXPECT_EQ(log[3]["kwargs"], (json{{"torch_dtype", "float32"}, {"local_files_only", true}, {"safety_checker", nullptr},
                                    {"requires_safety_checker", false}}));
  EXPECT_EQ(log[4]["kwargs"]["generator"], (json{{"generator_seed", 7}}));
  EXPECT_EQ(log[4]["kwargs"]["negative_prompt"], "blur");
  EXPECT_EQ(log[4]["kwargs"]["true_cfg_scale"], 4.0);
  EXPECT_FALSE(log[4]["kwargs"].contains("guidance_scale"));

  const json health = json::parse(call("GET", "/health").body);
  EXPECT_EQ(health["model_loaded"], true);
  EXPECT_EQ(health["model_repo"], "owner/qwen");
  EXPECT_TRUE(health["idle_seconds"].is_number());
  EXPECT_EQ(json::parse(call("POST", "/unload").body), (json{{"ok", true}, {"was_loaded", true}}));
  EXPECT_EQ(json::parse(call("POST", "/unload").body), (json{{"ok", true}, {"was_loaded", false}}));
  EXPECT_EQ(json::parse(call("GET", "/health").body)["model_loaded"], false);
}

TEST_F(MlxServerProgram, CancelEndsTheImagesUnderWayOnly) {
  start();
  EXPECT_EQ(json::parse(call("POST", "/cancel").body), (json{{"ok", true}, {"cancelled", false}}));
  ASSERT_EQ(generate({{"prompt", "after a cancel of nothing"}}).status, 200) << "an early cancel is not remembered";

  behave({{"step_seconds", 0.2}});
  auto running = generate_later({{"prompt", "slow"}, {"steps", 50}});
  ASSERT_TRUE(wait_for_event("call", 2));
  auto waiting = generate_later({{"prompt", "behind"}, {"model_repo", "owner/other"}});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(json::parse(call("POST", "/cancel").body)["cancelled"], true);
  const auto first = running.get();
  const auto second = waiting.get();
  EXPECT_EQ(first.status, 409);
  EXPECT_EQ(json::parse(first.body)["detail"], "cancelled");
  EXPECT_EQ(second.status, 409);
  for (const auto& c : calls()) EXPECT_NE(c.value("repo", ""), "owner/other") << "the waiting image loaded a model";

  behave({{"load_seconds", 1.0}});
  auto loading = generate_later({{"prompt", "loading"}, {"model_repo", "owner/slow"}});
  ASSERT_TRUE(wait_for_event("load", 2));
  EXPECT_EQ(json::parse(call("POST", "/cancel").body)["cancelled"], true);
  EXPECT_EQ(loading.get().status, 409);
  size_t calls_made = 0;
  for (const auto& c : calls()) calls_made += c["event"] == "call";
  EXPECT_EQ(calls_made, 2u) << "no step ran after a cancel during the load";

  behave(json::object());
  EXPECT_EQ(generate({{"prompt", "next"}, {"model_repo", "owner/slow"}}).status, 200) << "the mark was cleared";
}

TEST_F(MlxServerProgram, AFailedLoadLeavesNothingLoaded) {
  start();
  ASSERT_EQ(generate({{"prompt", "first"}}).status, 200);
  behave({{"load_error", "no such repository"}});
  auto failed = generate({{"prompt", "x"}, {"model_repo", "owner/missing"}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(json::parse(failed.body)["detail"], "pipeline init: no such repository");
  const json health = json::parse(call("GET", "/health").body);
  EXPECT_EQ(health["model_loaded"], false);
  EXPECT_EQ(health["model_repo"], nullptr);

  behave({{"no_hook", true}});
  auto plain = generate({{"prompt", "no hook"}, {"steps", 3}});
  EXPECT_EQ(plain.status, 200) << plain.body;
  EXPECT_FALSE(calls().back()["hook"]);
}

TEST_F(MlxServerProgram, IdlePassReleasesOnlyAfterTheLimit) {
  const std::string script = R"(
import sys, time
sys.path.insert(0, sys.argv[1])
import server
server.state["pipe"], server.state["repo"] = object(), "r"
server.last_activity[0] = 100.0
out = [server.idle_pass(100.0 + 599), server.state["pipe"] is None]
out.append(server.idle_pass(100.0 + 600))
out.append(server.state["pipe"] is None)
server.IDLE_UNLOAD_SECONDS = 0
server.state["pipe"] = object()
out.append(server.idle_pass(1e9))
print("idle", out)
)";
  auto env = server_env();
  env["PYTHONPATH"] = packages_.string();
  test::ChildProcess run({kPython, "-c", script, env_.root().string()}, env);
  auto line = run.wait_for_line("idle", 20s);
  ASSERT_TRUE(line) << run.output();
  EXPECT_EQ(*line, "idle [False, False, True, True, False]");
}

TEST_F(MlxServerProgram, StartUpFailuresWriteOneFatalLine) {
  test::ChildProcess holder({kPython, "-c",
                             "import socket,sys;s=socket.socket();s.bind(('127.0.0.1',int(sys.argv[1])));s.listen();"
                             "print('listening on',flush=True);import time;time.sleep(60)",
                             std::to_string(port_)});
  ASSERT_TRUE(holder.wait_for_line("listening on", 10s));
  test::ChildProcess busy({kPython, server_py_.string()}, server_env());
  EXPECT_EQ(busy.wait_exit(20s), 3);
  EXPECT_EQ(busy.output(), "KH_MLX_FATAL: port " + std::to_string(port_) + " is already in use\n");

  const fs::path venv = env_.root() / "bare-venv";
  ASSERT_EQ(std::system(("/usr/bin/python3 -m venv --without-pip " + venv.string()).c_str()), 0);
  test::ChildProcess bare({(venv / "bin/python").string(), server_py_.string()}, server_env());
  EXPECT_EQ(bare.wait_exit(20s), 4);
  EXPECT_EQ(bare.output(), "KH_MLX_FATAL: missing package: uvicorn\n");
}

TEST_F(MlxServerProgram, AnInterruptEndsItQuietly) {
  start();
  server_->signal(SIGINT);
  EXPECT_EQ(server_->wait_exit(20s), 0);
  EXPECT_EQ(server_->output().find("KH_MLX_FATAL"), std::string::npos) << server_->output();
}

}  // namespace
}  // namespace velto::image
