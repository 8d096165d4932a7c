// The ComfyUI environment check: the requirements parser, the package list,
// the verdict rules, and whole checks in real venvs with the torch stand-in,
// tiny local wheels (pip reads PIP_NO_INDEX and PIP_FIND_LINKS) and the
// ComfyUI main.py stand-in.
#include <gtest/gtest.h>

#include "process/installer_registry.h"
#include "python/env_check.h"
#include "python/python_fixture.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::python::fake_program;
using test::python::PyEnv;

TEST(RequirementsFile, ParsedLineByLine) {
  auto parsed = parse_requirements(
      "comfyui-frontend-package==1.2\n"
      "torch\n"
      "Pillow>=9.0; python_version < \"3.13\"\n"
      "PyYAML\n"
      "pydantic_settings~=2.0\n"
      "  -r other.txt\n"
      "--extra-index-url https://example.invalid/simple\n"
      "git+https://example.invalid/repo.git\n"
      "spandrel @ https://example.invalid/spandrel.whl\n"
      "av[extra] (>=12)\n"
      "pyyaml==6  # again: the first one wins\n"
      "# optional extras\n"
      "numpy\n"
      "#non-essential dependencies:\n"
      "kornia\n"
      "# essential dependencies again\n"
      "..__Odd--Name__..\n"
      "@ https://example.invalid/only.whl\n");
  EXPECT_EQ(parsed, (std::vector<Requirement>{{"comfyui-frontend-package", true, false},
                                              {"torch", true, false},
                                              {"pillow", true, true},
                                              {"pyyaml", true, false},
                                              {"pydantic-settings", true, false},
                                              {"spandrel", true, false},
                                              {"av", true, false},
                                              {"numpy", true, false},
                                              {"kornia", false, false},
                                              {"odd-name", false, false}}));
  auto after_optional = parse_requirements("a\n# Optional dependencies\nb\n");
  EXPECT_FALSE(after_optional[1].essential);
}

TEST(RequirementsFile, PackageList) {
  auto bare = comfy_package_list({});
  ASSERT_EQ(bare.size(), 27u);
  EXPECT_EQ(bare[0], (EnvPackage{"torch", "torch", true}));
  EXPECT_EQ(bare[1], (EnvPackage{"torchsde", "torchsde", false}));
  EXPECT_EQ(bare.back(), (EnvPackage{"simpleeval", "simpleeval", false}));

  auto listed = comfy_package_list(parse_requirements(
      "torchvision\nPillow>=9; sys_platform != 'win32'\nPyYAML\nunknown-pkg\n# non essential dependencies\n"
      "pydantic_settings\ntorch\n"));
  EXPECT_EQ(std::vector<EnvPackage>(listed.begin(), listed.begin() + 4),
            (std::vector<EnvPackage>{{"torch", "torch", true},
                                     {"torchvision", "torchvision", true},
                                     {"pyyaml", "yaml", true},
                                     {"pydantic-settings", "pydantic_settings", false}}));
  // Named with a marker: neither checked from the file nor from the table.
  EXPECT_TRUE(std::ranges::none_of(listed, [](const auto& p) { return p.pip_name == "pillow"; }));
  EXPECT_EQ(std::ranges::count_if(listed, [](const auto& p) { return p.pip_name == "pyyaml"; }), 1);
  EXPECT_EQ(listed.size(), 4u + 23u);
}

TEST(ImportProbe, ReadingAndVerdicts) {
  std::vector<EnvPackage> packages{{"torch", "torch", true},
                                   {"pyyaml", "yaml", true},
                                   {"kornia", "kornia", false},
                                   {"pydantic-settings", "pydantic_settings", false}};
  auto probe = [](std::string out, std::string err = "", bool clean = true, bool timed_out = false) {
    CheckRun run;
    run.stdout_text = std::move(out);
    run.stderr_text = std::move(err);
    run.exited_cleanly = clean;
    run.timed_out = timed_out;
    return read_probe_run(run);
  };
  const std::string ok = "PROBE_VENV 1\nPROBE_TRY torch\nPROBE_OK torch\n";
  const std::string native = explain_pip_failure(PipFailureKind::kNativeLoadFailure, "");
  struct Case {
    const char* name;
    ImportProbeResult probe;
    bool after_install;
    ProbeVerdict expected;
  } cases[] = {
      {"clean", probe(ok + "PROBE_DONE\n"), false, ProbeClean{}},
      {"missing ones are installed",
       probe(ok +
             "PROBE_TRY yaml\nPROBE_FAIL yaml :: ModuleNotFoundError: No module named 'yaml'\nPROBE_TRY kornia\n"
             "PROBE_FAIL kornia :: ModuleNotFoundError: No module named 'kornia'\nPROBE_TRY nothere\n"
             "PROBE_FAIL nothere :: ModuleNotFoundError: x\nPROBE_DONE\n"),
       false, ProbeInstall{{"pyyaml", "kornia"}}},
      {"still missing after the install",
       probe(ok + "PROBE_FAIL yaml :: ModuleNotFoundError: No module named \"_yaml_c\"\nPROBE_FAIL kornia :: "
                  "ModuleNotFoundError: No module named 'kornia'\nPROBE_DONE\n"),
       true,
       ProbeFail{"These packages are still missing from the ComfyUI environment after a reinstall: yaml (needs "
                 "_yaml_c). ComfyUI cannot start without them. Press Repair environment to rebuild the environment "
                 "from scratch, and if that fails too, send us the install log."}},
      {"optional ones only warn",
       probe(ok + "PROBE_FAIL kornia :: ModuleNotFoundError: No module named 'kornia.x'\nPROBE_FAIL "
                  "pydantic_settings :: ValueError: bad\nPROBE_DONE\n"),
       true,
       ProbeWarn{"These optional packages do not import: kornia (needs kornia.x), pydantic_settings (ValueError: "
                 "bad). ComfyUI starts without them, but the nodes that use them will not appear."}},
      {"a required module raises",
       probe(ok + "PROBE_FAIL yaml :: ValueError: broken yaml\nPROBE_DONE\n"), false,
       ProbeFail{"The ComfyUI environment cannot import yaml: ValueError: broken yaml\n\nPress Repair environment to "
                 "rebuild the environment from scratch."}},
      {"PyTorch missing is never installed here",
       probe("PROBE_FAIL torchvision :: ModuleNotFoundError: x\nPROBE_FAIL kornia :: ModuleNotFoundError: y\n"
             "PROBE_DONE\n"),
       false,
       ProbeFail{"PyTorch is not in the ComfyUI environment at all (torchvision, kornia could not be imported), so "
                 "the install did not finish. Press Repair environment: it rebuilds the environment and fetches the "
                 "PyTorch build that matches the card in this machine."}},
      {"crash while importing", probe("PROBE_VENV 0\nPROBE_TRY torch\n", "Segmentation fault\n", false), false,
       ProbeFail{"The Python environment crashed while importing torch, so it cannot start ComfyUI. A crash at import "
                 "time (a segmentation fault) means a native library the package loads does not match this "
                 "machine. " +
                 native}},
      {"time limit",
       probe("PROBE_TRY yaml\n", "", false, true), false,
       ProbeFail{"The check of the ComfyUI environment did not finish within 5 minutes and was stopped. It was "
                 "importing yaml. A native library that hangs while it loads will do that. Press Repair environment; "
                 "if the graphics driver was just updated, restart the computer first."}},
      {"error while unloading", probe(ok + "PROBE_DONE\n", "", false), false,
       ProbeFail{"Every package imported, but the interpreter itself then ended with an error, which is a native "
                 "library failing as it unloads. " +
                 native}},
      {"never reached the end", probe(ok, "", true), false,
       ProbeFail{"The check of the ComfyUI environment did not run to the end, so the environment cannot be called "
                 "ready. Press Repair environment to rebuild it."}},
  };
  for (const auto& c : cases) {
    auto verdict = judge_import_probe(packages, c.probe, c.after_install);
    ASSERT_EQ(verdict.index(), c.expected.index()) << c.name;
    if (auto* install = std::get_if<ProbeInstall>(&verdict)) {
      EXPECT_EQ(install->pip_names, std::get<ProbeInstall>(c.expected).pip_names) << c.name;
    } else if (auto* warn = std::get_if<ProbeWarn>(&verdict)) {
      EXPECT_EQ(warn->text, std::get<ProbeWarn>(c.expected).text) << c.name;
    } else if (auto* fail = std::get_if<ProbeFail>(&verdict)) {
      EXPECT_EQ(fail->text, std::get<ProbeFail>(c.expected).text) << c.name;
    }
  }
  EXPECT_TRUE(probe("PROBE_VENV 1\nPROBE_DONE").in_venv);
  auto started = [] {
    CheckRun run;
    run.start_error = "No such file or directory";
    return read_probe_run(run);
  }();
  EXPECT_EQ(started.broken, (std::vector<ModuleDetail>{{"python", "No such file or directory"}}));
  EXPECT_EQ(probe_progress_text(" PROBE_TRY yaml "), "Importing yaml...");
  EXPECT_EQ(probe_progress_text("PROBE_FAIL yaml :: ValueError: x"), "yaml does not import.");
  EXPECT_FALSE(probe_progress_text("PROBE_OK yaml"));
}

struct EnvJob {
  core::SharedGuarded<core::InstallStatus> status = core::make_shared_guarded(core::default_install_status());
  core::SharedFlag cancel = core::make_shared_flag();
  process::InstallerRegistry installers;
  PipJob job() {
    return {status, cancel, installers, [] {}};
  }
  std::vector<std::string> logs() { return status->snapshot().logs; }
  bool logged(const std::string& text) {
    return std::ranges::any_of(logs(), [&](const auto& line) { return line.find(text) != std::string::npos; });
  }
};

class ComfyEnvCheck : public ::testing::Test {
 protected:
  ComfyEnvCheck() {
    comfy = test::comfy::make_comfy_folder(env.root() / "ComfyUI");
    test::python::write_file(comfy / "requirements.txt", "torch\nnumpy\nPyYAML\n# optional dependencies\nkornia\n");
  }
  PyEnv env;
  fs::path comfy;
};

// Packages every default row imports from, as wheels: "<pip>==1.0" holding
// the module folder "<import>".
fs::path make_row_wheels(const fs::path& root, const std::map<std::string, std::string>& bodies) {
  fs::path wheels = root / "wheels";
  fs::create_directories(wheels);
  std::vector<std::string> specs;
  for (const auto& row : known_comfy_packages()) {
    std::string pip = row.pip_name;
    if (pip == "torch" || pip == "torchvision" || pip == "torchaudio") continue;
    fs::path source = root / "sources" / pip;
    auto body = bodies.find(pip);
    test::python::write_file(source / row.import_name / "__init__.py",
                             body == bodies.end() ? "value = 1\n" : body->second);
    specs.push_back(pip + "==1.0@" + source.string());
  }
  test::python::make_wheels(wheels, specs);
  return wheels;
}

TEST_F(ComfyEnvCheck, InstallsWhatIsMissingThenStartsComfyUI) {
  fs::path venv = env.root() / "venv";
  std::string command = std::string(test::python::kSystemPython) + " -m venv '" + venv.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  test::comfy::add_torch(venv, "none");
  fs::path wheels = make_row_wheels(env.root(), {{"kornia", "raise ValueError('broken kornia')\n"},
                                                 {"spandrel", "import spandrel_native\n"}});
  env.set("PIP_NO_INDEX", "1");
  env.set("PIP_FIND_LINKS", wheels.string());
  EnvJob job;
  auto checked = check_comfy_env((venv / "bin" / "python").string(), comfy, comfy / "requirements.txt", job.job(),
                                 120s);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_TRUE(job.logged("Checking the environment: importing 27 packages..."));
  EXPECT_TRUE(job.logged("These packages are missing and are being installed now: numpy, pyyaml, kornia, torchsde, "
                         "einops,"));
  EXPECT_TRUE(job.logged("These optional packages do not import: spandrel (needs spandrel_native), kornia "
                         "(ValueError: broken kornia)."));
  EXPECT_TRUE(job.logged("Running ComfyUI's own start check. This takes a minute."));
  EXPECT_EQ(job.logs().back(), "ComfyUI starts.");
  auto argv = test::comfy::read_json(comfy / "standin-record.json")["argv"];
  EXPECT_EQ(argv, json({"main.py", "--quick-test-for-ci", "--cpu"}));
}

TEST_F(ComfyEnvCheck, FailuresBeforeAnyInstall) {
  fs::path venv = env.root() / "venv";
  fs::path python = test::comfy::make_venv(venv);
  struct Case {
    const char* name;
    std::optional<json> torch;  // nothing: no torch at all
    std::string expected_start;
  } cases[] = {
      {"no torch", std::nullopt, "PyTorch is not in the ComfyUI environment at all (torch"},
      {"torch kills the interpreter", json{{"crash_at", "import"}},
       "The Python environment crashed while importing torch, so it cannot start ComfyUI."},
      {"torch kills it with a loader message",
       json{{"crash_at", "import"},
            {"crash_stderr", "ImportError: DLL load failed while importing _C: The specified module could not be "
                             "found."}},
       "The ComfyUI environment cannot import torch: ImportError: DLL load failed while importing _C"},
  };
  for (const auto& c : cases) {
    fs::remove_all(test::comfy::site_packages(venv) / "torch");
    if (c.torch) test::comfy::add_torch(venv, "none", *c.torch);
    EnvJob job;
    auto checked = check_comfy_env(python.string(), comfy, comfy / "requirements.txt", job.job(), 60s);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_TRUE(checked.error().message.starts_with(c.expected_start)) << c.name << ": " << checked.error().message;
    EXPECT_FALSE(job.logged("are being installed now")) << c.name;
  }
}

TEST_F(ComfyEnvCheck, SharedSiteNotWritableIsRetriedPerUserOnlyOutsideAVenv) {
  fs::path venv = env.root() / "venv";
  fs::path venv_python = test::comfy::make_venv(venv);
  test::comfy::add_torch(venv, "none");
  fs::path torch_only = env.root() / "torch-only";
  fs::create_directories(torch_only);
  fs::copy(test::comfy::site_packages(venv) / "torch", torch_only / "torch", fs::copy_options::recursive);
  fs::path pip_log = env.root() / "pip.log";
  auto wrapper = [&](const std::string& name, const std::string& run) {
    return fake_program(env.bin() / name,
                        "if [ \"$1\" = -m ] && [ \"$2\" = pip ]; then\n  echo \"$*\" >> '" + pip_log.string() +
                            "'\n  echo \"ERROR: Could not install packages due to an OSError: [Errno 13] Permission "
                            "denied: '/usr/lib/python3/dist-packages/numpy'\" >&2\n  exit 1\nfi\n" + run + "\n")
        .string();
  };
  struct Case {
    const char* name;
    std::string python;
    bool retried;
  } cases[] = {
      {"inside a venv", wrapper("in-venv", "exec '" + venv_python.string() + "' \"$@\""), false},
      {"outside a venv",
       wrapper("no-venv", "PYTHONPATH='" + torch_only.string() + "' exec /usr/bin/python3 \"$@\""), true},
  };
  for (const auto& c : cases) {
    fs::remove(pip_log);
    EnvJob job;
    auto checked = check_comfy_env(c.python, comfy, comfy / "requirements.txt", job.job(), 60s);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_TRUE(checked.error().message.starts_with("The ComfyUI environment is missing ")) << c.name;
    EXPECT_EQ(job.logged("Retrying into the per user site, which needs no administrator."), c.retried) << c.name;
    auto calls = test::python::read_file(pip_log);
    EXPECT_EQ(calls.find("--user") != std::string::npos, c.retried) << c.name << ": " << calls;
  }
}

TEST_F(ComfyEnvCheck, UnreadableRequirementsFallBackToTheTable) {
  fs::path venv = env.root() / "venv";
  fs::path python = test::comfy::make_venv(venv);
  EnvJob job;
  auto checked = check_comfy_env(python.string(), comfy, comfy / "missing.txt", job.job(), 60s);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(job.logs().at(0).starts_with("requirements.txt could not be read (")) << job.logs().at(0);
  EXPECT_TRUE(job.logs().at(0).ends_with("), checking the packages Velto AI knows about instead."));
  EXPECT_TRUE(job.logged("Checking the environment: importing 27 packages..."));
}

}  // namespace
}  // namespace velto::python
