// A node pack's requirements during install_custom_node: real pip in a real
// venv against the stand-in package index, the interpreter refusals, and a
// scripted interpreter whose first pip run hits a permission error (the
// "--user" retry outside a venv, the render gate inside one).
#include <gtest/gtest.h>

#include "comfy/update_gate.h"
#include "node_pack_fixture.h"
#include "process/installer_registry.h"
#include "python/python_fixture.h"
#include "python/venv_create.h"
#include "support/http_get.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::comfy::quoted;
using test::comfy::read_file;
using test::comfy::sh;
using test::comfy::wait_until;
using test::comfy::write_file;

class NodePackRequirements : public test::comfy::NodePackTest {
 protected:
  core::CommandAnswer install(const std::string& name) {
    return call("install_custom_node", {{"repoUrl", "https://github.com/owner/" + name}, {"nodeName", name}});
  }

  // An interpreter that plays pip: `-m pip freeze` pins torch, the first
  // `-m pip install` (and every one while "fail-again" exists) fails with
  // pip's permission error; it reports itself inside a venv or not (`in_venv`)
  // and hands anything else to the system Python, so ComfyUI's stand-in runs
  // on it.
  fs::path scripted_python(const fs::path& path, bool in_venv) {
    fs::path here = env.root() / "scripted";
    write_file(here / "pep668", in_venv ? "0 1\n" : "1 0\n");
    write_file(path, "#!/bin/sh\nHERE=" + quoted(here) + R"SH(
case "$*" in
  *base_prefix*) cat "$HERE/pep668"; exit 0 ;;
  "-m pip freeze"*) echo "torch==2.5.0"; exit 0 ;;
  "-m pip install"*)
    echo "$*" >> "$HERE/pip-args.log"
    if [ "$(wc -l < "$HERE/pip-args.log")" -eq 1 ] || [ -f "$HERE/fail-again" ]; then
      echo "ERROR: Could not install packages due to an OSError: [Errno 13] Permission denied: '/site/x.so'" >&2
      exit 1
    fi
    echo "Successfully installed fake-1.0"; exit 0 ;;
esac
exec /usr/bin/python3 "$@"
)SH");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  std::vector<std::string> pip_runs() {
    std::vector<std::string> runs;
    std::ifstream in(env.root() / "scripted" / "pip-args.log");
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
  }

  // ComfyUI's own venv with the scripted interpreter in it.
  void scripted_comfy_venv() {
    test::comfy::make_venv(comfy / "venv");
    fs::remove(comfy / "venv" / "bin" / "python");
    scripted_python(comfy / "venv" / "bin" / "python", true);
  }

  void start_own_comfy(const json& queue = json::object()) {
    write_file(comfy / "standin.json", json{{"queue", queue}}.dump());
    set_comfy_start_watch(std::chrono::milliseconds(300));
    auto started = start_comfyui_process(state);
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(wait_until([&] { return comfy_port_answers(state.comfyui_port.snapshot()); }, std::chrono::seconds(30)));
  }
  std::optional<uint32_t> own_pid() {
    auto child = state.comfyui_child.lock();
    if (!child->has_value()) return std::nullopt;
    return (*child)->id();
  }
};

TEST_F(NodePackRequirements, RealPipInstallsIntoComfysVenvAndKeepsItsTorch) {
  // ComfyUI's venv, with pip, holding the torch stand-in as an installed
  // package at 2.5.0.
  process::InstallerRegistry installers;
  auto venv_python = python::create_venv(comfy, "/usr/bin/python3", core::make_shared_flag(), installers);
  ASSERT_TRUE(venv_python) << venv_python.error();
  fs::path torch_source = env.root() / "sources" / "torch";
  fs::create_directories(torch_source / "torch");
  fs::copy_file(test::comfy::standins() / "torch" / "__init__.py", torch_source / "torch" / "__init__.py");
  write_file(torch_source / "torch" / "answer.txt", "none");
  fs::path wheels = env.root() / "wheels";
  fs::create_directories(wheels);
  test::python::make_wheels(wheels, {"torch==2.5.0@" + torch_source.string(), "torch==2.6.0@" + torch_source.string(),
                                     "tinyreq==1.0"});
  test::python::PypiStandin index(wheels);
  env.set("PIP_INDEX_URL", index.base() + "/simple");
  sh(quoted(*venv_python) + " -m pip install -q torch==2.5.0");
  uint16_t index_port = static_cast<uint16_t>(std::stoi(index.base().substr(index.base().rfind(':') + 1)));
  auto index_requests = [&] { return json::parse(test::http_request(index_port, "GET", "/__log").body).size(); };
  size_t before = index_requests();
  auto torch_version = [&] {
    return sh(quoted(*venv_python) + " -c \"import importlib.metadata as m; print(m.version('torch'))\"");
  };

  make_repo("owner/plain");
  ASSERT_TRUE(install("plain"));
  EXPECT_EQ(index_requests(), before) << "no pip for a pack without requirements.txt";

  make_repo("owner/needs", {{"__init__.py", "import tinyreq\n"}, {"requirements.txt", "tinyreq\n"}});
  auto needs = install("needs");
  ASSERT_TRUE(needs) << needs.error();
  EXPECT_NO_THROW(sh(quoted(*venv_python) + " -c 'import tinyreq'"));
  EXPECT_TRUE(fs::is_empty(tmp)) << "the constraints file is removed";

  make_repo("owner/greedy", {{"requirements.txt", "torch==2.6.0\n"}});
  auto greedy = install("greedy");
  ASSERT_FALSE(greedy);
  EXPECT_TRUE(greedy.error().starts_with("Custom node greedy is cloned, but its requirements install failed.\n\n"))
      << greedy.error();
  EXPECT_EQ(torch_version(), "2.5.0\n");
  EXPECT_TRUE(fs::exists(custom_nodes() / "greedy" / ".git")) << "the clone stays";
  EXPECT_TRUE(fs::is_empty(tmp)) << "the constraints file is removed after a failure too";
}

TEST_F(NodePackRequirements, NoInterpreterTexts) {
  make_repo("owner/needs", {{"requirements.txt", "tinyreq\n"}});
  auto none = install("needs");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "Custom node needs cloned, but cannot install requirements: no Python available. Install Python first "
            "(Settings → ComfyUI → Install Python).");

  write_file(comfy / "venv" / "pyvenv.cfg", "home = /usr/bin\n");
  state.python_path->set("/usr/bin/python3");
  auto missing = install("needs");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), comfy_missing_python_text(comfy / "venv", comfy / "venv" / "bin" / "python"));
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(NodePackRequirements, PermissionErrorOutsideAVenvIsRetriedIntoTheUserSite) {
  state.python_path->set(scripted_python(env.root() / "system" / "python3", false).string());
  make_repo("owner/locked", {{"requirements.txt", "x\n"}});
  auto done = install("locked");
  ASSERT_TRUE(done) << done.error();
  auto runs = pip_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].find("--user"), std::string::npos);
  EXPECT_NE(runs[1].find("--no-input -c "), std::string::npos) << runs[1];
  EXPECT_NE(runs[1].find(" --user -r "), std::string::npos) << runs[1];
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(NodePackRequirements, PermissionErrorInsideAVenvWithNoComfyRunning) {
  scripted_comfy_venv();
  make_repo("owner/locked", {{"requirements.txt", "x\n"}});
  auto failed = install("locked");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Custom node locked is cloned, but its requirements install failed.\n\n"))
      << failed.error();
  EXPECT_NE(failed.error().find("[Errno 13] Permission denied"), std::string::npos);
  EXPECT_EQ(pip_runs().size(), 1u) << "no --user retry inside a venv";
}

TEST_F(NodePackRequirements, TheOwnIdleComfyIsStoppedAndStartedAgain) {
  scripted_comfy_venv();
  make_repo("owner/locked", {{"requirements.txt", "x\n"}});
  for (bool second_fails : {false, true}) {
    SCOPED_TRACE(second_fails ? "the second run fails" : "the second run works");
    fs::remove(env.root() / "scripted" / "pip-args.log");
    if (second_fails) write_file(env.root() / "scripted" / "fail-again", "");
    start_own_comfy();
    auto first_pid = own_pid();
    uint64_t from = log_end();
    auto done = install("locked");
    EXPECT_EQ(done.has_value(), !second_fails) << (done ? "" : done.error());
    EXPECT_EQ(pip_runs().size(), 2u);
    auto lines = log_since(from);
    EXPECT_EQ(std::ranges::count(lines, std::string("A running ComfyUI held a file the requirements replace. Stopped "
                                                    "it, installing again.")),
              1);
    EXPECT_TRUE(wait_until([&] { return comfy_port_answers(state.comfyui_port.snapshot()); }, std::chrono::seconds(30)))
        << "ComfyUI runs again";
    EXPECT_NE(own_pid(), first_pid);
    stop_comfyui_process(state);
  }
}

TEST_F(NodePackRequirements, ABusyComfyIsLeftAlone) {
  scripted_comfy_venv();
  make_repo("owner/locked", {{"requirements.txt", "x\n"}});
  start_own_comfy({{"body", {{"queue_running", json::array({json::array({1, "x"})})}, {"queue_pending", json::array()}}}});
  auto pid = own_pid();
  auto failed = install("locked");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(
      "ComfyUI is generating something right now and has a file open that this node pack replaces. Wait for the "
      "render to finish, then install again.\n\nCustom node locked is cloned, but its requirements install failed."))
      << failed.error();
  EXPECT_EQ(own_pid(), pid);
  EXPECT_TRUE(comfy_port_answers(state.comfyui_port.snapshot()));
  EXPECT_EQ(pip_runs().size(), 1u);
}

}  // namespace
}  // namespace velto::comfy
