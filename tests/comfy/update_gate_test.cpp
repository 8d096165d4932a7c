// The render gate in front of an update, against the ComfyUI stand-in that
// the program starts (its /queue answer scripted through standin.json).
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "comfy/comfy_process.h"
#include "comfy/update_gate.h"
#include "comfy_test_fixture.h"
#include "support/child_process.h"
#include "support/loopback_port.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::comfy::Env;
using test::comfy::wait_until;

class RenderGate : public ::testing::Test {
 protected:
  void SetUp() override {
    port = test::unused_loopback_port();
    state.comfyui_port.set(port);
    set_comfy_start_watch(std::chrono::milliseconds(300));
    folder = test::comfy::make_comfy_folder(env.home() / "ComfyUI");
    test::comfy::make_venv(folder / "venv");
    state.comfyui_path->set(folder.string());
  }
  void TearDown() override {
    stop_comfyui_process(state);
    // The start watch is set through a free function and not held by the fixture, so the shortened
    // 300 ms would otherwise carry over into later tests.
    set_comfy_start_watch(std::chrono::milliseconds(2000));
  }

  // The script is written before the start so that the first queue request already sees it. A
  // failed ASSERT here only leaves this helper; the calling test carries on.
  void start_own(const json& queue) {
    test::comfy::write_file(folder / "standin.json", json{{"queue", queue}}.dump());
    auto started = start_comfyui_process(state);
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(wait_until([&] { return comfy_port_answers(port); }));
  }

  GateTiming timing() {
    GateTiming quick;
    quick.port_wait = std::chrono::seconds(5);
    quick.port_poll = std::chrono::milliseconds(50);
    return quick;
  }

  Env env;
  app::AppState state{app::AppStateInit{}};
  uint16_t port = 0;
  fs::path folder;
};

TEST_F(RenderGate, NothingToStop) {
  // A remote host needs no stop on this machine, so the gate lets the update proceed.
  state.comfyui_host.set("192.0.2.10");
  EXPECT_EQ(stop_comfy_for_update(state, timing()).kind, GateKind::kProceed);
  state.comfyui_host.set("localhost");
  EXPECT_EQ(stop_comfy_for_update(state, timing()).kind, GateKind::kProceed);  // a silent port
}

TEST_F(RenderGate, AnIdleOwnComfyIsStopped) {
  // Three answers count as idle: an unscripted queue, a body that is an array instead of an
  // object, and two empty lists. The rounds reuse one port, so each stop must have released it
  // before the next start.
  for (const json& idle : {json::object(), json{{"body", json::array({1, 2})}},
                           json{{"body", {{"queue_running", json::array()}, {"queue_pending", json::array()}}}}}) {
    start_own(idle);
    auto outcome = stop_comfy_for_update(state, timing());
    EXPECT_EQ(outcome.kind, GateKind::kStopped) << idle.dump();
    EXPECT_FALSE(comfy_port_answers(port));
  }
}

TEST_F(RenderGate, BusyOrUnreadableQueueRefuses) {
  // One running entry or one pending entry is enough for kBusy, even with the other list absent.
  // The text is compared as a prefix, which leaves the parser's own wording after "queue: " open.
  struct Case {
    json queue;
    GateKind kind;
    std::string text;
  } cases[] = {
      {json{{"body", {{"queue_running", json::array({json::array({1, "x"})})}, {"queue_pending", json::array()}}}},
       GateKind::kBusy, ""},
      {json{{"body", {{"queue_pending", json::array({1})}}}}, GateKind::kBusy, ""},
      {json{{"status", 500}, {"body", json::object()}}, GateKind::kCheckFailed,
       "ComfyUI's queue endpoint answered with 500"},
      {json{{"raw", "not json"}}, GateKind::kCheckFailed, "could not read ComfyUI's queue: "},
  };
  // One process serves all the cases: the script file is rewritten between them, and a refusal
  // must leave the process running for the next.
  start_own(json::object());
  for (const auto& c : cases) {
    test::comfy::write_file(folder / "standin.json", json{{"queue", c.queue}}.dump());
    auto outcome = stop_comfy_for_update(state, timing());
    EXPECT_EQ(outcome.kind, c.kind) << c.queue.dump();
    EXPECT_TRUE(outcome.text.starts_with(c.text)) << outcome.text;
    EXPECT_TRUE(comfy_port_answers(port)) << "the stand-in keeps running";
  }
}

TEST_F(RenderGate, AComfyStartedByItselfIsNotOurs) {
  // This uses the same interpreter, script and port as our own start, but bypasses
  // start_comfyui_process. The state therefore holds no child, and that alone makes it kNotOurs.
  test::ChildProcess other({(folder / "venv" / "bin" / "python").string(), (folder / "main.py").string(), "--port",
                            std::to_string(port)});
  ASSERT_TRUE(wait_until([&] { return comfy_port_answers(port); }));
  EXPECT_EQ(stop_comfy_for_update(state, timing()).kind, GateKind::kNotOurs);
  EXPECT_TRUE(comfy_port_answers(port));
}

TEST_F(RenderGate, APortThatStillAnswersAfterTheStop) {
  // A listener of the test shares the port, so it still answers once the
  // stand-in is gone.
  test::comfy::write_file(folder / "standin.json", json{{"reuse_port", true}}.dump());
  auto started = start_comfyui_process(state);
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(wait_until([&] { return comfy_port_answers(port); }));
  test::ChildProcess heir({"/usr/bin/python3", "-c", R"PY(
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(16)
print("sharing", flush=True)
while True:
    c, _ = s.accept(); c.recv(65536)
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"); c.close()
)PY",
                           std::to_string(port)});
  ASSERT_TRUE(heir.wait_for_line("sharing", std::chrono::seconds(10)));
  GateTiming quick = timing();
  // The port will not fall silent here, so the whole wait is spent; 800 ms keeps the test short.
  quick.port_wait = std::chrono::milliseconds(800);
  EXPECT_EQ(stop_comfy_for_update(state, quick).kind, GateKind::kDidNotStop);
  // The child slot is emptied even though the result is kDidNotStop, because our own process did
  // end.
  EXPECT_FALSE(state.comfyui_child.lock()->has_value());
}

}  // namespace
}  // namespace velto::comfy
