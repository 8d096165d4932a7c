// Virtual environments: creation with real python3, the rotation folders and
// the PEP 668 test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "comfy/tools_python.h"
#include "process/child_env_scrub.h"
#include "python/pep668.h"
#include "python/run_with_timeout.h"
#include "python/venv_create.h"
#include "python/venv_rotation.h"
#include "python/python_fixture.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;
using test::python::fake_program;
using test::python::kSystemPython;
using test::python::PyEnv;
using test::python::write_file;

// Exercises the life of a virtual environment: creating, reusing and cancelling it, recovering it
// from rotation folders, and choosing the interpreter and pip flags for it. create_venv works on
// an owner folder and puts the result in its "venv" subfolder, while the InstallerRegistry holds
// running children and must be empty afterwards. The real python3 is used for working
// environments, shell scripts for failures and odd answers. Tests that touch files start with a
// PyEnv, since their folders lie under its root.
TEST(CreateVenv, BuildsARealEnvironmentAndReusesIt) {
  PyEnv env;
  process::InstallerRegistry installers;
  fs::path owner = env.root() / "ComfyUI";
  auto made = create_venv(owner, kSystemPython, {}, installers);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, owner / "venv" / "bin" / "python");
  auto command = core::child_command(*made);
  command.args = {"-c", "print(1)"};
  auto run = run_with_timeout(command);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stdout_bytes, "1\n");
  // Nothing runs for an environment that exists: the interpreter given does not.
  auto again = create_venv(owner, (env.root() / "no-such-python").string(), {}, installers);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);
  EXPECT_TRUE(installers.installer_child_ids().empty());
}

TEST(CreateVenv, FailureTexts) {
  PyEnv env;
  process::InstallerRegistry installers;
  // Output that mentions ensurepip leads to the install hint, other output is quoted, and silence
  // reports the exit code. A script killed by signal 9 counts as 128 + 9 = 137. Exit 0 is a
  // failure too when no environment has appeared.
  struct Case {
    std::string body;
    std::string starts;
  } cases[] = {
      {"echo 'The virtual environment was not created successfully because ensurepip is not available.'\nexit 1\n",
       "Python's `venv` module is not available. Install it first:\n\u2022 Arch:   sudo pacman -S python-virtualenv\n"},
      {"echo 'disk trouble' >&2\nexit 2\n", "venv creation failed: disk trouble"},
      {"exit 3\n", "venv creation failed with exit code 3 and no output."},
      {"kill -KILL $$\n", "venv creation failed with exit code 137 and no output."},
      {"exit 0\n", "venv was created at "},
  };
  for (const auto& c : cases) {
    fs::path python = fake_program(env.bin() / "python", c.body);
    auto made = create_venv(env.root() / "owner", python.string(), {}, installers);
    ASSERT_FALSE(made) << c.body;
    EXPECT_TRUE(made.error().starts_with(c.starts)) << made.error();
  }
  // An interpreter that can't be started has no exit code, so it gets a text of its own.
  auto missing = create_venv(env.root() / "owner", (env.root() / "missing").string(), {}, installers);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not spawn `python -m venv`: "));
}

TEST(CreateVenv, CancelRemovesTheHalfMadeEnvironment) {
  PyEnv env;
  process::InstallerRegistry installers;
  fs::path owner = env.root() / "owner";
  // The script is called as "-m venv <folder>", so $3 is the folder to create. It is made before
  // the sleep, which gives the cancel something to remove.
  fs::path python = fake_program(env.bin() / "python", "mkdir -p \"$3\"\nsleep 300\n");
  auto cancel = core::make_shared_flag();
  std::thread canceller([&] {
    // Waiting for the folder makes the cancel arrive in the middle of the creation, not before it.
    test::comfy::wait_until([&] { return fs::exists(owner / "venv"); });
    cancel->store(true);
  });
  auto made = create_venv(owner, python.string(), cancel, installers);
  // The join comes before the ASSERT, which returns on failure; destroying a thread that has not
  // been joined would end the program.
  canceller.join();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "cancelled");
  EXPECT_FALSE(fs::exists(owner / "venv"));
  EXPECT_TRUE(installers.installer_child_ids().empty());
}

TEST(VenvRotation, StagingSuffixShape) {
  std::string first = staging_suffix("venv.kh-new-");
  std::string second = staging_suffix("venv.kh-new-");
  ASSERT_TRUE(first.starts_with("venv.kh-new-"));
  EXPECT_TRUE(first.ends_with("-" + std::to_string(::getpid())));
  // The prefix has 12 characters and the last dash stands before the process id, so this cuts out
  // the number between them.
  std::string nanos = first.substr(12, first.rfind('-') - 12);
  // Nanoseconds since 1970 take 19 digits at present; a count in a coarser unit would be shorter.
  EXPECT_GE(nanos.size(), 19u);
  EXPECT_TRUE(std::all_of(nanos.begin(), nanos.end(), ::isdigit));
  EXPECT_NE(first, second);
}

TEST(VenvRotation, RestoreTakesTheNewestOldFolderAndSweepSparesOthers) {
  PyEnv env;
  fs::path owner = env.root() / "owner";
  write_file(owner / "venv.kh-old-1" / "marker", "one");
  write_file(owner / "venv.kh-old-2" / "marker", "two");
  write_file(owner / "venv.kh-new-3" / "marker", "new");
  write_file(owner / "venv.kh-failed-x" / "marker", "failed");
  write_file(owner / "venv.kh-new-x", "a file");
  auto now = fs::file_time_type::clock::now();
  // The times are set after the markers are written, because adding a file to a folder changes the
  // folder's own time.
  fs::last_write_time(owner / "venv.kh-old-1", now - std::chrono::hours(2));
  fs::last_write_time(owner / "venv.kh-old-2", now - std::chrono::hours(1));
  // The newer old-2 becomes "venv". The other old folder and the unfinished new-3 are removed,
  // while the failed folder and the plain file with a rotation name stay.
  restore_orphaned_venv(owner);
  EXPECT_EQ(test::python::read_file(owner / "venv" / "marker"), "two");
  EXPECT_FALSE(fs::exists(owner / "venv.kh-old-1"));
  EXPECT_FALSE(fs::exists(owner / "venv.kh-old-2"));
  EXPECT_FALSE(fs::exists(owner / "venv.kh-new-3"));
  EXPECT_TRUE(fs::exists(owner / "venv.kh-failed-x"));
  EXPECT_TRUE(fs::is_regular_file(owner / "venv.kh-new-x"));
  EXPECT_EQ(remove_old_venv(owner / "venv", std::make_error_code(std::errc::permission_denied))
                .find("Could not remove the old venv at " + (owner / "venv").string() + ": "),
            0u);
}

TEST(VenvRotation, GitStatusLinesSkipRotationFolders) {
  PyEnv env;
  fs::path repo = env.root() / "repo";
  write_file(repo / "comfy" / "model_management.py", "a\n");
  // HOME is private here, so the commit gets its name and address on the command line.
  std::string setup = "cd '" + repo.string() +
                      "' && git init -q && git add . && git -c user.email=t@t -c user.name=t commit -qm init";
  ASSERT_EQ(std::system(setup.c_str()), 0);
  write_file(repo / "comfy" / "model_management.py", "b\n");
  write_file(repo / "venv.kh-old-1765-12" / "x", "");
  write_file(repo / "venv.kh-failed-9" / "x", "");
  auto command = core::git_command();
  command.args = {"status", "--porcelain"};
  command.cwd = repo;
  auto run = run_with_timeout(command);
  ASSERT_TRUE(run);
  std::istringstream lines(run->stdout_bytes);
  EXPECT_EQ(venv_rotation_names(lines), " M comfy/model_management.py");
  // The stream is used up by now: the two untracked rotation folders were passed over, so no
  // further line is left.
  EXPECT_EQ(venv_rotation_names(lines), std::nullopt);
  // A status line has two letters and a space before its path. Lines shorter than that must not be
  // cut beyond their end, and "ab" comes back whole.
  std::istringstream short_lines("\n  \nab\n");
  EXPECT_EQ(venv_rotation_names(short_lines), "ab");
}

TEST(Pep668, ReadsTheInterpretersAnswer) {
  PyEnv env;
  // The second value tells whether the interpreter belongs to a virtual environment. The test
  // needs a system python3 that is marked as externally managed.
  EXPECT_EQ(is_externally_managed(kSystemPython), (Pep668Answer{true, false}));
  EXPECT_EQ(pep668_pip_flags(kSystemPython), (std::vector<std::string>{"--break-system-packages", "--user"}));
  fs::path venv = test::comfy::make_venv(env.root() / "venv");
  EXPECT_EQ(is_externally_managed(venv.string()), (Pep668Answer{true, true}));
  EXPECT_TRUE(pep668_pip_flags(venv.string()).empty());
  // One value, three values, a 2 and plain words are each rejected, and an unknown answer adds no
  // pip flags.
  for (const char* answer : {"1", "1 0 1", "2 0", "yes no"}) {
    fs::path python = fake_program(env.bin() / "python", std::string("echo '") + answer + "'\n");
    EXPECT_EQ(is_externally_managed(python.string()), std::nullopt) << answer;
    EXPECT_TRUE(pep668_pip_flags(python.string()).empty());
  }
  EXPECT_EQ(is_externally_managed(""), std::nullopt);
}

TEST(ResolvePythonForTools, PrefersComfyVenvThenStoredThenDiscovery) {
  PyEnv env;
  fs::path comfy = env.root() / "ComfyUI";
  fs::path venv_python = fake_program(comfy / "venv" / "bin" / "python", "exit 0\n");
  core::Guarded<std::optional<std::string>> comfy_path{std::optional<std::string>(comfy.string())};
  core::Guarded<std::string> python_path{std::string("/stored/python3")};
  EXPECT_EQ(comfy::resolve_python_for_tools(comfy_path, python_path), venv_python.string());
  comfy_path.set(std::optional<std::string>((env.root() / "elsewhere").string()));
  // The stored path is returned although the test creates no such file.
  EXPECT_EQ(comfy::resolve_python_for_tools(comfy_path, python_path), "/stored/python3");
  python_path.set("");
  fs::path found = fake_program(env.bin() / "python3", "exit 0\n");
  EXPECT_EQ(comfy::resolve_python_for_tools(comfy_path, python_path), found.string());
  // The interpreter found on PATH is written back, so the stored setting is filled for the next
  // call.
  EXPECT_EQ(python_path.snapshot(), found.string());
}

}  // namespace
}  // namespace velto::python
