// The voice-loop setup job against real venvs and pip, stub wheels and an
// HTTPS download stand-in on loopback: from nothing to installed, the
// resumable steps, the repair, the failures and the cancel.
#include <gtest/gtest.h>

#include <thread>

#include "voice/voice_download.h"
#include "voice/voice_install.h"
#include "voice/voice_setup.h"
#include "voice_loop_fixture.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using test::voice::read_text;
using test::voice::shell;
using test::voice::shell_output;
using test::voice::sh_quote;
using test::voice::wait_until;
using test::voice::write_text;

std::vector<std::string> setup_logs(const VoiceSetupStatus& status) { return {status.logs.begin(), status.logs.end()}; }

bool setup_logged(const VoiceSetupStatus& status, const std::string& line) {
  for (const auto& l : status.logs) {
    if (l == line) return true;
  }
  return false;
}

class VoiceSetup : public ::testing::Test {
 protected:
  // The tools as connected, with every version probe counted.
  VoiceLoopTools counting_tools() {
    VoiceLoopTools tools = world.members().loop_tools;
    auto probe = tools.python_version;
    tools.python_version = [this, probe](const fs::path& interpreter) {
      ++probes;
      return probe(interpreter);
    };
    auto venv = tools.venv_works;
    tools.venv_works = [this, venv](const fs::path& folder) {
      ++probes;
      return venv(folder);
    };
    return tools;
  }
  VoiceSetupStatus install_all() {
    auto status = world.run_setup();
    EXPECT_EQ(status.status, SetupState::kComplete) << status.error.value_or("") << "\n" << status.message;
    return status;
  }

  test::voice::VoiceLoopWorld world;
  const std::string version = test::voice::system_python3_version();
  int probes = 0;
};

TEST_F(VoiceSetup, FromNothingToInstalledThenOnlyChecks) {
  auto status = install_all();
  EXPECT_EQ(status.phase, SetupPhase::kDone);
  EXPECT_EQ(status.message, "The voice loop is installed.");
  const auto logs = setup_logs(status);
  auto index = [&](const std::string& line) {
    auto it = std::find(logs.begin(), logs.end(), line);
    return it == logs.end() ? -1 : static_cast<int>(it - logs.begin());
  };
  const std::string python_line = "Downloading Python " + version + " (0 MB).";
  ASSERT_GE(index(python_line), 0) << testing::PrintToString(logs);
  EXPECT_LT(index(python_line), index("Unpacking Python."));
  EXPECT_LT(index("Unpacking Python."), index("Creating the Python environment."));
  EXPECT_LT(index("Creating the Python environment."), index("Installing the voice packages (about 319 MB)."));
  EXPECT_LT(index("Installing the voice packages (about 319 MB)."), index("Checking that the packages load."));
  EXPECT_LT(index("Checking that the packages load."), index("Downloading the voice models (0 MB)."));
  EXPECT_LT(index("Alba is ready."), index("The voice loop is installed."));
  EXPECT_EQ(index("Bob is ready."), -1);

  const fs::path install = world.install();
  VoiceInstallState state = load_voice_install_state(install);
  EXPECT_EQ(state.python_version, version);
  EXPECT_EQ(state.requirements_sha256, *core::sha256_file(world.resources() / "requirements.txt"));
  EXPECT_EQ(state.verified_models.size(), 3u);
  for (const char* gone : {"pip-cache", "python.partial", "python.tar.gz", "python.tar.gz.download"}) {
    EXPECT_FALSE(fs::exists(install / gone)) << gone;
  }
  EXPECT_EQ(shell(sh_quote(install / "venv" / "bin" / "python") + " -c 'import pipecat, torch'"), 0);
  EXPECT_TRUE(voice_install_check(install, world.resources()).complete);

  // A second run: four lines, no request, two version probes.
  world.forget_requests();
  VoiceLoopTools tools = counting_tools();
  status = world.run_setup(false, &tools);
  EXPECT_EQ(status.status, SetupState::kComplete);
  EXPECT_EQ(setup_logs(status),
            (std::vector<std::string>{"Python " + version + " is already there.", "The packages are already installed.",
                                      "The voice models are already installed.", "The voice loop is installed."}));
  EXPECT_EQ(world.requests().size(), 0u);
  EXPECT_EQ(probes, 2);

  // A changed requirements.txt runs pip again and nothing else.
  world.write_requirements("# a new pin set\n");
  status = world.run_setup();
  EXPECT_EQ(status.status, SetupState::kComplete) << status.error.value_or("");
  EXPECT_TRUE(setup_logged(status, "Python " + version + " is already there."));
  EXPECT_TRUE(setup_logged(status, "Installing the voice packages (about 319 MB)."));
  EXPECT_FALSE(setup_logged(status, "Creating the Python environment."));

  // A repair re-checks the packages and hashes every model without a request.
  world.forget_requests();
  status = world.run_setup(true);
  EXPECT_EQ(status.status, SetupState::kComplete) << status.error.value_or("");
  EXPECT_TRUE(setup_logged(status, "Checking the voice packages."));
  EXPECT_TRUE(setup_logged(status, "Checking the voice models."));
  EXPECT_EQ(load_voice_install_state(install).verified_models.size(), 3u);
  EXPECT_EQ(world.requests().size(), 0u);

  // The probe right but install.json naming another version: venv rebuilt.
  state = load_voice_install_state(install);
  state.python_version = "3.0.0";
  ASSERT_TRUE(save_voice_install_state(state, install));
  status = world.run_setup();
  EXPECT_EQ(status.status, SetupState::kComplete) << status.error.value_or("");
  EXPECT_TRUE(setup_logged(status, "Creating the Python environment."));
  EXPECT_TRUE(setup_logged(status, "Installing the voice packages (about 319 MB)."));
  EXPECT_FALSE(setup_logged(status, "Unpacking Python."));

  // A broken install.json: Python kept, venv rebuilt, models hashed in place.
  write_text(install / "install.json", "{not json");
  world.forget_requests();
  status = world.run_setup();
  EXPECT_EQ(status.status, SetupState::kComplete) << status.error.value_or("");
  EXPECT_FALSE(setup_logged(status, "Unpacking Python."));
  EXPECT_TRUE(setup_logged(status, "Creating the Python environment."));
  EXPECT_TRUE(setup_logged(status, "Checking the voice models."));
  EXPECT_EQ(world.requests().size(), 0u);

  // Python of another version than python.json: everything again.
  world.write_python_json("python.tar.gz", "3.0.1");
  status = world.run_setup();
  EXPECT_EQ(status.status, SetupState::kError);
  EXPECT_TRUE(setup_logged(status, "Downloading Python 3.0.1 (0 MB)."));
  EXPECT_EQ(status.error, "The downloaded Python could not be started from " + (install / "python").string() +
                              ". A security program may be blocking it. Allow the folder and run the setup again.");
  EXPECT_FALSE(fs::exists(install / "venv"));
  EXPECT_EQ(load_voice_install_state(install).requirements_sha256, "");
}

TEST_F(VoiceSetup, ImportCheckHints) {
  struct Case {
    std::string torch_init;
    std::string hint;
  };
  const Case cases[] = {
      {"import sys\nsys.stderr.write('ImportError: DLL load failed while importing _C\\n')\nraise SystemExit(1)\n",
       " Install the Microsoft Visual C++ Redistributable (x64) from Microsoft, restart the computer and run the setup "
       "again."},
      {"raise ImportError('libtorch_cpu.so: cannot open shared object file')\n",
       " Run the setup again with the repair option."},
  };
  for (const auto& c : cases) {
    world.make_wheels(c.torch_init);
    auto status = world.run_setup(true);
    ASSERT_EQ(status.status, SetupState::kError);
    const std::string error = status.error.value_or("");
    EXPECT_TRUE(error.starts_with("The voice packages were installed but do not load." + c.hint + "\n\n")) << error;
    EXPECT_EQ(status.phase, SetupPhase::kPackages);
    EXPECT_EQ(status.message, "The voice setup did not finish.");
    EXPECT_EQ(status.logs.back(), "Error: " + error);
    EXPECT_EQ(load_voice_install_state(world.install()).requirements_sha256, "");
    // pip keeps the installed stub: drop it so the next case installs its own.
    shell(sh_quote(world.install() / "venv" / "bin" / "python") + " -m pip uninstall -y -q torch");
  }
}

TEST_F(VoiceSetup, TooLittleSpaceFailsBeforeAnythingIsMade) {
  VoiceLoopTools tools = world.members().loop_tools;
  tools.free_space = [](const fs::path&) -> std::optional<uint64_t> { return 3 * 1'048'576; };
  auto status = world.run_setup(false, &tools);
  ASSERT_EQ(status.status, SetupState::kError);
  EXPECT_TRUE(status.error->starts_with("Not enough free space for the voice setup. It needs about "));
  EXPECT_TRUE(status.error->ends_with(" on the drive that holds " + world.install().string() +
                                      ", and 3 MB are free. Free some space and run the setup again."))
      << *status.error;
  EXPECT_FALSE(fs::exists(world.install()));
  EXPECT_EQ(world.requests().size(), 0u);
}

TEST_F(VoiceSetup, HostileArchivesAreRefused) {
  const fs::path outside = world.root() / "outside";
  struct Case {
    const char* what;
    std::string pack;  // shell commands run in a fresh folder "t", then packed
  };
  const Case cases[] = {
      {"climbing entry", "mkdir -p python && echo x > ../escaped && tar -czf ../a.tar.gz --absolute-names python ../escaped"},
      {"absolute entry", "mkdir -p python && tar -czf ../a.tar.gz --absolute-names python " + outside.string()},
      {"link out", "mkdir -p python && ln -s /etc python/etc && tar -czf ../a.tar.gz python"},
  };
  fs::create_directories(outside);
  write_text(outside / "marker", "x");
  for (const auto& c : cases) {
    fs::path work = world.root() / "hostile";
    fs::remove_all(work);
    fs::create_directories(work / "t");
    ASSERT_EQ(shell("cd " + sh_quote(work / "t") + " && " + c.pack + " 2>/dev/null"), 0) << c.what;
    fs::copy_file(work / "a.tar.gz", world.served() / "hostile.tar.gz", fs::copy_options::overwrite_existing);
    world.write_python_json("hostile.tar.gz", version);
    auto status = world.run_setup();
    ASSERT_EQ(status.status, SetupState::kError) << c.what;
    EXPECT_TRUE(status.error->starts_with("Python could not be unpacked into " + world.install().string() + ": "))
        << c.what << ": " << *status.error;
    EXPECT_FALSE(fs::exists(world.install() / "python.partial")) << c.what;
    EXPECT_FALSE(fs::exists(world.install() / "python" / "etc")) << c.what;
    EXPECT_FALSE(fs::exists(world.install().parent_path() / "escaped")) << c.what;
  }
}

TEST_F(VoiceSetup, CancelDuringAModelDownloadKeepsItsBytesAndResumes) {
  world.big_model_size = 3 * 1024 * 1024;
  world.write_models("?pace_ms=60");
  auto members = world.members();
  {
    auto record = members.voice_setup.status->lock();
    record->status = SetupState::kRunning;
    record->phase = SetupPhase::kChecking;
  }
  VoiceSetupJob job{world.install(), world.resources(), members.voice_setup, members.loop_tools, false};
  std::thread runner([&job] { voice_setup(job); });
  const fs::path partial = partial_download_path(world.install() / "models" / "tts" / "model.bin");
  bool fetching = wait_until(
      [&] {
        std::error_code ec;
        return fs::exists(partial, ec) && fs::file_size(partial, ec) > 256 * 1024;
      },
      std::chrono::seconds(120));
  cancel_voice_setup(members.voice_setup);
  runner.join();
  ASSERT_TRUE(fetching);
  auto status = members.voice_setup.status->snapshot();
  EXPECT_EQ(status.status, SetupState::kCancelled);
  EXPECT_EQ(status.phase, SetupPhase::kModels);
  EXPECT_EQ(status.message, "The setup was cancelled. Start it again to continue where it stopped.");
  EXPECT_EQ(status.logs.back(), "Cancelled.");
  EXPECT_FALSE(status.error.has_value());
  const uintmax_t kept = fs::file_size(partial);
  EXPECT_GT(kept, 0u);

  world.forget_requests();
  world.write_models();
  status = world.run_setup();
  EXPECT_EQ(status.status, SetupState::kComplete) << status.error.value_or("");
  bool resumed = false;
  for (const auto& request : world.requests()) {
    auto range = request["headers"].value("range", "");
    if (request["path"].get<std::string>().starts_with("/file/tts_model.bin") && range.starts_with("bytes=")) resumed = true;
  }
  EXPECT_TRUE(resumed) << world.requests().dump();
}

}  // namespace
}  // namespace velto::voice
