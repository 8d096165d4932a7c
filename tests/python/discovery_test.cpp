// Python children and interpreter discovery, against fake interpreters on a
// private PATH and Debian's real python3.
#include <gtest/gtest.h>

#include <unistd.h>

#include "comfy/comfy_detect.h"
#include "python/find_python.h"
#include "python/private_python_setup.h"
#include "python/python_candidates.h"
#include "python/python_command.h"
#include "python/python_probe.h"
#include "python/quote_word.h"
#include "python/run_with_timeout.h"
#include "python/subdir_names.h"
#include "python/venv_python.h"
#include "python/python_fixture.h"
#include "process/output_pumps.h"
#include "process/spawn.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;
using test::python::fake_program;
using test::python::kSystemPython;
using test::python::PyEnv;
using test::python::write_file;

const char* kWorks = "exit 0\n";

TEST(PythonCommand, SetsUtf8ModeForARealInterpreter) {
  PyEnv env;
  auto command = python_command(kSystemPython);
  command.args = {"-c", "import os, sys; print(os.environ.get('PYTHONUTF8'), sys.flags.utf8_mode)"};
  auto run = run_with_timeout(command);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stdout_bytes, "1 1\n");
}

TEST(PythonCommand, CleanEnvironmentDropsPythonPathAndGivesNoInput) {
  PyEnv env;
  env.set("PYTHONPATH", "/nowhere");
  auto command = clean_python_env(kSystemPython);
  command.args = {"-c", "import os, sys; print(os.environ.get('PYTHONPATH'), repr(sys.stdin.read()))"};
  command.stdout_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  ASSERT_TRUE(child);
  auto fd = child->take_stdout();
  std::string out = core::collecting_line_pump(fd.get(), [](const std::string&) {});
  (void)child->wait();
  EXPECT_EQ(out, "None ''\n");
}

TEST(FindSystemPython, SkipsABrokenFirstInterpreter) {
  PyEnv env;
  fs::path first = env.root() / "first";
  fs::path second = env.root() / "second";
  fake_program(first / "python3", "exit 1\n");
  fake_program(second / "python", kWorks);
  env.set("PATH", first.string() + ":" + second.string());
  EXPECT_EQ(find_system_python(), (second / "python").string());
}

TEST(FindSystemPython, AnswersEmptyWhenNothingAnswers) {
  PyEnv env;
  fake_program(env.bin() / "python3", "exit 3\n");
  env.set("PATH", env.bin().string());
  env.set("LOCALAPPDATA", (env.root() / "local").string());
  fake_program(env.root() / "local" / "Programs" / "Python" / "Python312" / "bin" / "python3", "exit 1\n");
  EXPECT_EQ(find_system_python(), "");
}

TEST(FindSystemPython, FallsBackToTheOwnPythonThenConda) {
  PyEnv env;
  env.set("PATH", env.bin().string());
  fs::path conda = fake_program(env.home() / "anaconda3" / "bin" / "python", kWorks);
  EXPECT_EQ(find_system_python(), conda.string());
  // The program's own Python, installed (interpreter and marker) per its list.
  fs::path list = env.root() / "python.json";
  write_file(list, R"({"schema": 1, "version": "3.12.15", "builds": [{"target": "x86_64-unknown-linux-gnu",
      "url": "https://127.0.0.1/a.tar.gz", "size": 1, "sha256": ")" + std::string(64, 'a') +
                       R"(", "exe": "bin/python3.12"}]})");
  env.set("KH_PYTHON_MANIFEST", list.string());
  fs::path own = fake_program(private_python_root() / "python" / "bin" / "python3.12", kWorks);
  EXPECT_EQ(find_system_python(), conda.string());  // no marker yet
  write_file(private_python_root() / "python" / ".kh-python-complete", std::string(64, 'a'));
  EXPECT_EQ(find_system_python(), own.string());
  EXPECT_EQ(find_python_candidates(), (std::vector<std::string>{own.string(), conda.string()}));
}

TEST(FindPythonCandidates, ListsVersionedThenPlainThenConda) {
  PyEnv env;
  fs::path a = env.root() / "a";
  for (const char* name : {"python3.11", "python3.14", "python3.12", "python3", "python3.x", "python3-config"}) {
    fake_program(a / name, kWorks);
  }
  fs::path conda = fake_program(env.home() / "miniconda3" / "bin" / "python", kWorks);
  env.set("PATH", a.string() + ":" + a.string() + ":" + env.home().string());
  std::vector<std::string> expected = {(a / "python3.14").string(), (a / "python3.12").string(),
                                       (a / "python3.11").string(), (a / "python3").string(), conda.string()};
  EXPECT_EQ(find_python_candidates(), expected);
}

TEST(FindPythonCandidates, PathsDifferingInCaseAreTwo) {
  std::vector<std::string> list;
  push_unique_candidate(list, "/opt/Py/python3");
  push_unique_candidate(list, "/opt/py/python3");
  push_unique_candidate(list, " /opt/py/python3 ");
  push_unique_candidate(list, "/x/WindowsApps/python3");
  push_unique_candidate(list, "");
  EXPECT_EQ(list, (std::vector<std::string>{"/opt/Py/python3", "/opt/py/python3"}));
}

TEST(FindVenvPython, PrefersAWorkingDotVenvOverABrokenVenv) {
  PyEnv env;
  fs::path folder = env.root() / "comfy";
  write_file(folder / "venv" / "pyvenv.cfg", "home = /usr/bin\n");
  auto missing = find_venv_python(folder);
  EXPECT_EQ(missing.kind, VenvPython::Kind::kMissingInterpreter);
  EXPECT_EQ(missing.env_dir, folder / "venv");
  EXPECT_EQ(missing.interpreter, folder / "venv" / "bin" / "python");
  fake_program(folder / ".venv" / "bin" / "python", kWorks);
  auto found = find_venv_python(folder);
  EXPECT_EQ(found.kind, VenvPython::Kind::kFound);
  EXPECT_EQ(found.interpreter, folder / ".venv" / "bin" / "python");
  EXPECT_EQ(find_venv_python(env.root() / "empty").kind, VenvPython::Kind::kNotFound);
}

TEST(QueryPythonVersion, ReadsTheTwoNumbers) {
  PyEnv env;
  struct Case {
    std::string body;
    bool expected;
  } cases[] = {
      {"echo 3 10\n", false}, {"echo 3 11\n", true},  {"echo 4 0\n", true},     {"echo +3 12\n", true},
      {"echo 3\n", false},    {"echo abc def\n", false}, {"echo 3 12; exit 1\n", false},
      {"echo 3 99999999999\n", false},
  };
  for (const auto& c : cases) {
    fs::path python = fake_program(env.bin() / "py", c.body);
    EXPECT_EQ(query_python_version(python.string()), c.expected) << c.body;
  }
  fs::path hang = fake_program(env.bin() / "hang", "exec sleep 60\n");
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(query_python_version(hang.string(), std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(query_python_version(kSystemPython));
  EXPECT_FALSE(query_python_version((env.root() / "missing").string()));
}

TEST(ProbePythonVersionAndBits, ReadsVersionWordSizeAndMachine) {
  PyEnv env;
  struct Case {
    std::string body;
    std::optional<std::string> version;
    bool is_64bit_x86;
  } cases[] = {
      {"printf '3.12.1\\n64\\nx86_64\\n'\n", "3.12.1", true},
      {"printf '3.12.1\\n64\\nAMD64\\n'\n", "3.12.1", true},
      {"printf '3.12.1\\n32\\nx86_64\\n'\n", "3.12.1", false},
      {"printf '3.12.1\\n'\n", "3.12.1", false},
      {"printf '\\n64\\nx86_64\\n'\n", std::nullopt, false},
      {"printf '3.12.1\\n64\\nx86_64\\n'; exit 2\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    fs::path python = fake_program(env.bin() / "py", c.body);
    auto answer = probe_python_version_and_bits(python.string());
    ASSERT_EQ(answer.has_value(), c.version.has_value()) << c.body;
    if (!answer) continue;
    EXPECT_EQ(answer->version, *c.version);
    EXPECT_EQ(answer->is_64bit_x86, c.is_64bit_x86) << c.body;
  }
}

TEST(IsRealPython, RulesOutStoreStubsAndFailures) {
  PyEnv env;
  fs::path stub = fake_program(env.root() / "WindowsApps" / "python3", kWorks);
  fs::path lower = fake_program(env.root() / "windowsapps" / "python3", kWorks);
  EXPECT_FALSE(is_real_python(stub.string()));
  EXPECT_TRUE(is_real_python(lower.string()));
  EXPECT_FALSE(is_usable_python(lower.string()));
  EXPECT_FALSE(is_real_python(""));
  EXPECT_TRUE(is_real_python(kSystemPython));
}

TEST(AddComfyCandidate, FoldersDifferingOnlyInCaseAreTwo) {
  PyEnv env;
  for (const char* name : {"ComfyUI", "comfyui"}) write_file(env.root() / name / "main.py", "");
  comfy::DetectList list;
  comfy::add_comfy_candidate(env.root() / "ComfyUI", "home", list);
  comfy::add_comfy_candidate(env.root() / "comfyui", "home", list);
  comfy::add_comfy_candidate(env.root() / "comfyui", "again", list);
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[1].path, (env.root() / "comfyui").string());
}

TEST(QuoteIfWhitespace, QuotesOnlyWhenNeeded) {
  std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"/path with space/x", "\"/path with space/x\""},
      {"", "\"\""},
      {"tab\there", "\"tab\there\""},
      {"nbsp\u00a0here", "\"nbsp\u00a0here\""},
      {"ideographic\u3000space", "\"ideographic\u3000space\""},
      {"caf\u00e9", "caf\u00e9"},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(quote_if_whitespace(word), expected) << word;
}

TEST(ListSubdirNames, SkipsLinksFilesAndInvalidNames) {
  PyEnv env;
  fs::path folder = env.root() / "workspaces";
  fs::create_directories(folder / "alpha");
  fs::create_directories(folder / std::string("bad\xff"));
  write_file(folder / "file.txt", "x");
  fs::create_directory_symlink(folder / "alpha", folder / "link");
  EXPECT_EQ(list_subdir_names(folder), std::vector<std::string>{"alpha"});
  EXPECT_TRUE(list_subdir_names(env.root() / "missing").empty());
}

}  // namespace
}  // namespace velto::python
