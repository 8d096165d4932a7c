// The ComfyUI jobs run to their ends against real venvs, real pip and the
// stand-in package index: updates that pull, restart, warn, fail their check
// or are cancelled; an install whose requirement answers 503 and its folder
// saved into every shape of config.json; cancels and stop-everything in the
// middle of an install; an environment rebuild that brings back the voice
// packages and the custom nodes' requirements; git output that is not UTF-8.
#include <gtest/gtest.h>

#include "app/stop_all.h"
#include "comfy/comfy_process.h"
#include "comfy/install_job.h"
#include "comfy/repair_job.h"
#include "comfy/update_job.h"
#include "comfy_jobs_fixture.h"
#include "core/text.h"
#include "process/spawn.h"
#include "support/http_get.h"
#include "support/loopback_port.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::comfy::ComfyJobs;
using test::comfy::quoted;
using test::comfy::read_file;
using test::comfy::sh;
using test::comfy::wait_until;
using test::comfy::write_file;

// A venv with pip, as the jobs' own venvs are.
fs::path make_pip_venv(const fs::path& venv) {
  sh("/usr/bin/python3 -m venv " + quoted(venv));
  return venv / "bin" / "python";
}

std::vector<fs::path> entries_starting(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  }
  return found;
}

ptrdiff_t line_index(const std::vector<std::string>& logs, const std::string& head) {
  auto found = std::ranges::find_if(logs, [&](const auto& line) { return line.starts_with(head); });
  return found == logs.end() ? -1 : found - logs.begin();
}

// A checkout of the remote with its own venv (pip and the torch stand-in),
// the stand-in index serving every wheel, and a free port for ComfyUI.
class UpdateRun : public ComfyJobs {
 protected:
  void SetUp() override {
    folder = env.root() / "ComfyUI";
    sh("git clone -q " + quoted(remote()) + " " + quoted(folder));
    make_pip_venv(folder / "venv");
    test::comfy::add_torch(folder / "venv", "none");
    wheels = test::comfy::install_wheels(env.root());
    state.comfyui_path->set(folder.string());
    port = test::unused_loopback_port();
    state.comfyui_port.set(port);
    set_comfy_start_watch(std::chrono::milliseconds(3000));
    params.gate.port_wait = std::chrono::seconds(5);
    params.gate.port_poll = std::chrono::milliseconds(50);
  }
  void TearDown() override {
    stop_comfyui_process(state);
    set_comfy_start_watch(std::chrono::milliseconds(2000));
  }

  void serve(const json& script = json::object()) {
    index = std::make_unique<test::python::PypiStandin>(wheels, script);
    env.set("PIP_INDEX_URL", index->base() + "/simple");
  }
  std::string head() { return std::string(core::trim(sh("git -C " + quoted(folder) + " rev-parse HEAD"))); }
  std::string remote_head() { return std::string(core::trim(sh("git -C " + quoted(remote()) + " rev-parse HEAD"))); }
  int standin_pid() { return test::comfy::read_json(folder / "standin-record.json").value("pid", 0); }

  fs::path folder;
  fs::path wheels;
  std::unique_ptr<test::python::PypiStandin> index;
  uint16_t port = 0;
};

// One checkout updated four times in a row: each row changes the remote (or
// not) and says how the update ends.
TEST_F(UpdateRun, PullRestartWarnAndAFailingCheck) {
  serve();
  const std::string restarted = "Update finished. ComfyUI is starting again with the new nodes.";
  struct Row {
    const char* name;
    std::function<void()> prepare;
    std::string status;
    std::string kind;       // the notice's kind, for a completed update
    std::string last_head;  // the start of the last line
    std::string pulled;     // a line the pull logged
    bool running_after;
  } rows[] = {
      {"up to date, with the venv set aside by an interrupted rebuild",
       [&] { fs::rename(folder / "venv", folder / "venv.kh-old-1-2"); }, "complete", "ok", restarted,
       "Already up to date.", true},
      {"a clean pull, while the own ComfyUI runs idle",
       [&] { push_to_remote({{"comfy/extra.py", "X = 1\n"}}, "extra"); }, "complete", "ok", restarted,
       "create mode 100644 comfy/extra.py", true},
      {"a ComfyUI that exits at once after the update",
       [&] { push_to_remote({{"standin.json", R"({"exit_code": 3})"}}, "exits"); }, "complete", "warn",
       "Update finished, but ComfyUI did not start again. Press Start to try again.", "", false},
      {"an environment check that fails on the new code",
       [&] { push_to_remote({{"standin.json", R"({"quick_test": "traceback"})"}}, "breaks"); }, "error", "",
       "ComfyUI was updated, but its Python environment is not usable.", "", false},
  };
  int previous_pid = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.prepare();
    ASSERT_TRUE(start_comfy_update(state, params));
    auto done = finished();
    EXPECT_EQ(done.status, row.status) << done.logs.back();
    EXPECT_TRUE(done.logs.back().starts_with(row.last_head)) << done.logs.back();
    if (row.status == "complete") {
      EXPECT_EQ(done.notice_kind, row.kind);
      EXPECT_TRUE(done.notice.starts_with(row.last_head)) << done.notice;
    }
    // The packages step and the check ran whatever the pull brought.
    EXPECT_GE(line_index(done.logs, "Step 3/3: "), 0);
    EXPECT_GT(line_index(done.logs, "Step 3/3: "), line_index(done.logs, "Step 2/3: "));
    if (!row.pulled.empty()) {
      EXPECT_GE(line_index(done.logs, row.pulled), 0);
    }
    EXPECT_EQ(head(), remote_head()) << "the new code stays";
    EXPECT_TRUE(fs::exists(folder / "venv" / "bin" / "python"));
    EXPECT_TRUE(entries_starting(folder, "venv.kh-").empty());
    if (row.running_after) {
      EXPECT_TRUE(wait_until([&] { return comfy_port_answers(port, std::chrono::seconds(2)); }));
      EXPECT_NE(standin_pid(), previous_pid) << "ComfyUI was stopped for the update and started again";
      previous_pid = standin_pid();
    } else {
      EXPECT_FALSE(comfy_port_answers(port, std::chrono::seconds(2)));
    }
  }
}

TEST_F(UpdateRun, ACancelDuringTheRequirementsRollsTheCodeBack) {
  serve({{"fail", "stall"}, {"fail_projects", json::array({"slow-package"})}});
  std::string before = head();
  push_to_remote({{"requirements.txt", "comfy-standin-package\nslow-package\n"}}, "slow");
  ASSERT_TRUE(start_comfy_update(state, params));
  // pip waits on the stalled page of the new requirement.
  auto index_port = static_cast<uint16_t>(std::stoi(index->base().substr(index->base().rfind(':') + 1)));
  ASSERT_TRUE(wait_until(
      [&] { return test::http_request(index_port, "GET", "/__log").body.find("/slow-package/") != std::string::npos; },
      std::chrono::minutes(3)))
      << record().logs.back();
  EXPECT_NE(head(), before) << "the pull happened before the requirements";
  cancel_comfy_job(*state.comfyui_install, state.comfyui_install_cancel);
  auto done = finished();
  EXPECT_EQ(done.status, "cancelled");
  EXPECT_TRUE(done.logs.back().starts_with("Update cancelled during the requirements install. The ComfyUI code was "
                                           "rolled back to the version from before the update (" +
                                           before.substr(0, 8) + ")."));
  EXPECT_EQ(head(), before);
  EXPECT_TRUE(state.subsystem_runs.installers.installer_child_ids().empty());
}

}  // namespace
}  // namespace velto::comfy

namespace velto::comfy {
namespace {

// An install whose remote names a requirement that the index answers with
// 503: each run completes with the requirements warning, and the folder is
// saved into whatever config.json held before.
TEST_F(ComfyJobs, InstallWithARequirementAnswering503SavesTheFolderIntoEveryConfigShape) {
  push_to_remote({{"requirements.txt", "comfy-standin-package\nunavailable-package\n"}}, "unavailable");
  fs::path wheels = test::comfy::install_wheels(env.root());
  test::python::PypiStandin index(wheels, json{{"fail_projects", json::array({"unavailable-package"})}});
  env.set("PIP_INDEX_URL", index.base() + "/simple");
  fs::path folder = env.root() / "Comfy";
  struct Row {
    const char* name;
    std::optional<std::string> before;  // nothing: no config.json
    json kept;                          // keys expected beside "comfyui_path"
    bool backup;                        // the old bytes kept as config.json.bak
  } rows[] = {
      {"missing", std::nullopt, json::object(), false},
      {"other keys present", R"({"theme": "dark", "comfyui_port": 8190})", {{"theme", "dark"}, {"comfyui_port", 8190}},
       false},
      {"invalid JSON", "{\"theme\": ", json::object(), true},
      {"a JSON array", "[1, 2]", json::object(), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(env.config_json());
    fs::remove(env.config_dir() / "config.json.bak");
    if (row.before) write_file(env.config_json(), *row.before);
    state.comfyui_path->set(std::nullopt);
    ASSERT_TRUE(start_comfy_install(state, folder.string(), params));
    auto done = finished();
    ASSERT_EQ(done.status, "complete") << done.logs.back();
    EXPECT_EQ(done.logs.back(), "ComfyUI installed successfully!");
    EXPECT_EQ(done.notice_kind, "warn");
    EXPECT_EQ(done.notice,
              "Install finished. ComfyUI is ready to start. The requirements.txt in " + folder.string() +
                  " could not be used (pip found no installable version for a package it names), so Velto AI "
                  "checked the packages it knows about and installed the ones that were missing. Anything that file "
                  "asks for on top of that list is not installed.");
    EXPECT_GE(line_index(done.logs, "Not every dependency installed. Checking what is really missing.\n\n"), 0);
    EXPECT_EQ(state.comfyui_path->snapshot(), folder.string());
    json expected = row.kept;
    expected["comfyui_path"] = folder.string();
    EXPECT_EQ(test::comfy::read_json(env.config_json()), expected);
    if (row.backup) {
      EXPECT_EQ(read_file(env.config_dir() / "config.json.bak"), *row.before);
    } else {
      EXPECT_FALSE(fs::exists(env.config_dir() / "config.json.bak"));
    }
  }
}

// The install stopped at two points: the venv build (the interpreter's
// `-m venv` hangs with a child of its own) and the PyTorch download (the
// index stalls every wheel). A cancel ends each with its own text, and
// stop-everything ends the pip tree of a download.
TEST_F(ComfyJobs, InstallStoppedPartWay) {
  fs::path pid_file = env.root() / "venv-child.pid";
  fs::path slow_python = env.bin() / "python3";
  write_file(slow_python, "#!/bin/sh\nif [ \"$1\" = -m ] && [ \"$2\" = venv ]; then\n  sleep 3600 &\n  echo $! > " +
                              quoted(pid_file) + "\n  wait\nfi\nexec /usr/bin/python3 \"$@\"\n");
  fs::permissions(slow_python, fs::perms::owner_all);
  fs::path wheels = env.root() / "wheels";
  test::python::make_wheels(wheels, {"torch==2.0.0:2000", "torchvision==0.1.0", "torchaudio==0.1.0"});
  test::python::PypiStandin stalling(wheels, json{{"fail", "stall"}, {"fail_files", -1}});

  auto cancel = [&] {
    auto answer = cancel_comfy_job(*state.comfyui_install, state.comfyui_install_cancel);
    EXPECT_EQ(answer["status"], "cancelling");
    EXPECT_EQ(record().status, "cancelling");
  };
  ::testing::internal::CaptureStdout();
  bool capturing = true;
  auto stop_everything = [&] {
    app::stop_all_backends(state, std::chrono::milliseconds(0));
    std::string console = ::testing::internal::GetCapturedStdout();
    capturing = false;
    EXPECT_NE(console.find("[Install] 1 installer child tree(s) stopped (explicit shutdown)"), std::string::npos)
        << console;
  };
  struct Row {
    const char* name;
    std::string python;
    std::function<bool()> reached;
    std::function<void()> act;
    std::string status;
    std::string last_head;
  } rows[] = {
      {"a cancel during the venv build", slow_python.string(), [&] { return fs::exists(pid_file); }, cancel,
       "cancelled", "Install cancelled while the venv was being created."},
      {"a cancel during the PyTorch download", "/usr/bin/python3", [&] { return logged("Collecting torch"); }, cancel,
       "cancelled", "Install cancelled during PyTorch download."},
      {"stop-everything during the PyTorch download", "/usr/bin/python3",
       [&] { return logged("Collecting torch") && !state.subsystem_runs.installers.installer_child_ids().empty(); },
       stop_everything, "error", "PyTorch installation failed."},
  };
  env.set("PIP_INDEX_URL", stalling.base() + "/simple");
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    state.python_path->set(row.python);
    ASSERT_TRUE(start_comfy_install(state, (env.root() / ("C" + std::to_string(n++))).string(), params));
    ASSERT_TRUE(wait_until(row.reached, std::chrono::minutes(3))) << record().logs.back();
    auto children = state.subsystem_runs.installers.installer_child_ids();
    ASSERT_EQ(children.size(), 1u);
    row.act();
    auto done = finished();
    EXPECT_EQ(done.status, row.status);
    EXPECT_TRUE(done.logs.back().starts_with(row.last_head)) << done.logs.back();
    EXPECT_TRUE(wait_until([&] { return !test::comfy::pid_alive(static_cast<pid_t>(children[0])); }));
    EXPECT_TRUE(state.subsystem_runs.installers.installer_child_ids().empty());
    EXPECT_FALSE(state.comfyui_path->snapshot());
  }
  pid_t venv_child = std::atoi(read_file(pid_file).c_str());
  EXPECT_TRUE(wait_until([&] { return !test::comfy::pid_alive(venv_child); })) << "the venv build's own child";
  if (capturing) ::testing::internal::GetCapturedStdout();
}

// A checkout whose venv an interrupted rebuild left as "venv.kh-old-…": the
// install moves it back and installs into it.
TEST_F(ComfyJobs, InstallMovesAnInterruptedRebuildsVenvBack) {
  fs::path folder = env.root() / "ComfyUI";
  sh("git clone -q " + quoted(remote()) + " " + quoted(folder));
  test::comfy::make_venv(folder / "venv.kh-old-7-8");
  ASSERT_TRUE(start_comfy_install(state, folder.string(), params));
  auto done = finished();
  EXPECT_GE(line_index(done.logs, "This ComfyUI already has its own environment. Installing into " +
                                      (folder / "venv" / "bin" / "python").string() + "."),
            0)
      << done.logs.back();
  EXPECT_TRUE(fs::exists(folder / "venv" / "pyvenv.cfg"));
  EXPECT_TRUE(entries_starting(folder, "venv.kh-").empty());
}

// git that prints bytes that are not UTF-8 (and a lot of them): the job reads
// to the end, and its record still turns into JSON.
TEST_F(ComfyJobs, GitOutputThatIsNotUtf8) {
  fs::path checkout = env.root() / "ComfyUI";
  sh("git clone -q " + quoted(remote()) + " " + quoted(checkout));
  test::comfy::make_venv(checkout / "venv");
  state.comfyui_path->set(checkout.string());
  write_file(env.bin() / "git",
             "#!/bin/sh\ncase \"$1\" in\n"
             "  clone) i=0; while [ $i -lt 4000 ]; do printf 'noise \\377 line %s of many\\n' $i >&2; i=$((i+1)); "
             "done; printf 'fatal: bad \\377\\376 bytes\\n' >&2; exit 128 ;;\n"
             "  pull) /usr/bin/git \"$@\" || exit $?; printf 'pulled \\377\\376 here\\n'; exit 0 ;;\n"
             "esac\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(env.bin() / "git", fs::perms::owner_all);
  struct Row {
    const char* name;
    std::function<core::Result<nlohmann::ordered_json>()> start;
    std::string line;  // a whole log line, or the start of the last one
  } rows[] = {
      {"the clone's standard error", [&] { return start_comfy_install(state, (env.root() / "New").string(), params); },
       "Git clone failed: "},
      {"the pull's standard output", [&] { return start_comfy_update(state, params); }, "pulled \uFFFD\uFFFD here"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.start());
    auto done = finished();
    EXPECT_NO_THROW(comfy_install_status_json(*state.comfyui_install).dump());
    if (row.line.starts_with("Git clone failed: ")) {
      EXPECT_EQ(done.status, "error");
      EXPECT_TRUE(done.logs.back().starts_with(row.line)) << done.logs.back().substr(0, 200);
      EXPECT_NE(done.logs.back().find("fatal: bad \uFFFD\uFFFD bytes"), std::string::npos);
      EXPECT_NE(done.logs.back().find("noise \uFFFD line 3999 of many"), std::string::npos);
    } else {
      EXPECT_GE(line_index(done.logs, row.line), 0) << done.logs.back();
    }
  }
}

}  // namespace
}  // namespace velto::comfy

namespace velto::comfy {
namespace {

// A rebuild of a venv that also holds both voice packages, beside custom
// node packs. The index has faster-whisper's wheel but not piper-tts's.
class RepairRebuild : public ComfyJobs {
 protected:
  void SetUp() override {
    folder = test::comfy::make_comfy_folder(env.root() / "ComfyUI");
    write_file(folder / "requirements.txt", "comfy-standin-package\n");
    state.comfyui_path->set(folder.string());
    test::comfy::make_venv(folder / "venv");
    write_file(folder / "venv" / "marker", "old");
    fs::path site = test::comfy::site_packages(folder / "venv");
    fs::create_directories(site / "faster_whisper");
    fs::create_directories(site / "piper");
    fs::path node_source = env.root() / "sources" / "node-standin-package";
    write_file(node_source / "node_standin_package" / "__init__.py", "value = 2\n");
    wheels = test::comfy::install_wheels(
        env.root(), {"faster-whisper==1.0@" + (test::comfy::standins() / "faster_whisper").string(),
                     "node-standin-package==1.0@" + node_source.string()});
    tmp = env.root() / "tmp";
    fs::create_directories(tmp);
    env.set("TMPDIR", tmp.string());
  }
  fs::path folder;
  fs::path wheels;
  fs::path tmp;
};

TEST_F(RepairRebuild, BringsBackTheVoicePackagesAndTheNodesRequirements) {
  test::python::PypiStandin index(wheels);
  env.set("PIP_INDEX_URL", index.base() + "/simple");
  write_file(folder / "custom_nodes" / "with-reqs" / "requirements.txt", "node-standin-package\n");
  write_file(folder / "custom_nodes" / "no-reqs" / "__init__.py", "");
  write_file(folder / "custom_nodes" / "off.disabled" / "requirements.txt", "node-standin-package\n");
  fs::create_directories(folder / "custom_nodes" / "__pycache__");
  // The voice-input server and the program's own ComfyUI both run from the old venv.
  auto whisper = process::spawn_child(process::ChildCommand("/bin/sleep").arg("300"));
  ASSERT_TRUE(whisper);
  pid_t whisper_pid = whisper->pid();
  state.whisper_server->lock()->child = std::move(*whisper);
  auto comfy = process::spawn_child(process::ChildCommand("/bin/sleep").arg("300"));
  ASSERT_TRUE(comfy);
  pid_t comfy_pid = comfy->pid();
  state.comfyui_child.lock()->emplace(std::move(*comfy));

  ASSERT_TRUE(start_comfy_repair(state, params));
  EXPECT_FALSE(test::comfy::pid_alive(comfy_pid)) << "ended before the job's thread starts";
  auto done = finished();
  ASSERT_EQ(done.status, "complete") << done.logs.back();
  const std::string piper = "Neural voice output (Piper TTS)";
  EXPECT_EQ(done.notice, "Repair finished, but " + piper + " could not be fully restored.");
  EXPECT_TRUE(done.logs.back().starts_with("ComfyUI's environment is repaired and can be started again, but " + piper +
                                           " could not be fully restored into the new venv."))
      << done.logs.back();
  const auto& logs = done.logs;
  EXPECT_GE(line_index(logs, "This venv also holds Voice input (faster-whisper) and " + piper + ". "), 0);
  EXPECT_GE(line_index(logs, "Voice input (faster-whisper) is back."), 0);
  EXPECT_GE(line_index(logs, "Could not reinstall " + piper + ": "), 0);
  // The voice server stopped before the venv was set aside.
  auto stopping = line_index(logs, "Stopping the voice-input server");
  EXPECT_GE(stopping, 0);
  EXPECT_LT(stopping, line_index(logs, "Step 1/4: "));
  EXPECT_FALSE(test::comfy::pid_alive(whisper_pid));
  EXPECT_FALSE(state.whisper_server->lock()->child);
  // The packs in name order, the disabled one and __pycache__ left out, then the re-check.
  auto no_reqs = line_index(logs, "Restoring dependencies for no-reqs...");
  auto with_reqs = line_index(logs, "Restoring dependencies for with-reqs...");
  EXPECT_GE(no_reqs, 0);
  EXPECT_GT(with_reqs, no_reqs);
  EXPECT_EQ(line_index(logs, "Restoring dependencies for off.disabled"), -1);
  EXPECT_EQ(line_index(logs, "Restoring dependencies for __pycache__"), -1);
  EXPECT_GT(line_index(logs, "Re-checking the environment after restoring custom node dependencies..."), with_reqs);
  // The new venv holds what came back; the old one is deleted in the background.
  fs::path python = folder / "venv" / "bin" / "python";
  EXPECT_EQ(sh(quoted(python) + " -c 'import faster_whisper, node_standin_package, torch; print(\"ok\")'"), "ok\n");
  EXPECT_TRUE(wait_until([&] { return entries_starting(folder, "venv.kh-").empty(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(fs::exists(folder / "venv" / "marker"));
  EXPECT_TRUE(entries_starting(tmp, "kh-node-constraints-").empty());
}

}  // namespace
}  // namespace velto::comfy
