// One node pack's requirements and the restore of every pack's requirements
// after an environment rebuild, against a scripted interpreter that plays
// pip (its argv is recorded) and real folders.
#include <gtest/gtest.h>

#include <thread>

#include "comfy/comfy_python.h"
#include "comfy/node_install_log.h"
#include "comfy/node_requirements.h"
#include "comfy/node_restore.h"
#include "comfy_test_fixture.h"
#include "process/installer_registry.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using test::comfy::Env;
using test::comfy::read_file;
using test::comfy::write_file;

bool log_has(const std::string& text) {
  auto log = node_install_log_snapshot();
  return std::ranges::any_of(log.lines, [&](const auto& line) { return line.find(text) != std::string::npos; });
}

class NodeRequirements : public ::testing::Test {
 protected:
  NodeRequirements() {
    comfy = test::comfy::make_comfy_folder(env.root() / "ComfyUI");
    tmp = env.root() / "tmp";
    fs::create_directories(tmp);
    env.set("TMPDIR", tmp.string());
  }

  // ComfyUI's venv whose interpreter is a script playing pip: `-m pip
  // freeze` prints freeze.txt; `-m pip install` appends its arguments to
  // pip-args.log, prints a line on each stream, and fails for a requirements
  // file under a "bad" pack, or under a "locked" pack unless "--user" is
  // given; a "slow" pack takes half a second. Anything else fails.
  fs::path scripted_venv() {
    fs::path venv = comfy / "venv";
    write_file(venv / "pyvenv.cfg", "home = /usr/bin\n");
    fs::path python = venv / "bin" / "python";
    write_file(python, "#!/bin/sh\nHERE=\"" + env.root().string() + R"SH("
if [ "$1 $2 $3" = "-m pip freeze" ]; then cat "$HERE/freeze.txt"; exit ${FREEZE_EXIT:-0}; fi
if [ "$1 $2 $3" != "-m pip install" ]; then exit 1; fi
echo "$* PYTHONUNBUFFERED=$PYTHONUNBUFFERED" >> "$HERE/pip-args.log"
echo "Collecting from $*"
echo "pip says hello on stderr" >&2
case "$*" in
  */slow/*) sleep 0.5 ;;
esac
case "$*" in
  */bad/requirements.txt*) echo "ERROR: No matching distribution found for nothere" >&2; exit 1 ;;
  *--user*) exit 0 ;;
  */locked/requirements.txt*) echo "ERROR: [Errno 13] Permission denied: '/usr/lib/x'" >&2; exit 1 ;;
esac
exit 0
)SH");
    fs::permissions(python, fs::perms::owner_all);
    return python;
  }

  fs::path pack(const std::string& name, std::optional<std::string> requirements = "tqdm\n") {
    fs::path folder = comfy / "custom_nodes" / name;
    fs::create_directories(folder);
    if (requirements) write_file(folder / "requirements.txt", *requirements);
    return folder;
  }

  std::string pip_args() { return read_file(env.root() / "pip-args.log"); }

  Env env;
  fs::path comfy;
  fs::path tmp;
};

TEST_F(NodeRequirements, PackFoldersLeaveOutDisabledCacheAndFiles) {
  pack("b");
  pack("a.disabled");
  pack("__pycache__", std::nullopt);
  write_file(comfy / "custom_nodes" / "notes.txt", "x");
  fs::create_directories(env.root() / "elsewhere");
  fs::create_directory_symlink(env.root() / "elsewhere", comfy / "custom_nodes" / "linked");
  auto found = node_pack_folders(comfy / "custom_nodes");
  std::vector<std::string> names;
  for (const auto& path : found) names.push_back(path.filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "linked"}));
  EXPECT_TRUE(node_pack_folders(comfy / "no-such-folder").empty());
}

TEST_F(NodeRequirements, WhichInterpreterAndTheRefusals) {
  auto plain = pack("plain", std::nullopt);
  auto needs = pack("needs");

  // A pack without requirements.txt starts nothing and logs nothing.
  auto before = node_install_log_snapshot();
  EXPECT_TRUE(install_node_requirements(comfy, plain, "plain", "", std::nullopt));
  auto after = node_install_log_snapshot();
  EXPECT_EQ(after.dropped + after.lines.size(), before.dropped + before.lines.size());

  // No own environment and no fallback interpreter.
  auto none = install_node_requirements(comfy, needs, "needs", "", std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            "Custom node needs cloned, but cannot install requirements: no Python available. Install Python first "
            "(Settings → ComfyUI → Install Python).");
  EXPECT_FALSE(node_requirements_python(comfy, ""));

  // An own environment that lost its interpreter is named as such.
  write_file(comfy / "venv" / "pyvenv.cfg", "home = /usr/bin\n");
  auto missing = install_node_requirements(comfy, needs, "needs", "/usr/bin/python3", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, comfy_missing_python_text(comfy / "venv", comfy / "venv" / "bin" / "python"));
  EXPECT_FALSE(node_requirements_python(comfy, "/usr/bin/python3"));

  auto python = scripted_venv();
  EXPECT_EQ(node_requirements_python(comfy, ""), python.string());
}

TEST_F(NodeRequirements, PipRunsWithConstraintsAndItsLinesReachTheLog) {
  auto python = scripted_venv();
  auto folder = pack("good");
  fs::path constraints = tmp / "pins.txt";
  write_file(constraints, "torch==2.0.0");
  ASSERT_TRUE(install_node_requirements(comfy, folder, "good", "", constraints));
  EXPECT_EQ(pip_args(), "-m pip install --no-input -c " + constraints.string() + " -r " +
                            (folder / "requirements.txt").string() + " PYTHONUNBUFFERED=1\n");
  EXPECT_TRUE(log_has("Installing the requirements of good with " + python.string()));
  EXPECT_TRUE(log_has("pip says hello on stderr"));
}

TEST_F(NodeRequirements, FailuresAndThePerUserRetry) {
  scripted_venv();
  auto bad = install_node_requirements(comfy, pack("bad"), "bad", "", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Custom node bad is cloned, but its requirements install failed.\n\n"))
      << bad.error().message;
  EXPECT_NE(bad.error().message.find("nothere"), std::string::npos);

  // The interpreter does not say it runs in a venv, so a permission error is
  // retried into the user site, and that retry decides.
  ASSERT_TRUE(install_node_requirements(comfy, pack("locked"), "locked", "", std::nullopt));
  EXPECT_TRUE(log_has("locked requirements hit a permission error, retrying into the user site (--user)"));
  EXPECT_NE(pip_args().find("--no-input --user -r"), std::string::npos);

  // A pip that cannot start.
  auto failed = run_node_pip((env.root() / "no-python").string(), std::nullopt, {}, comfy / "r.txt", "ghost");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Failed to spawn pip for ghost requirements: "));
}

TEST_F(NodeRequirements, FreezeConstraintsKeepsThePins) {
  auto python = scripted_venv();
  struct Case {
    const char* name;
    std::string freeze;
    std::optional<std::string> expected;  // nothing: no file
  } cases[] = {
      {"pins of torch and numpy", "Jinja2==3.1\ntorch==2.3.1\nNumPy==1.26.4\nrequests==2.0\n",
       "torch==2.3.1\nNumPy==1.26.4"},
      {"a direct address is not pinned", "torch @ file:///tmp/torch-2.3.1.whl\nnumpy==1.26.4\n", "numpy==1.26.4"},
      {"nothing pinned", "requests==2.0\ntorchx==1.0\n", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(env.root() / "freeze.txt", c.freeze);
    auto file = freeze_constraints(python.string(), kRepairPinnedNames);
    ASSERT_EQ(file.has_value(), c.expected.has_value()) << c.name;
    if (!file) continue;
    EXPECT_EQ(file->parent_path(), tmp) << c.name;
    EXPECT_TRUE(file->filename().string().starts_with("kh-node-constraints-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(read_file(*file), *c.expected) << c.name;
    fs::remove(*file);
  }
  write_file(env.root() / "freeze.txt", "torch==2.3.1\n");
  env.set("FREEZE_EXIT", "1");
  EXPECT_FALSE(freeze_constraints(python.string(), kRepairPinnedNames));
}

struct Job {
  core::SharedGuarded<core::InstallStatus> status = core::make_shared_guarded(core::default_install_status());
  core::SharedFlag cancel = core::make_shared_flag();
  process::InstallerRegistry installers;
  python::PipJob pip() { return {status, cancel, installers, [] {}}; }
  std::vector<std::string> logs() { return status->snapshot().logs; }
};

TEST_F(NodeRequirements, RestoreLoopInNameOrderWithFailuresNamed) {
  auto python = scripted_venv();
  pack("zeta");
  pack("bad");
  pack("alpha", std::nullopt);
  pack("old.disabled");
  Job job;
  auto outcome = restore_node_requirements(comfy, python.string(), std::nullopt, job.cancel, *job.status);
  EXPECT_EQ(outcome.restored, (std::vector<std::string>{"alpha", "zeta"}));
  ASSERT_EQ(outcome.failed.size(), 1u);
  EXPECT_EQ(outcome.failed[0].first, "bad");
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(job.logs(), (std::vector<std::string>{"Restoring dependencies for alpha...",
                                                  "Restoring dependencies for bad...",
                                                  "Restoring dependencies for zeta..."}));
  // pip's own lines go to the node-pack log, not to the job.
  EXPECT_TRUE(log_has("pip says hello on stderr"));
}

TEST_F(NodeRequirements, RestoreWithNothingToRestoreSkipsTheRecheck) {
  auto python = scripted_venv();
  pack("__pycache__", std::nullopt);
  pack("X.disabled");
  write_file(env.root() / "freeze.txt", "torch==2.3.1\n");
  Job job;
  auto failed = restore_custom_nodes(comfy, python.string(), job.pip());
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->empty());
  EXPECT_TRUE(job.logs().empty());
  // The constraints file was written and is gone again.
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(NodeRequirements, CancelBetweenTwoPacks) {
  auto python = scripted_venv();
  pack("a-slow");
  fs::rename(comfy / "custom_nodes" / "a-slow", comfy / "custom_nodes" / "slow");
  pack("zz");
  write_file(env.root() / "freeze.txt", "numpy==1.26.4\n");
  Job job;
  std::thread canceller([&] {
    test::comfy::wait_until([&] { return log_has("Installing the requirements of slow with"); });
    job.cancel->store(true);
  });
  auto failed = restore_custom_nodes(comfy, python.string(), job.pip());
  canceller.join();
  EXPECT_FALSE(failed);
  auto logs = job.logs();
  EXPECT_EQ(job.status->snapshot().status, "cancelled");
  EXPECT_EQ(logs.back(),
            "Repair cancelled while restoring custom node dependencies. ComfyUI's environment itself was already "
            "rebuilt and verified; some custom nodes may still be missing their own dependencies.");
  EXPECT_EQ(std::ranges::count(logs, std::string("Restoring dependencies for zz...")), 0);
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace velto::comfy
