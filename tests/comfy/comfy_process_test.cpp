// Starting, watching and stopping ComfyUI end to end with the stand-in, the
// orphan rule, the status flags and the last-output diagnosis.
#include <gtest/gtest.h>

#include <signal.h>

#include "comfy/comfy_process.h"
#include "comfy/comfy_status.h"
#include "comfy_test_fixture.h"
#include "app/app_state.h"
#include "core/logging.h"
#include "net/interface_origin.h"
#include "process/process_table.h"
#include "support/child_process.h"
#include "support/loopback_port.h"

namespace velto::comfy {
using namespace velto::app;
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::comfy::Env;
using test::comfy::make_comfy_folder;
using test::comfy::read_json;
using test::comfy::wait_until;

class ComfyProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    port = test::unused_loopback_port();
    state.comfyui_port.set(port);
    env.set("NVIDIA_SMI_STANDIN", "ok");
    // The start call watches the new process this long for an early exit before it reports
    // success. A short watch keeps the many successful starts quick.
    set_comfy_start_watch(std::chrono::milliseconds(400));
  }
  void TearDown() override {
    stop_comfyui_process(state);
    set_comfy_start_watch(std::chrono::milliseconds(2000));
  }

  // A ComfyUI folder with its own venv (the stand-in needs only the stdlib).
  fs::path venv_install(const json& plan = json::object()) {
    auto folder = make_comfy_folder(env.home() / "ComfyUI", plan);
    test::comfy::make_venv(folder / "venv");
    return folder;
  }

  std::vector<std::string> ring() { return comfy_output_snapshot(state.comfy_output_ring).value(); }

  // Declared before state, so it is destroyed after it: the temporary folders and variables
  // outlast the state that uses them.
  Env env;
  app::AppState state{app::AppStateInit{}};
  uint16_t port = 0;
};

TEST_F(ComfyProcess, StartsWithTheExactCommandLineAndStopsTheWholeTree) {
  auto folder = venv_install();
  auto models = env.root() / "models";
  fs::create_directories(models / "checkpoints");
  // A custom model folder in the settings is what adds the --extra-model-paths-config pair at the
  // end of the command line.
  test::comfy::write_file(env.config_json(), json({{"custom_model_dir", models.string()}}).dump());

  auto reply = start_comfyui_process(state);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->dump(), nlohmann::ordered_json({{"status", "started"}, {"path", folder.string()}}).dump());
  // The start returns once its watch is over, which can be before the server listens, so the port
  // is awaited separately.
  ASSERT_TRUE(wait_until([&] { return comfy_port_answers(port); }));

  auto record = read_json(folder / "standin-record.json");
  std::vector<std::string> argv = record["argv"];
  ASSERT_GE(argv.size(), 8u);
  std::vector<std::string> expected = {"--listen", "127.0.0.1", "--port", std::to_string(port),
                                       "--enable-cors-header", "velto://localhost"};
  EXPECT_TRUE(argv[0].ends_with("main.py"));
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 7), expected);
  // Nine in all: main.py, the six fixed arguments compared above, and the flag and file for the
  // model folder. Anything extra on the command line fails here.
  ASSERT_EQ(argv.size(), 9u);
  EXPECT_EQ(argv[7], "--extra-model-paths-config");
  EXPECT_TRUE(fs::exists(argv[8]));
  EXPECT_EQ(record["cwd"], folder.string());
  EXPECT_EQ(record["env"]["TQDM_DISABLE"], "1");
  EXPECT_EQ(record["env"]["PYTHONUNBUFFERED"], "1");
  EXPECT_EQ(record["env"]["PYTHONIOENCODING"], "utf-8");
  EXPECT_EQ(record["env"]["PYTHONUTF8"], "1");
  // The first line kept in the output is a short form of the command, with the full interpreter
  // path and the port but none of the other flags.
  EXPECT_EQ(ring().front(), "[start] " + (folder / "venv" / "bin" / "python").string() + " main.py --port " +
                                std::to_string(port));
  EXPECT_EQ(state.comfyui_path->snapshot(), folder.string());
  EXPECT_TRUE(state.comfyui_started_at.snapshot().has_value());

  // A second start while it answers.
  auto again = start_comfyui_process(state);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dump(), R"({"status":"already_running","adoptable":true})");

  // The pid is copied before the stop, because the stop empties the handle it comes from. The lock
  // is a temporary that ends with this statement, so it is not held during the stop.
  auto pid = state.comfyui_child.lock()->value().pid();
  EXPECT_EQ(stop_comfyui_process(state).dump(), R"({"status":"stopped"})");
  EXPECT_FALSE(test::comfy::pid_alive(pid));
  EXPECT_TRUE(process::descendant_pids(static_cast<uint32_t>(pid), process::process_table_snapshot()).empty());
  EXPECT_FALSE(state.comfyui_started_at.snapshot().has_value());
  // Stopping twice is harmless: the second call finds nothing and says so.
  EXPECT_EQ(stop_comfyui_process(state).dump(), R"({"status":"not_running"})");
}

// The user's own start script names a models file and an input folder: both
// reach ComfyUI, last on its command line.
TEST_F(ComfyProcess, StartCarriesTheStartScriptsFolders) {
  auto folder = venv_install();
  test::comfy::add_torch(folder / "venv", "cuda");
  // The script names this file relative to the ComfyUI folder, and the start has to pass it on as
  // a full path.
  test::comfy::write_file(folder / "mine.yaml", "mine:\n  loras: my-loras\n");
  fs::create_directories(folder / "my input");
  // The first script line has no folder flags, so the values must come from the second. The quotes
  // keep "my input" a single argument, and the Windows line ending must not stick to it.
  test::comfy::write_file(folder / "run_nvidia_gpu.bat",
                          ".\\python_embeded\\python.exe -s ComfyUI\\main.py --windows-standalone-build\r\n"
                          "python main.py --extra-model-paths-config mine.yaml --input-directory \"my input\"\r\n");

  auto reply = start_comfyui_process(state);
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_TRUE(wait_until([&] { return fs::exists(folder / "standin-record.json"); }));
  std::vector<std::string> argv = read_json(folder / "standin-record.json")["argv"];
  // Checked before the subtraction below, which would otherwise step in front of the first
  // element.
  ASSERT_GE(argv.size(), 4u);
  std::vector<std::string> tail(argv.end() - 4, argv.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--extra-model-paths-config", (folder / "mine.yaml").string(),
                                            "--input-directory", (folder / "my input").string()}));
}

// A python_embeded folder beside ComfyUI marks a portable install, and its interpreter is chosen
// even though a working venv is there too.
TEST_F(ComfyProcess, PortableInterpreterWinsOverTheVenv) {
  auto folder = venv_install();
  auto portable = test::comfy::make_venv(folder.parent_path() / "python_embeded");
  auto reply = start_comfyui_process(state);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(ring().front(), "[start] " + portable.string() + " main.py --port " + std::to_string(port));
}

// A venv without its interpreter is an error, not a reason to fall back to another Python, which
// would lack the packages installed in that venv.
TEST_F(ComfyProcess, BrokenVenvStartsNothing) {
  auto folder = make_comfy_folder(env.home() / "ComfyUI");
  test::comfy::write_file(folder / "venv" / "pyvenv.cfg", "home = /usr/bin\n");
  auto reply = start_comfyui_process(state);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message.starts_with("ComfyUI has its own Python environment at " + (folder / "venv").string() +
                                        ", but the interpreter inside it is missing: " +
                                        (folder / "venv" / "bin" / "python").string()));
  EXPECT_FALSE(state.comfyui_child.lock()->has_value());
  EXPECT_FALSE(fs::exists(folder / "standin-record.json"));
}

TEST_F(ComfyProcess, NoFolderAnywhere) {
  auto reply = start_comfyui_process(state);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "ComfyUI not found");
}

// The process prints ten numbered lines and a blank one, then exits with code 1. The blank line is
// not counted, so the eight quoted are "out 3" to "out 10".
TEST_F(ComfyProcess, EarlyExitQuotesTheLastEightLines) {
  json lines = json::array();
  for (int i = 1; i <= 10; ++i) lines.push_back("out " + std::to_string(i));
  lines.push_back("   ");
  auto folder = venv_install({{"lines", lines}, {"exit_code", 1}});
  // A generous watch: on a loaded machine Python alone can take seconds to start.
  set_comfy_start_watch(std::chrono::seconds(15));
  // The start's own log line, apart from the status poll's crash line.
  std::vector<std::pair<std::string, nlohmann::json>> events;
  // The filter keeps only errors whose message begins with "comfyui ", so unrelated log lines
  // cannot upset the count of one below.
  core::testing::set_log_observer([&](core::LogLevel level, std::string_view, std::string_view message,
                                      const core::LogFields& fields) {
    if (level == core::LogLevel::kError && message.starts_with("comfyui ")) {
      nlohmann::json named = nlohmann::json::object();
      for (const auto& field : fields) named[field.name] = field.value;
      events.emplace_back(std::string(message), named);
    }
  });
  auto reply = start_comfyui_process(state);
  // The observer refers to the local events, so it is removed before the first ASSERT, which could
  // leave the function and destroy them.
  core::testing::set_log_observer({});
  ASSERT_FALSE(reply);
  std::string python = (folder / "venv" / "bin" / "python").string();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "comfyui exited during startup");
  // The log event carries the interpreter only; the exit code and the output go into the reply.
  EXPECT_EQ(events[0].second, (nlohmann::json{{"python", python}}));
  EXPECT_EQ(reply.error().message, "ComfyUI exited right after starting (python=" + python +
                               ", exit code 1).\n\nLast output:\nout 3\nout 4\nout 5\nout 6\nout 7\nout 8\nout 9\nout 10");
  EXPECT_FALSE(state.comfyui_child.lock()->has_value());
  EXPECT_FALSE(state.comfyui_started_at.snapshot().has_value());
  EXPECT_EQ(ring().front(), "[start] " + python + " main.py --port " + std::to_string(port));
  auto last = comfyui_last_output(state);
  EXPECT_TRUE(last["exited"]);
}

TEST_F(ComfyProcess, InvalidUtf8DoesNotStallTheOutput) {
  venv_install({{"invalid_utf8", true}, {"line_count", 5000}});
  auto reply = start_comfyui_process(state);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_TRUE(wait_until([&] { return comfy_port_answers(port); }));
  EXPECT_TRUE(wait_until([&] {
    auto lines = ring();
    return std::find(lines.begin(), lines.end(), "line 5000") != lines.end();
  }));
  auto lines = ring();
  // Far more lines arrived than are kept, so the ring is exactly at its limit.
  EXPECT_EQ(lines.size(), kOutputRingLines);
}

// A process that lives but never listens tells the flags apart: processAlive is true, running is
// false, and the time since the start decides between starting and stalled.
TEST_F(ComfyProcess, StatusFlags) {
  venv_install({{"never_listen", true}});
  ASSERT_TRUE(start_comfyui_process(state));
  auto status = comfyui_status(state);
  EXPECT_EQ(status["processAlive"], true);
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["starting"], true);
  EXPECT_EQ(status["stalled"], false);
  // False even though the process is the state's own child, as nothing answers on the port yet.
  EXPECT_EQ(status["ownedByApp"], false);
  EXPECT_EQ(status["found"], true);
  // Backdating the start by 302 seconds takes the status past its starting period without waiting
  // for it.
  state.comfyui_started_at.set(std::chrono::system_clock::now() - std::chrono::seconds(302));
  status = comfyui_status(state);
  EXPECT_EQ(status["starting"], false);
  EXPECT_EQ(status["stalled"], true);
  // The keys are compared as an ordered list, so a renamed, missing, added or moved key fails.
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "starting", "stalled", "found", "complete", "path", "port",
                                            "host", "isLocal", "processAlive", "ownedByApp"}));

  // A crash is logged once and clears the handle.
  int crash_events = 0;
  core::testing::set_log_observer([&](core::LogLevel, std::string_view, std::string_view message, const auto&) {
    if (message.starts_with("comfyui process exited early")) ++crash_events;
  });
  ::kill(state.comfyui_child.lock()->value().pid(), SIGKILL);
  // It is the status call that notices the exit, logs it and clears the handle. The extra call
  // after this wait would raise the count to 2 if the crash were logged on every poll.
  ASSERT_TRUE(wait_until([&] { return !comfyui_status(state)["processAlive"].get<bool>(); }));
  comfyui_status(state);
  core::testing::set_log_observer({});
  EXPECT_EQ(crash_events, 1);
  EXPECT_FALSE(state.comfyui_child.lock()->has_value());
}

// The address is from a range reserved for documentation, so no ComfyUI answers there. The status
// must give up on the connection in bounded time instead of waiting out the system's own timeout.
TEST_F(ComfyProcess, SilentRemoteHostAnswersQuickly) {
  state.comfyui_host.set("192.0.2.1");
  state.comfyui_path->set("/far/away");
  auto began = std::chrono::steady_clock::now();
  auto status = comfyui_status(state);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_EQ(status["running"], false);
  // The path does not exist on this machine. With a remote host the local disk can prove nothing,
  // so found and complete are reported as true.
  EXPECT_EQ(status["found"], true);
  EXPECT_EQ(status["complete"], true);
  EXPECT_EQ(status["isLocal"], false);
  EXPECT_EQ(status["ownedByApp"], false);
  EXPECT_EQ(status["path"], "/far/away");
  // Starting on a remote host is not an error; like the stop below, it answers "remote" and leaves
  // the process to the other machine.
  EXPECT_EQ(start_comfyui_process(state)->at("status"), "remote");
  auto stop = stop_comfyui_process(state);
  EXPECT_EQ(stop.dump(), nlohmann::ordered_json({{"status", "remote"},
                                                  {"host", "192.0.2.1"},
                                                  {"message", "ComfyUI runs on another host \u2014 stop it on that machine."}})
                             .dump());
}

// A ComfyUI left behind by an earlier run: started by the test, not by the state.
class Orphan : public ComfyProcess {
 protected:
  std::unique_ptr<test::ChildProcess> leftover(const std::string& origin) {
    auto folder = make_comfy_folder(env.root() / ("left-" + std::to_string(++count_)));
    auto child = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", (folder / "main.py").string(), "--listen", "127.0.0.1", "--port", std::to_string(port),
        "--enable-cors-header", origin});
    EXPECT_TRUE(child->wait_for_line("To see the GUI", std::chrono::seconds(10)));
    return child;
  }
  int count_ = 0;
};

// processAlive speaks of the state's own child and stays false, while ownedByApp comes from the
// command line of the process on the port. The stop goes by those marks too and reports the pid it
// ended.
TEST_F(Orphan, OurMarksAreAdopted) {
  auto child = leftover(desktop::interface_origin());
  auto status = comfyui_status(state);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["processAlive"], false);
  EXPECT_EQ(status["ownedByApp"], true);
  EXPECT_EQ(start_comfyui_process(state)->dump(), R"({"status":"already_running","adoptable":true})");
  auto stop = stop_comfyui_process(state);
  EXPECT_EQ(stop.dump(), nlohmann::ordered_json({{"status", "stopped"}, {"adopted", true}, {"pid", child->pid()}}).dump());
  EXPECT_TRUE(child->wait_exit(std::chrono::seconds(5)).has_value());
}

// Only the origin differs from the adopted case, and that is enough: the stop answers "not_ours"
// and the process must still be alive afterwards.
TEST_F(Orphan, AnotherOriginIsNotOurs) {
  auto child = leftover("http://elsewhere.example");
  EXPECT_EQ(comfyui_status(state)["ownedByApp"], false);
  EXPECT_EQ(start_comfyui_process(state)->dump(), R"({"status":"already_running","adoptable":false})");
  auto stop = stop_comfyui_process(state);
  EXPECT_EQ(stop["status"], "not_ours");
  EXPECT_EQ(stop["port"], port);
  EXPECT_TRUE(test::comfy::pid_alive(child->pid()));
}

// Port and origin have to match as whole arguments. 81880 merely begins with 8188, 08188 is the
// same number in another spelling, and an origin with more text after it is a different one. The
// script must be main.py as well.
TEST(OrphanMarks, CommandLineTable) {
  const std::string origin = "velto://localhost";
  struct Case {
    std::string line;
    bool ours;
  };
  const Case cases[] = {
      {"python main.py --port 8188 --enable-cors-header velto://localhost", true},
      {"python main.py --port=8188 --enable-cors-header velto://localhost", true},
      {"python main.py --port 81880 --enable-cors-header velto://localhost", false},
      {"python main.py --port 08188 --enable-cors-header velto://localhost", false},
      {"python main.py --port 8188", false},
      {"python main.py --port 8188 --enable-cors-header *", false},
      {"python main.py --port 8188 --enable-cors-header velto://localhost.evil", false},
      {"python other.py --port 8188 --enable-cors-header velto://localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(comfy_command_line_is_ours(c.line, 8188, origin), c.ours) << c.line;
}

// Some causes outrank a missing module: with the address already in use, the ModuleNotFoundError
// after it does not make the environment broken. A full disk or a failed DLL load does not either,
// while a traceback that passes through torch in site-packages does.
TEST(LastOutput, EnvironmentVerdicts) {
  struct Case {
    std::string output;
    bool broken;
  };
  const Case cases[] = {
      {"Traceback (most recent call last):\nModuleNotFoundError: No module named 'yaml'", true},
      {"OSError: [Errno 98] Address already in use\nModuleNotFoundError: x", false},
      {"No space left on device", false},
      {"ImportError: DLL load failed while importing _C", false},
      {"Traceback (most recent call last):\n  File \"/x/site-packages/torch/__init__.py\"", true},
      {"all fine", false},
  };
  for (const auto& c : cases) EXPECT_EQ(comfy_env_broken(c.output), c.broken) << c.output;
}

// The output is placed in the ring directly, with no process started, so exited is true from the
// outset. A broken environment leaves the hint empty; the DLL failure is not one and gets a hint
// instead.
TEST_F(ComfyProcess, LastOutputHint) {
  state.comfy_output_ring->set({"ModuleNotFoundError: No module named 'yaml'"});
  auto last = comfyui_last_output(state);
  EXPECT_EQ(last["exited"], true);
  EXPECT_EQ(last["envBroken"], true);
  EXPECT_EQ(last["hint"], "");
  state.comfy_output_ring->set({"ImportError: DLL load failed while importing _C"});
  last = comfyui_last_output(state);
  EXPECT_EQ(last["envBroken"], false);
  EXPECT_NE(last["hint"], "");
}

// Lines l0 to l400 make 401, one more than the ring holds, so just the oldest, l0, is dropped and
// l1 is in front.
TEST(OutputRing, KeepsTheNewest400) {
  auto ring = core::make_shared_guarded(std::deque<std::string>{});
  for (int i = 0; i < 401; ++i) push_comfy_output_line(ring, "l" + std::to_string(i));
  auto lines = comfy_output_snapshot(ring).value();
  EXPECT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines.front(), "l1");
}

}  // namespace
}  // namespace velto::comfy
