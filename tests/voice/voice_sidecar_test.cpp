// The voice-loop sidecar against a stand-in that keeps its process contract:
// the spawn, joining starts, the events and exit reasons, the error output,
// the stops and kills, and the status and stop commands.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <thread>

#include "platform/proc_stat.h"
#include "support/http_get.h"
#include "voice/stop_voice_sidecar.h"
#include "voice/voice_loop_commands.h"
#include "voice/voice_sidecar.h"
#include "voice_loop_fixture.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::voice::process_alive;
using test::voice::read_text;
using test::voice::wait_until;

class VoiceSidecarTest : public ::testing::Test {
 protected:
  VoiceSidecarTest() {
    world.fake_complete_install();
    timings.sidecar_ready_wait = std::chrono::seconds(20);
  }
  ~VoiceSidecarTest() override {
    if (members_) voice_loop_stop(*members_);
  }
  const VoiceMembers& members() {
    if (!members_) members_ = std::make_unique<VoiceMembers>(world.members(timings));
    return *members_;
  }
  core::Result<json> start() {
    auto reply = voice_loop_start(members(), world.resources());
    if (!reply) return std::unexpected(reply.error());
    return json::parse(reply->dump());
  }
  json status() { return json::parse(voice_loop_status(members(), world.resources()).dump()); }
  std::string start_error() {
    auto reply = start();
    return reply ? "started" : reply.error().message;
  }
  int sidecar_pid() {
    auto record = world.sidecar_record();
    return record.is_object() ? record.value("pid", 0) : 0;
  }

  test::voice::VoiceLoopWorld world;
  VoiceTimings timings;
  std::unique_ptr<VoiceMembers> members_;
};

TEST_F(VoiceSidecarTest, SpawnContractJoiningStartsAndTheTokenDoor) {
  world.env().set("PYTHONPATH", "/nonexistent");
  world.env().set("KH_VOICE_LOG_CONTENT", "1");
  world.env().set("KH_VOICE_ALLOWED_ORIGINS", "*");
  world.set_sidecar_plan({{"delay_ms", 300}});

  json before = status();
  EXPECT_EQ(before["state"], "stopped");
  EXPECT_EQ(before["running"], false);
  EXPECT_EQ(before["ready"], false);
  EXPECT_EQ(before["port"], nullptr);
  EXPECT_EQ(before["error"], nullptr);
  EXPECT_EQ(before["memoryBytes"], nullptr);
  EXPECT_EQ(before["installed"], true);
  EXPECT_EQ(before["versions"]["sidecar"], "0.0.1-standin");

  auto first = std::async(std::launch::async, [this] { return start(); });
  auto second = std::async(std::launch::async, [this] { return start(); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(*a, *b);
  const std::string token = (*a)["token"];
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ((*a)["baseUrl"], "http://127.0.0.1:" + std::to_string((*a)["port"].get<int>()));
  EXPECT_EQ((*a)["voice"], "alba");

  json record = world.sidecar_record();
  const fs::path install = world.install();
  std::vector<std::string> cmdline = platform::read_proc_cmdline(record["pid"].get<int>());
  ASSERT_GE(cmdline.size(), 7u);
  EXPECT_EQ(cmdline[0], (install / "venv" / "bin" / "python").string());
  EXPECT_EQ(std::vector<std::string>(cmdline.end() - 6, cmdline.end()),
            (std::vector<std::string>{"-m", "kh_voice_loop", "--port", "0", "--models-dir", (install / "models").string()}));
  EXPECT_EQ(fs::path(record["cwd"].get<std::string>()), world.resources());
  const json& env = record["env"];
  EXPECT_EQ(env["KH_VOICE_TOKEN"], token);
  EXPECT_EQ(env["PYTHONDONTWRITEBYTECODE"], "1");
  for (const char* gone : {"PYTHONHOME", "PYTHONPATH", "KH_VOICE_LOG_CONTENT", "KH_VOICE_ALLOWED_ORIGINS"}) {
    EXPECT_FALSE(env.contains(gone)) << gone;
  }

  // A start while ready answers at once, even with the install checks failing.
  const int pid = record["pid"];
  fs::remove(install / "install.json");
  auto again = start();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *a);
  EXPECT_EQ(sidecar_pid(), pid);

  const uint16_t port = (*a)["port"].get<uint16_t>();
  EXPECT_EQ(test::http_request(port, "GET", "/health", {{"Authorization", "Bearer " + token}}).status, 200);
  EXPECT_EQ(test::http_request(port, "GET", "/health").status, 401);
  EXPECT_EQ(test::http_request(port, "GET", "/health", {{"Authorization", "Bearer " + std::string(64, '0')}}).status,
            401);

  json ready = status();
  EXPECT_EQ(ready["state"], "ready");
  EXPECT_EQ(ready["running"], true);
  EXPECT_EQ(ready["port"], port);

  voice_loop_stop(members());
  EXPECT_FALSE(process_alive(pid));
  json stopped = status();
  EXPECT_EQ(stopped["state"], "stopped");
  EXPECT_EQ(stopped["error"], nullptr);
}

TEST_F(VoiceSidecarTest, EventsAndExitReasons) {
  std::string long_message(700, 'm');
  long_message[10] = '\x01';
  long_message[20] = '\x1b';
  struct Case {
    const char* what;
    json plan;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"fatal without a code", {{"fatal", {{"message", "no models"}}}, {"exit_code", 3}}, "fatal", "no models"},
      {"long fatal with control characters", {{"fatal", {{"code", "x"}, {"message", long_message}}}},
       "x", std::string(600, 'm')},
      {"exit 1", {{"exit_code", 1}, {"never_ready", true}}, "crashed",
       "The voice loop stopped unexpectedly (exit code 1). Start it again."},
      {"exit 4", {{"exit_code", 4}, {"never_ready", true}}, "port_in_use",
       "The voice loop could not open its local port. Close the program that uses it or restart the computer."},
      {"exit 3 after a fatal", {{"fatal", {{"code", "x"}, {"message", "kept"}}}, {"exit_code", 3}}, "x", "kept"},
  };
  for (const auto& c : cases) {
    world.set_sidecar_plan(c.plan);
    EXPECT_EQ(start_error(), c.message) << c.what;
    json now = status();
    EXPECT_EQ(now["state"], "failed") << c.what;
    EXPECT_EQ(now["error"]["code"], c.code) << c.what;
    EXPECT_EQ(now["error"]["message"], c.message) << c.what;
    voice_loop_stop(members());
  }

  // "ready" before "listening" and bad ports are ignored until both came.
  world.set_sidecar_plan({{"ready_first", true}, {"bad_ports", {0, -1, 1.5, 70000}}});
  auto ready = start();
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_EQ((*ready)["port"], world.sidecar_record()["port"]);
}

TEST_F(VoiceSidecarTest, FailedButRunningSidecarIsReplacedWithANewToken) {
  world.set_sidecar_plan({{"fatal", {{"code", "model_load_failed"}, {"message", "bad weights"}}}});
  EXPECT_EQ(start_error(), "bad weights");
  const int old_pid = sidecar_pid();
  EXPECT_TRUE(process_alive(old_pid));
  const std::string old_token = world.sidecar_record()["env"]["KH_VOICE_TOKEN"];

  world.set_sidecar_plan(json::object());
  auto reply = start();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_NE((*reply)["token"], old_token);
  EXPECT_NE(sidecar_pid(), old_pid);
  EXPECT_TRUE(wait_until([&] { return !process_alive(old_pid); }));
}

TEST_F(VoiceSidecarTest, StopsKillsAndTimeOuts) {
  // Never ready: the shortened limit, then nothing left.
  // (Long enough for the stand-in to start and write its record on a loaded machine.)
  timings.sidecar_ready_wait = std::chrono::seconds(8);
  world.set_sidecar_plan({{"never_ready", true}});
  EXPECT_EQ(start_error(),
            "The voice loop did not become ready within 8 seconds. Close other heavy programs and try again. If it "
            "keeps happening, run the voice setup again.");
  int pid = sidecar_pid();
  ASSERT_NE(pid, 0) << "the stand-in never wrote its record";
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }));
  members_.reset();

  // Ignoring the closing of its input: killed after a short grace.
  timings.sidecar_ready_wait = std::chrono::seconds(20);
  timings.sidecar_stop_grace = std::chrono::milliseconds(300);
  world.set_sidecar_plan({{"ignore_stdin_close", true}});
  ASSERT_TRUE(start());
  pid = sidecar_pid();
  auto began = std::chrono::steady_clock::now();
  voice_loop_stop(members());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_FALSE(process_alive(pid));
  EXPECT_EQ(status()["state"], "stopped");
  members_.reset();

  // Output closed while it lives on: killed once the linger limit passed.
  timings.sidecar_linger_limit = std::chrono::milliseconds(500);
  world.set_sidecar_plan({{"close_stdout", true}, {"ignore_stdin_close", true}});
  ASSERT_TRUE(start());
  pid = sidecar_pid();
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, std::chrono::seconds(10)));
  EXPECT_TRUE(wait_until([&] { return status()["state"] == "failed"; }));
  EXPECT_EQ(status()["error"]["message"], "The voice loop was ended by the system. Start it again.");

  // A failed record without a process: the stop resets it.
  voice_loop_stop(members());
  json now = status();
  EXPECT_EQ(now["state"], "stopped");
  EXPECT_EQ(now["error"], nullptr);
}

TEST_F(VoiceSidecarTest, ErrorOutputTailLogAndBadBytes) {
  world.set_sidecar_plan({{"stderr_lines", 41}, {"stderr_line_length", 500}, {"stderr_invalid", true}});
  auto reply = start();
  ASSERT_TRUE(reply) << reply.error().message;  // bad bytes on stdout end nothing
  ASSERT_TRUE(wait_until([&] {
    auto tail = status()["logTail"];
    return !tail.empty() && tail.back() == "after the bad bytes";
  }));
  json tail = status()["logTail"];
  ASSERT_EQ(tail.size(), 40u);
  EXPECT_TRUE(tail[0].get<std::string>().starts_with("3:"));  // the first three lines left
  EXPECT_EQ(tail[0].get<std::string>().size(), 400u);
  EXPECT_EQ(tail[38], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
  std::string log = read_text(world.install() / "sidecar.log");
  EXPECT_TRUE(log.starts_with("0:" + std::string(498, 'x') + "\n"));
  EXPECT_EQ(status()["state"], "ready");
  voice_loop_stop(members());

  // The log file stops at 4 MiB; the next start recreates it.
  world.set_sidecar_plan({{"stderr_lines", 50'000}, {"stderr_line_length", 100}});
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until([&] { return status()["logTail"].back().get<std::string>().starts_with("49999:"); },
                         std::chrono::seconds(60)));
  const uintmax_t size = fs::file_size(world.install() / "sidecar.log");
  EXPECT_GE(size, 4'194'304u);
  EXPECT_LT(size, 4'194'304u + 200);
}

TEST_F(VoiceSidecarTest, MemoryCoversTheSidecarAndItsChildren) {
  world.set_sidecar_plan({{"spawn_child", true}});
  ASSERT_TRUE(start());
  json record = world.sidecar_record();
  const int pid = record["pid"];
  const int child = record["child"];
  const uint64_t own = platform::read_proc_resident_bytes(pid).value_or(0);
  const uint64_t childs = platform::read_proc_resident_bytes(child).value_or(0);
  ASSERT_GT(own, 0u);
  ASSERT_GT(childs, 0u);
  json now = status();
  ASSERT_TRUE(now["memoryBytes"].is_number());
  EXPECT_GE(now["memoryBytes"].get<uint64_t>(), (own + childs) * 9 / 10);
}

TEST_F(VoiceSidecarTest, StartRefusals) {
  auto m = world.members(timings);
  m.voice_setup.status->lock()->status = SetupState::kRunning;
  auto refused = voice_loop_start(m, world.resources());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "The voice setup is still running. Wait until it has finished, then start the voice loop.");
  m.voice_setup.status->lock()->status = SetupState::kIdle;
  fs::remove(world.install() / "install.json");
  refused = voice_loop_start(m, world.resources());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The voice loop is not installed. Run the voice setup first.");
}

}  // namespace
}  // namespace velto::voice
