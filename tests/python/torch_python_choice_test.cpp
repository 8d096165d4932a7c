// Which interpreter a PyTorch environment is built from: wheel pages from the
// stand-in index, fake interpreters whose version and health answers the test
// chooses, and the system python3.
#include <gtest/gtest.h>

#include "comfy/named_entry.h"
#include "comfy/torch_python_choice.h"
#include "net/http_client.h"
#include "python/interpreter_probes.h"
#include "python/python_fixture.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using python::InterpreterEntry;
using python::PythonVersion;
using test::python::fake_program;
using test::python::PyEnv;
using test::python::PypiStandin;

// Empty wheel files "<name>-1.0-cp3N-cp3N-linux_x86_64.whl", one per minor.
void add_wheels(const fs::path& folder, const std::string& name, int first_minor, int last_minor) {
  // An existing folder is no error, so several packages can be added to the same one.
  fs::create_directories(folder);
  // Both ends are included: 10 to 13 writes four files, tagged cp310 to cp313.
  for (int minor = first_minor; minor <= last_minor; ++minor) {
    std::string tag = "cp3" + std::to_string(minor);
    // The files can stay empty because these tests need just the tags in the names, not an
    // installable wheel.
    test::python::write_file(folder / (name + "-1.0-" + tag + "-" + tag + "-linux_x86_64.whl"), "");
  }
}

// The tests fill this by position, so {"3.12", false, false} means a readable version with the
// venv and pip checks failing. Changing the field order would change those cases without a compile
// error.
struct FakePython {
  std::string version;  // what the version probe prints ("" prints nothing)
  bool venv_ok = true;
  bool pip_ok = true;
  bool hangs = false;
};

// The script is written to the private bin folder under `name`, so a second call with the same
// name replaces the first interpreter. Tests that need two 3.12 interpreters at once give them
// different names.
std::string fake_python(PyEnv& env, const std::string& name, const FakePython& fake) {
  // exec turns the shell itself into the sleep, so ending that process leaves no sleeping child
  // behind, and the answers below are not reached.
  std::string body = fake.hangs ? "exec sleep 30\n" : "";
  // The arguments are joined and matched as one text. The version probe is recognised by a
  // fragment, the health probes by their exact wording, so a reworded health probe lands on exit 3
  // and counts as failed. The plain ssl check succeeds regardless of the flags, which leaves
  // pip_ok alone to decide the health of an existing environment.
  body += "case \"$*\" in\n"
          "  *version_info*) printf '%s\\n' '" + fake.version + "' ;;\n"
          "  '-c import ssl, venv, ensurepip') exit " + (fake.venv_ok ? "0" : "1") + " ;;\n"
          "  '-c import ssl') exit 0 ;;\n"
          "  '-m pip --version') exit " + (fake.pip_ok ? "0" : "1") + " ;;\n"
          "  *) exit 3 ;;\n"
          "esac\n";
  return fake_program(env.bin() / name, body).string();
}

std::vector<std::string> served_paths(const PypiStandin& index) {
  net::HttpRequest request;
  request.url = index.base() + "/__log";
  auto reply = net::http_call(request);
  if (!reply) return {};
  return nlohmann::json::parse(reply->body).get<std::vector<std::string>>();
}

class TorchPythonChoice : public ::testing::Test {
 protected:
  // Builds the replaceable inputs of the choice: a fixed candidate list, an optional version for
  // the private Python and a probe limit. The callback holds `this` for the counter, so the result
  // must not outlive the fixture.
  TorchPythonSources sources(std::vector<std::string> candidates,
                             std::optional<PythonVersion> private_version = std::nullopt) {
    TorchPythonSources answer;
    answer.find_candidates = [this, candidates] {
      // Counting the calls lets a test tell whether the search for other interpreters ran at all.
      ++candidate_scans;
      return candidates;
    };
    answer.private_version = [private_version] { return private_version; };
    answer.probe_limit = 3s;
    return answer;
  }

  // env has to be declared before wheels, whose initialiser calls env.root(); members are built in
  // the order of declaration.
  PyEnv env;
  fs::path wheels = env.root() / "wheels";
  int candidate_scans = 0;
};

TEST_F(TorchPythonChoice, SupportedSetIsWhatEveryPackageShips) {
  // The three ranges overlap in 3.10 to 3.13. Torchvision alone has 3.9 and torchaudio alone has
  // 3.14, so neither version may appear in the supported list, and the current 3.14 does not
  // qualify.
  add_wheels(wheels, "torch", 10, 13);
  add_wheels(wheels, "torchvision", 9, 13);
  add_wheels(wheels, "torchaudio", 10, 14);
  PypiStandin index(wheels);
  auto current = fake_python(env, "python3.14", {"3.14"});
  auto choice = choose_python_for_torch(current, index.base() + "/whl/cu128//",
                                        {"torch[device-all]", "torchvision", "torchaudio"},
                                        "press Install ComfyUI again", true, sources({}));
  // This has to stop the test on another choice, because std::get below would throw.
  ASSERT_TRUE(std::holds_alternative<RefusePython>(choice));
  const auto& text = std::get<RefusePython>(choice).text;
  // No candidates were given, yet the list of interpreters holds one entry, since the current one
  // is included. The install example names 3.13, the newest version of the set.
  EXPECT_EQ(text,
            "This environment's Python is 3.14, and the PyTorch build Velto AI needs for this machine currently ships "
            "wheels only for Python 3.10, 3.11, 3.12, 3.13. Velto AI checked every Python interpreter it could find on "
            "this machine and none of them is on that list, so it cannot pick one for you automatically.\n\nPython "
            "interpreters Velto AI found:\n  - " +
                current +
                " (Python 3.14)\n\nInstall one of the versions above, for example \"uv python install 3.13\" (uv "
                "finds it on its own after that) or \"pyenv install 3.13\" if you use pyenv - not a distro package "
                "name, those are not verified here and vary by distro (python312, for example, is on Arch's AUR, not "
                "in pacman). Once a supported interpreter is on this machine, press Install ComfyUI again; Velto AI "
                "finds it and uses it automatically, nothing else to configure.");
  // The extra after "[" is not part of the page's name; trailing slashes go.
  EXPECT_EQ(served_paths(index), (std::vector<std::string>{"/whl/cu128/torch/", "/whl/cu128/torchvision/",
                                                           "/whl/cu128/torchaudio/"}));
}

TEST_F(TorchPythonChoice, ChoicesByInterpretersOnTheMachine) {
  add_wheels(wheels, "torch", 10, 13);
  PypiStandin index(wheels);
  auto healthy312 = fake_python(env, "python3.12", {"3.12"});
  auto healthy311 = fake_python(env, "python3.11", {"3.11"});
  auto current314 = fake_python(env, "python3.14", {"3.14"});
  auto broken312 = fake_python(env, "broken3.12", {"3.12", false, false});
  // The version given here is not printed, because the script turns into a sleep first.
  auto hanging = fake_python(env, "hanging", {"3.12", true, true, true});
  auto garbage = fake_python(env, "garbage", {"three.twelve"});

  // `scans` records that the candidate search is put off until it is needed: 0 when the current
  // interpreter fits or its version can't be read, 1 when it is known to be outside 3.10 to 3.13.
  // For the newest healthy case, 3.12 wins although 3.11 stands before it in the list. A private
  // 3.12 is taken when no candidate fits, a private 3.9 is refused. The system python3 case needs
  // a machine where that program is 3.11.
  struct Case {
    const char* name;
    std::string current;
    std::vector<std::string> candidates;
    std::optional<PythonVersion> private_version;
    PythonChoice expected;
    int scans;
    // Long enough for a real interpreter on a busy machine; short only where
    // the probe is meant to run out.
    std::chrono::milliseconds probe_limit = 30s;
  } cases[] = {
      {"healthy supported current", healthy312, {healthy311}, std::nullopt, KeepPython{}, 0},
      {"newest healthy other", current314, {healthy311, current314, healthy312}, std::nullopt,
       UseOtherPython{healthy312, {3, 14}, {3, 12}}, 1},
      {"unhealthy newer other is passed over", current314, {broken312, healthy311}, std::nullopt,
       UseOtherPython{healthy311, {3, 14}, {3, 11}}, 1},
      {"own Python when nothing fits", current314, {}, PythonVersion{3, 12}, UsePrivatePython{{3, 14}, {3, 12}}, 1},
      {"own Python outside the set", current314, {}, PythonVersion{3, 9}, RefusePython{}, 1},
      {"current version unreadable", garbage, {healthy312}, std::nullopt, KeepPython{}, 0},
      {"current hangs", hanging, {healthy312}, std::nullopt, KeepPython{}, 0, 1s},
      {"the system python3 is a candidate", current314, {"/usr/bin/python3"}, std::nullopt,
       UseOtherPython{"/usr/bin/python3", {3, 14}, {3, 11}}, 1},
  };
  for (auto& c : cases) {
    // The counter belongs to the fixture and is shared by the cases, so it starts again from zero
    // for each one.
    candidate_scans = 0;
    auto src = sources(c.candidates, c.private_version);
    // Replaces the default of 3 seconds. The hanging interpreter sleeps 30 seconds against a limit
    // of 1 second, so its version stays unknown and it is kept.
    src.probe_limit = c.probe_limit;
    auto choice = choose_python_for_torch(c.current, index.base(), {"torch"}, "press Install ComfyUI again", true,
                                          src);
    // A refusal is compared by type alone, since the expected one carries no text; the wording has
    // tests of its own.
    if (std::holds_alternative<RefusePython>(c.expected)) {
      EXPECT_TRUE(std::holds_alternative<RefusePython>(choice)) << c.name;
    } else {
      EXPECT_EQ(choice, c.expected) << c.name;
    }
    EXPECT_EQ(candidate_scans, c.scans) << c.name;
  }
}

TEST_F(TorchPythonChoice, FailedHealthProbeGivesTheReasonText) {
  add_wheels(wheels, "torch", 9, 13);
  PypiStandin index(wheels);
  auto current = fake_python(env, "python3.14", {"3.14"});
  // Both health flags are off so that the same interpreter fails in both rounds of the loop,
  // whichever check is made.
  auto broken = fake_python(env, "python3.12", {"3.12", false, false});
  // An empty answer gives no version. The interpreter can't be chosen, but it is still listed, as
  // "version unknown".
  auto unknown = fake_python(env, "python3.x", {""});
  // A new environment needs ssl, venv and ensurepip, an existing one needs ssl and pip, so the
  // same broken interpreter leads to two different explanations.
  for (bool new_environment : {true, false}) {
    auto choice = choose_python_for_torch(current, index.base(), {"torch"}, "press \"Repair environment\" again",
                                          new_environment, sources({broken, unknown}));
    ASSERT_TRUE(std::holds_alternative<RefusePython>(choice));
    std::string reason =
        new_environment
            ? "it could not build a new virtual environment with it (a check of that interpreter's own ssl, venv and "
              "ensurepip support failed). On Debian or Ubuntu this usually means that Python's venv support is a "
              "separate package from Python itself: try \"sudo apt install python3-venv\", or "
              "\"python3.<minor>-venv\" for a specific version. On other systems, reinstalling that Python (for "
              "example \"pyenv install <version>\" again, or \"uv python install <version>\") usually restores a "
              "missing ssl or venv module too."
            : "its existing virtual environment's own pip no longer works (a check of that interpreter's own ssl and "
              "pip support failed). Reinstalling that Python (for example \"pyenv install <version>\" again, or \"uv "
              "python install <version>\") usually restores a missing ssl or pip module.";
    // The versions stand in text order, which puts 3.9 after 3.13. The interpreters keep the order
    // current first, then the candidates as given. Unlike the other refusal, this text does not
    // contain the retry phrase passed in.
    EXPECT_EQ(std::get<RefusePython>(choice).text,
              "This environment's Python is 3.14. Velto AI found a Python version on this machine that PyTorch "
              "supports, but " +
                  reason +
                  " Versions Velto AI's PyTorch build serves: 3.10, 3.11, 3.12, 3.13, 3.9.\n\nPython interpreters "
                  "Velto AI found:\n  - " +
                  current + " (Python 3.14)\n  - " + broken + " (Python 3.12)\n  - " + unknown + " (version unknown)");
  }
}

TEST_F(TorchPythonChoice, IndexThatDoesNotAnswerKeepsTheInterpreter) {
  add_wheels(wheels, "torch", 10, 13);
  auto current = fake_python(env, "python3.14", {"3.14"});
  // Two ways of getting no usable page: the server is told to fail its pages, or the base address
  // points to a channel that answers 404.
  for (auto script : {nlohmann::json{{"fail_pages", -1}}, nlohmann::json{{"channels", {{"/gone", "404"}}}}}) {
    PypiStandin index(wheels, script);
    std::string base = index.base() + (script.contains("channels") ? "/gone" : "");
    // Python 3.14 has no wheel in the folder, so a readable page would have led to a refusal.
    // Without an answer there is nothing to judge by, and the interpreter stays.
    EXPECT_EQ(choose_python_for_torch(current, base, {"torch"}, "", true, sources({})), PythonChoice{KeepPython{}});
  }
  // A page without wheel tags, or no packages at all.
  fs::path empty = env.root() / "empty";
  fs::create_directories(empty);
  PypiStandin bare(empty);
  EXPECT_EQ(choose_python_for_torch(current, bare.base(), {"torch"}, "", true, sources({})), PythonChoice{KeepPython{}});
  // With no packages there is no page to ask for, and the result is again to keep the interpreter.
  EXPECT_EQ(choose_python_for_torch(current, bare.base(), {}, "", true, sources({})), PythonChoice{KeepPython{}});
}

// Keeps the reported texts and ignores progress. cancel_flag hands out a reference to the member,
// so the observer has to live as long as the setup that reads it.
class RecordingObserver : public python::SetupObserver {
 public:
  void report_text(std::string_view text) override { texts.emplace_back(text); }
  const std::atomic<bool>& cancel_flag() override { return cancel; }
  void report_progress(uint64_t, uint64_t, uint64_t) override {}
  std::vector<std::string> texts;
  std::atomic<bool> cancel{false};
};

TEST(ExplainNoTorchPython, CarriesTheChoiceOut) {
  RecordingObserver observer;
  std::vector<std::string> log;
  auto logger = [&](std::string_view line) { log.emplace_back(line); };
  std::vector<python::SetupReasons> setups;
  // Stands in for the real setup of a private Python: it notes the reasons and returns a fixed
  // path, so nothing is downloaded.
  PrivatePythonSetupFn setup = [&](python::SetupObserver&,
                                   const python::SetupReasons& reasons) -> core::Result<fs::path> {
    setups.push_back(reasons);
    return fs::path("/own/python/bin/python3.12");
  };
  TorchPythonSources pinned312;
  // explain_no_torch_python looks at this version again, which is what separates the two
  // UsePrivatePython calls below: 3.12 matches it, 3.13 does not.
  pinned312.private_version = [] { return PythonVersion{3, 12}; };

  EXPECT_EQ(explain_no_torch_python(KeepPython{}, "/usr/bin/python3", observer, logger, pinned312, setup),
            "/usr/bin/python3");
  EXPECT_EQ(explain_no_torch_python(RefusePython{"no."}, "/usr/bin/python3", observer, logger, pinned312, setup)
                .error()
                .message,
            "no.");
  EXPECT_EQ(explain_no_torch_python(UseOtherPython{"/opt/py312", {3, 14}, {3, 12}}, "/usr/bin/python3", observer,
                                    logger, pinned312, setup),
            "/opt/py312");
  EXPECT_EQ(explain_no_torch_python(UsePrivatePython{{3, 14}, {3, 12}}, "/usr/bin/python3", observer, logger,
                                    pinned312, setup),
            "/own/python/bin/python3.12");
  // One entry after four calls: just the private choice ran the setup. This must stop the test,
  // since setups[0] is read next.
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(setups[0].progress, "no Python on this computer has a PyTorch wheel for this machine");
  EXPECT_EQ(setups[0].failure, "No Python on this computer has a PyTorch wheel for this machine");
  // The pinned list changed (or has no build here) since the choice was made.
  EXPECT_EQ(explain_no_torch_python(UsePrivatePython{{3, 14}, {3, 13}}, "/usr/bin/python3", observer, logger,
                                    pinned312, setup)
                .error()
                .message,
            "Velto AI has no Python of its own for this system.");
  // Still one entry, so the mismatch between 3.13 and 3.12 was found before the setup was called.
  EXPECT_EQ(setups.size(), 1u);
  // Keeping and refusing write no line. The third line comes from the 3.13 call, which announces
  // the setup and then fails.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "The default Python (/usr/bin/python3) does not have a PyTorch wheel for this machine yet; using "
                     "/opt/py312 instead, found on this machine already.",
                     "No Python on this machine has a PyTorch wheel for it yet (the default one is 3.14), so Velto AI "
                     "sets up its own Python 3.12 for ComfyUI. The Pythons already installed stay as they are.",
                     "No Python on this machine has a PyTorch wheel for it yet (the default one is 3.14), so Velto AI "
                     "sets up its own Python 3.13 for ComfyUI. The Pythons already installed stay as they are."}));
}

TEST(PythonChoiceText, RefusesEveryChoiceButKeep) {
  EXPECT_EQ(python_choice_text(KeepPython{}, "/venv/bin/python"), "/venv/bin/python");
  // The expected value comes from the text function itself, so this checks the path from choice to
  // error; the wording is checked further down.
  EXPECT_EQ(python_choice_text(UseOtherPython{"/opt/py312", {3, 14}, {3, 12}}, "x").error().message,
            found_python_text(3, 14, "/opt/py312", 3, 12));
  EXPECT_EQ(python_choice_text(UsePrivatePython{{3, 14}, {3, 12}}, "x").error().message,
            private_python_text(3, 14, 3, 12));
  EXPECT_EQ(python_choice_text(RefusePython{"text"}, "x").error().message, "text");
  EXPECT_EQ(found_python_text(3, 14, "/opt/py312", 3, 12),
            "This ComfyUI's own Python is 3.14, and the PyTorch build Velto AI needs for this machine does not ship "
            "wheels for that version. Velto AI found a Python it CAN use on this machine already: /opt/py312 (Python "
            "3.12).\n\nThis venv is not rebuilt automatically here, since it may be one you built yourself or one "
            "holding custom nodes' own state. Press \"Repair environment\" in Settings: it rebuilds ComfyUI's venv "
            "from that interpreter and leaves models and custom nodes untouched, only the venv folder itself is "
            "replaced.");
  EXPECT_EQ(private_python_text(3, 14, 3, 12),
            "This ComfyUI's own Python is 3.14, and the PyTorch build Velto AI needs for this machine does not ship "
            "wheels for that version yet. Velto AI can fix this itself: press \"Repair environment\" in Settings. It "
            "rebuilds ComfyUI's venv with Velto AI's own Python 3.12 (downloaded once into Velto AI's folder, no "
            "administrator rights needed, the Pythons already on this machine stay as they are) and leaves models and "
            "custom nodes untouched.");
}

TEST(InterpreterProbes, VersionAndList) {
  PyEnv env;
  EXPECT_EQ(python::python_major_minor("/usr/bin/python3")->major, 3u);
  EXPECT_TRUE(python::python_can_build_venv("/usr/bin/python3"));
  // Spaces around the answer and a third part are accepted, so " 3.9.1 " reads as 3.9. A lone "3",
  // a sign, letters and a minor number too large for 32 bits all give no version instead of a
  // wrong one.
  struct Case {
    std::string printed;
    std::optional<PythonVersion> expected;
  } cases[] = {{"3.12", PythonVersion{3, 12}},      {" 3.9.1 ", PythonVersion{3, 9}}, {"3", std::nullopt},
               {"3.x", std::nullopt},               {"+3.12", std::nullopt},          {"", std::nullopt},
               {"3.99999999999", std::nullopt}};
  for (const auto& c : cases) {
    auto path = fake_python(env, "python-probe", {c.printed});
    EXPECT_EQ(python::python_major_minor(path), c.expected) << c.printed;
  }
  // An empty list still yields a line, so the sentence that introduces it is not left hanging.
  EXPECT_EQ(python::python_list_text({}), "  (none found)");
  EXPECT_EQ(python::python_list_text({{"/a", PythonVersion{3, 12}}, {"/b", std::nullopt}}),
            "  - /a (Python 3.12)\n  - /b (version unknown)");
}

TEST(FindNamedEntry, SkipsTheNamedPathOnly) {
  // "/b" stands here twice with different versions and both must be skipped, as the path alone
  // counts. "/A" checks that upper and lower case are kept apart.
  std::vector<InterpreterEntry> entries{{"/a", PythonVersion{3, 12}}, {"/b", std::nullopt}, {"/A", std::nullopt},
                                        {"/b", PythonVersion{3, 11}}};
  // find_named_entry moves this forward, which is what ends the loop. Once the list is used up, a
  // further call gives nothing again.
  std::size_t position = 0;
  std::vector<InterpreterEntry> seen;
  while (auto entry = find_named_entry(entries, position, "/b")) seen.push_back(*entry);
  EXPECT_EQ(seen, (std::vector<InterpreterEntry>{{"/a", PythonVersion{3, 12}}, {"/A", std::nullopt}}));
  EXPECT_FALSE(find_named_entry(entries, position, "/b"));
}

}  // namespace
}  // namespace velto::comfy
