// The fixed ports: Ollama's 11434 and ComfyUI's 8188 / 18188, each test
// process in a private network namespace so the ports are its own.
#include <gtest/gtest.h>

#include <signal.h>

#include "comfy/autostart.h"
#include "comfy/comfy_process.h"
#include "comfy/cors_fix.h"
#include "backends/ollama_start.h"
#include "comfy/accel_plan.h"
#include "comfy/comfy_test_fixture.h"
#include "app/app_state.h"
#include "engine/server_record.h"
#include "net/interface_origin.h"
#include "process/process_table.h"
#include "support/child_process.h"
#include "support/net_namespace.h"

namespace velto::comfy {
using namespace velto::app;
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::comfy::Env;
using test::comfy::make_comfy_folder;
using test::comfy::wait_until;

std::optional<std::string>& namespace_failure() {
  static std::optional<std::string> failure;
  return failure;
}

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override { namespace_failure() = test::enter_private_network({}, {{"127.0.0.1", "localhost"}}); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

class Fixed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (namespace_failure()) GTEST_SKIP() << "no private network namespace here: " << *namespace_failure();
    fs::create_symlink(test::comfy::standins() / "ollama" / "ollama", env.bin() / "ollama");
    env.set("NVIDIA_SMI_STANDIN", "ok");
    env.set("OLLAMA_STANDIN_RECORD", (env.root() / "ollama-record.json").string());
    env.set("OLLAMA_STANDIN_SCRIPT", (env.root() / "ollama-script.json").string());
    state.comfyui_port.set(8188);
    set_comfy_start_watch(std::chrono::milliseconds(400));
  }
  void TearDown() override {
    stop_comfyui_process(state);
    if (auto held = state.ollama_child->lock(); *held) {
      (void)(*held)->kill();
      (void)(*held)->wait();
    }
    // Whatever still listens on the fixed ports belongs to this test.
    set_comfy_start_watch(std::chrono::milliseconds(2000));
  }

  fs::path venv_install(const fs::path& folder) {
    make_comfy_folder(folder);
    test::comfy::make_venv(folder / "venv");
    return folder;
  }

  Env env;
  app::AppState state{app::AppStateInit{}};
};

TEST_F(Fixed, StartOllamaSpawnsOnceThenSeesItRunning) {
  env.set("HIP_VISIBLE_DEVICES", std::nullopt);
  env.set("ROCR_VISIBLE_DEVICES", std::nullopt);
  state.gpu_selection.set(engine::GpuSelection{"amd", {1, 2}});
  testing::internal::CaptureStdout();
  auto first = start_ollama(state);
  EXPECT_EQ(first.dump(), R"({"status":"started"})");
  ASSERT_TRUE(wait_until([] { return ollama_port_open(); }));
  auto second = start_ollama(state);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(second.dump(), R"({"status":"already_running"})");
  EXPECT_EQ(out, "[Ollama] Starting...\n[Ollama] Started\n[Ollama] Already running\n");
  auto record = test::comfy::read_json(env.root() / "ollama-record.json");
  EXPECT_EQ(record["argv"][1], "serve");
  // The stored card selection reaches "ollama serve".
  EXPECT_EQ(record["env"]["HIP_VISIBLE_DEVICES"], "1,2");
  EXPECT_EQ(record["env"]["ROCR_VISIBLE_DEVICES"], "1,2");
  EXPECT_TRUE(state.ollama_child->lock()->has_value());
}

TEST_F(Fixed, StartOllamaWithoutTheProgram) {
  fs::remove(env.bin() / "ollama");
  testing::internal::CaptureStdout();
  auto reply = start_ollama(state);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(reply["status"], "error");
  EXPECT_FALSE(reply["error"].get<std::string>().empty());
  EXPECT_TRUE(out.starts_with("[Ollama] Starting...\n[Ollama] Failed to start: ")) << out;
  EXPECT_FALSE(state.ollama_child->lock()->has_value());
}

TEST_F(Fixed, CorsFixRefusalsQuoteTheOrigin) {
  state.comfyui_host.set("box.lan");
  auto remote = fix_comfyui_cors(state);
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().message,
            "ComfyUI runs on a remote host, so Velto AI can't restart it from here. Add --enable-cors-header " +
                desktop::interface_origin() + " to the launch command on that machine instead.");
  state.comfyui_host.set("localhost");
  auto unknown = fix_comfyui_cors(state);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message.ends_with("Or add --enable-cors-header " + desktop::interface_origin() +
                                        " to your own launch script."));
}

TEST_F(Fixed, CorsFixReplacesOnlyTheServerOnThePort) {
  auto folder = venv_install(env.home() / "ComfyUI");
  // A header-less ComfyUI the user started, a neighbour on 18188, and a client
  // holding a connection to 8188.
  test::ChildProcess headerless({"/usr/bin/python3", (folder / "main.py").string(), "--port", "8188"});
  ASSERT_TRUE(headerless.wait_for_line("To see the GUI", std::chrono::seconds(10)));
  auto other = make_comfy_folder(env.root() / "neighbour");
  test::ChildProcess neighbour({"/usr/bin/python3", (other / "main.py").string(), "--port", "18188"});
  ASSERT_TRUE(neighbour.wait_for_line("To see the GUI", std::chrono::seconds(10)));
  test::ChildProcess client(
      {"/usr/bin/python3", "-c",
       "import socket,time,sys\ns=socket.create_connection(('127.0.0.1',8188))\nprint('connected',flush=True)\n"
       "time.sleep(60)"});
  ASSERT_TRUE(client.wait_for_line("connected", std::chrono::seconds(10)));

  auto reply = fix_comfyui_cors(state);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ((*reply)["status"], "started");
  EXPECT_TRUE(headerless.wait_exit(std::chrono::seconds(5)).has_value());
  EXPECT_TRUE(test::comfy::pid_alive(neighbour.pid()));
  EXPECT_TRUE(test::comfy::pid_alive(client.pid()));
  ASSERT_TRUE(wait_until([] { return comfy_port_answers(8188); }));
  auto answer = test::http_request(8188, "GET", "/system_stats");
  EXPECT_EQ(answer.headers["access-control-allow-origin"], desktop::interface_origin());
}

TEST_F(Fixed, AutoStartBringsUpBothAndRecordsTheStart) {
  auto folder = venv_install(env.home() / "ComfyUI");
  testing::internal::CaptureStdout();
  autostart_backends(state);
  std::string captured = testing::internal::GetCapturedStdout();
  // ComfyUI's own output lines may already be echoed; only ours are compared.
  std::string out;
  std::istringstream lines(captured);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("[ComfyUI] To see the GUI")) out += line + "\n";
  }
  std::string python = (folder / "venv" / "bin" / "python").string();
  EXPECT_EQ(out, "[Ollama] Starting...\n[Ollama] Started\n[ComfyUI] Found at: " + folder.string() +
                     "\n[ComfyUI] Auto-starting from: " + folder.string() + " on port 8188\n" +
                     "[ComfyUI] Auto-start using ComfyUI venv Python: " + python + "\n[ComfyUI] Started\n");
  EXPECT_TRUE(state.comfyui_started_at.snapshot().has_value());
  EXPECT_EQ(state.comfyui_path->snapshot(), folder.string());
  ASSERT_TRUE(wait_until([] { return comfy_port_answers(8188); }));
  ASSERT_TRUE(wait_until([&] {
    auto lines = comfy_output_snapshot(state.comfy_output_ring).value();
    return !lines.empty() && lines.back().starts_with("To see the GUI");
  }));
  EXPECT_EQ(comfy_output_snapshot(state.comfy_output_ring).value().front(),
            "[start] " + python + " main.py --port 8188");
}

TEST_F(Fixed, AutoStartEdgeLines) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  auto folder = env.home() / "ComfyUI";
  const Case cases[] = {
      {"remote host", [&] { state.comfyui_host.set("box.lan"); },
       "[ComfyUI] Remote host configured (box.lan), skipping local auto-start\n"},
      {"no folder", [&] { state.comfyui_host.set("localhost"); },
       "[ComfyUI] Not found. Install ComfyUI or set path in settings.\n"},
      {"broken venv",
       [&] {
         make_comfy_folder(folder);
         test::comfy::write_file(folder / "venv" / "pyvenv.cfg", "home = /usr/bin\n");
       },
       "[ComfyUI] Found at: " + folder.string() + "\n[ComfyUI] Auto-starting from: " + folder.string() +
           " on port 8188\n[ComfyUI] Auto-start skipped: ComfyUI has its own Python environment at " +
           (folder / "venv").string() + ", but the interpreter inside it is missing: " +
           (folder / "venv" / "bin" / "python").string()},
  };
  fs::remove(env.bin() / "ollama");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    state.comfyui_path->set(std::nullopt);
    testing::internal::CaptureStdout();
    autostart_backends(state);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.starts_with("[Ollama] Starting...\n[Ollama] Failed to start: ")) << out;
    EXPECT_NE(out.find("\n" + c.expected), std::string::npos) << out;
    EXPECT_FALSE(state.comfyui_child.lock()->has_value());
  }
}

// The program's auto-start leaves nothing behind, however the program ends:
// its Ollama and ComfyUI are in the job group, not tied to the thread that
// started them.
TEST_F(Fixed, AutoStartedChildrenEndWithTheProgram) {
  auto folder = venv_install(env.home() / "ComfyUI");
  const fs::path ollama_record = env.root() / "ollama-record.json";
  const fs::path comfy_record = folder / "standin-record.json";
  auto recorded_pid = [](const fs::path& record) -> pid_t {
    auto parsed = test::comfy::read_json(record);
    return parsed.is_object() && parsed.contains("pid") ? parsed["pid"].get<pid_t>() : 0;
  };
  for (int how : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(how == SIGTERM ? "SIGTERM" : "SIGKILL");
    fs::remove(ollama_record);
    fs::remove(comfy_record);
    test::ChildProcess velto({VELTO_BINARY, "--browser"});
    // The last line of the auto-start: the thread that spawned both ends.
    ASSERT_TRUE(velto.wait_for_line("[ComfyUI] Started", std::chrono::seconds(40))) << velto.output();
    ASSERT_TRUE(wait_until([&] { return ollama_port_open() && recorded_pid(ollama_record) != 0; },
                           std::chrono::seconds(30)));
    ASSERT_TRUE(wait_until([&] { return comfy_port_answers(8188) && recorded_pid(comfy_record) != 0; },
                           std::chrono::seconds(30)));
    const pid_t ollama = recorded_pid(ollama_record);
    const pid_t comfy = recorded_pid(comfy_record);
    EXPECT_TRUE(test::comfy::pid_alive(ollama));
    EXPECT_TRUE(test::comfy::pid_alive(comfy));

    velto.signal(how);
    ASSERT_TRUE(velto.wait_exit(std::chrono::seconds(20)).has_value()) << velto.output();
    EXPECT_TRUE(wait_until([&] { return !test::comfy::pid_alive(ollama); })) << "ollama " << ollama;
    EXPECT_TRUE(wait_until([&] { return !test::comfy::pid_alive(comfy); })) << "comfyui " << comfy;
    EXPECT_TRUE(wait_until([] { return !ollama_port_open() && !comfy_port_answers(8188); }));
  }
}

}  // namespace
}  // namespace velto::comfy
