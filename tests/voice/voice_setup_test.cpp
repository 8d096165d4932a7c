// The voice-loop setup job against real venvs and pip, stub wheels and an
// HTTPS download stand-in on loopback: from nothing to installed, the
// resumable steps, the repair, the failures and the cancel.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "core/sha256.h"
#include "model_servers/standin_server.h"
#include "voice/voice_download.h"
#include "voice/voice_install.h"
#include "voice/voice_loop_commands.h"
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

// Model files that models.json leaves to the hub: the hub stand-in on
// loopback over https serves each repository's listing and files from a JSON
// file that a case rewrites; 127.0.0.1 counts as the hub in this test build.
class VoiceSetupFromHub : public VoiceSetup {
 protected:
  VoiceSetupFromHub() {
    world.env().set("KH_PUBLISHER_HOSTS", "127.0.0.1");
    hub.emplace("downloads/server.py",
                std::vector<std::string>{"--hub", repos_file.string(), "--tls-cert", certificate("cert.pem"),
                                         "--tls-key", certificate("key.pem")});
  }
  static std::string certificate(const char* name) { return (test::voice::loopback_certificates() / name).string(); }

  std::string hub_url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(hub->port()) + path;
  }
  std::string file_url(const std::string& repo, const std::string& path) const {
    return hub_url("/" + repo + "/resolve/" + kRevision + "/" + path);
  }
  void serve(const nlohmann::json& repos) const { write_text(repos_file, repos.dump()); }
  // The paths the stand-in was asked for since the last call.
  std::vector<std::string> hub_paths() const {
    std::vector<std::string> paths;
    for (const char* route : {"/__requests", "/__reset"}) {
      net::HttpRequest request;
      request.url = hub_url(route);
      request.ca_file = certificate("cert.pem");
      auto reply = net::http_call(request);
      if (!reply) return {"unreadable"};
      if (std::string(route) == "/__requests") {
        for (const auto& item : nlohmann::json::parse(reply->body)) paths.push_back(item["path"]);
      }
    }
    return paths;
  }

  static nlohmann::json lfs_element(const std::string& path, const std::string& bytes) {
    return {{"type", "file"}, {"oid", std::string(40, '0')}, {"size", bytes.size()}, {"path", path},
            {"lfs", {{"oid", core::sha256_hex(bytes)}, {"size", bytes.size()}, {"pointerSize", 134}}}};
  }
  static nlohmann::json plain_element(const std::string& path, const std::string& bytes) {
    return {{"type", "file"}, {"oid", std::string(40, '0')}, {"size", bytes.size()}, {"path", path}};
  }
  static std::string text_bytes(size_t size, int seed) {
    std::string bytes(size, 'a');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    return bytes;
  }

  static constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";
  const fs::path repos_file = world.root() / "hub-repos.json";
  std::optional<test::StandinServer> hub;
};

TEST_F(VoiceSetupFromHub, FilesAreVerifiedAgainstTheHubListing) {
  const std::string config = text_bytes(120, 1);
  const std::string model = text_bytes(3000, 2);
  const std::string alba = text_bytes(700, 3);
  nlohmann::json stt_files = {{"path", "stt/config.json"}, {"url", file_url("acme/speech", "config.json")}};
  nlohmann::json stt_model = {{"path", "stt/model.bin"}, {"url", file_url("acme/speech", "model.bin")}};
  nlohmann::json voice_file = {{"path", "voices/alba.safetensors"}, {"url", file_url("acme/voices", "alba.safetensors")}};
  nlohmann::json list = {
      {"schema", 1},
      {"models",
       {{{"id", "stt"}, {"role", "stt"}, {"name", "Speech recognition"}, {"license", "MIT"},
         {"revision", kRevision}, {"files", {stt_files, stt_model}}},
        {{"id", "tts-voice-alba"}, {"role", "tts-voice"}, {"name", "Alba"}, {"license", "CC-BY-4.0"},
         {"revision", kRevision}, {"files", {voice_file}}}}}};
  write_text(world.resources() / "models.json", list.dump());
  // The voices' listing is generated: every file as LFS with its digest.
  auto repos = [&](nlohmann::json speech) {
    return nlohmann::json{{"acme/speech", std::move(speech)},
                          {"acme/voices", {{"sha", kRevision}, {"files", {{"alba.safetensors", alba}}}}}};
  };
  const nlohmann::json good_listing = {plain_element("config.json", config), lfs_element("model.bin", model)};
  const nlohmann::json good_files = {{"config.json", config}, {"model.bin", model}};
  const fs::path models = world.install() / "models";

  struct Fault {
    const char* what;
    nlohmann::json speech;
    std::string error;  // the whole text, or its start when it ends in "..."
    const char* gone;   // a model file that is neither in place nor partial
  };
  const Fault faults[] = {
      {"a file the listing does not list", {{"listing", {lfs_element("model.bin", model)}}, {"files", good_files}},
       "Speech recognition (stt/config.json) was not downloaded: the hub's file listing does not list it.",
       "stt/config.json"},
      {"a listing redirected", {{"redirect", hub_url("/elsewhere")}, {"files", good_files}},
       "Speech recognition (stt/config.json) was not downloaded: the hub's file listing, which gives its checksum, "
       "could not be read (HTTP 302...",
       "stt/config.json"},
      {"a plain file longer than listed",
       {{"listing", good_listing}, {"files", {{"config.json", config + "x"}, {"model.bin", model}}}},
       "The download of Speech recognition (stt/config.json) was larger than expected and was deleted. Run the setup "
       "again. If it keeps happening, a proxy or security program is changing the download.",
       "stt/config.json"},
      {"LFS bytes unlike the listing",
       {{"listing", good_listing}, {"files", {{"config.json", config}, {"model.bin", text_bytes(3000, 9)}}}},
       "The download of Speech recognition (stt/model.bin) did not match its checksum and was deleted. Run the setup "
       "again to fetch it once more. If it keeps happening, a proxy or security program is changing the download.",
       "stt/model.bin"},
  };
  for (const auto& fault : faults) {
    nlohmann::json speech = fault.speech;
    speech["sha"] = kRevision;
    serve(repos(speech));
    auto status = world.run_setup();
    ASSERT_EQ(status.status, SetupState::kError) << fault.what;
    const std::string error = status.error.value_or("");
    if (fault.error.ends_with("...")) {
      EXPECT_TRUE(error.starts_with(fault.error.substr(0, fault.error.size() - 3))) << fault.what << ": " << error;
    } else {
      EXPECT_EQ(error, fault.error) << fault.what;
    }
    const fs::path gone = voice_model_path(world.install(), fault.gone);
    EXPECT_FALSE(fs::exists(gone)) << fault.what;
    EXPECT_FALSE(fs::exists(partial_download_path(gone))) << fault.what;
    // A listing that vouches for nothing stops the run before any byte of any file.
    const auto paths = hub_paths();
    if (fault.error.find("was not downloaded") != std::string::npos) {
      for (const auto& path : paths) EXPECT_EQ(path.find("/resolve/"), std::string::npos) << fault.what << ": " << path;
    }
  }

  nlohmann::json speech = {{"sha", kRevision}, {"listing", good_listing}, {"files", good_files}};
  serve(repos(speech));
  auto status = install_all();
  EXPECT_TRUE(setup_logged(status, "Speech recognition is ready."));
  EXPECT_TRUE(setup_logged(status, "Alba is ready."));
  EXPECT_EQ(read_text(models / "stt" / "config.json"), config);
  EXPECT_EQ(read_text(models / "stt" / "model.bin"), model);
  EXPECT_EQ(read_text(models / "voices" / "alba.safetensors"), alba);
  // What was verified is recorded with the address it was verified for.
  const auto verified = load_voice_install_state(world.install()).verified_models;
  EXPECT_EQ(verified.at("stt/config.json"), "size:120 from " + file_url("acme/speech", "config.json"));
  EXPECT_EQ(verified.at("stt/model.bin"),
            "sha256:" + core::sha256_hex(model) + " size:3000 from " + file_url("acme/speech", "model.bin"));
  EXPECT_EQ(verified.at("voices/alba.safetensors"), "sha256:" + core::sha256_hex(alba) +
                                                        " size:700 from " +
                                                        file_url("acme/voices", "alba.safetensors"));
  // Each file still to fetch was looked up in its listing before the first byte of any file.
  const auto paths = hub_paths();
  auto first_file = std::find_if(paths.begin(), paths.end(),
                                 [](const std::string& path) { return path.find("/resolve/") != std::string::npos; });
  ASSERT_NE(first_file, paths.end()) << testing::PrintToString(paths);
  EXPECT_EQ(std::count_if(paths.begin(), first_file,
                          [](const std::string& path) { return path.starts_with("/api/models/"); }),
            2)  // model.bin and the voice: config.json was verified by the run before
      << testing::PrintToString(paths);
  EXPECT_EQ(std::count_if(first_file, paths.end(),
                          [](const std::string& path) { return path.starts_with("/api/models/"); }),
            0)
      << testing::PrintToString(paths);

  // Picking another voice looks its file up in the listing the same way.
  const std::string bob = text_bytes(900, 4);
  list["models"].push_back({{"id", "tts-voice-bob"}, {"role", "tts-voice"}, {"name", "Bob"}, {"license", "CC-BY-4.0"},
                            {"revision", kRevision},
                            {"files", {{{"path", "voices/bob.safetensors"},
                                        {"url", file_url("acme/voices", "bob.safetensors")}}}}});
  write_text(world.resources() / "models.json", list.dump());
  auto members = world.members();
  auto picked = voice_loop_set_voice(members, world.resources(), "bob");
  EXPECT_FALSE(picked);
  EXPECT_EQ(picked ? "" : picked.error().message,
            "The voice bob (voices/bob.safetensors) was not downloaded: the hub's file listing does not list it.");
  nlohmann::json voices = {{"sha", kRevision}, {"files", {{"alba.safetensors", alba}, {"bob.safetensors", bob}}}};
  serve({{"acme/speech", speech}, {"acme/voices", voices}});
  picked = voice_loop_set_voice(members, world.resources(), "bob");
  ASSERT_TRUE(picked) << picked.error().message;
  EXPECT_EQ(read_text(models / "voices" / "bob.safetensors"), bob);
  EXPECT_EQ(load_voice_install_state(world.install()).verified_models.at("voices/bob.safetensors"),
            "sha256:" + core::sha256_hex(bob) + " size:900 from " + file_url("acme/voices", "bob.safetensors"));

  // Without the hub: the install counts as complete, and a run only checks.
  hub.reset();
  EXPECT_TRUE(voice_install_check(world.install(), world.resources()).complete);
  status = world.run_setup();
  EXPECT_EQ(status.status, SetupState::kComplete) << status.error.value_or("");
  EXPECT_TRUE(setup_logged(status, "The voice models are already installed."));

  // A list naming another revision of a file needs that file verified again.
  list["models"][0]["files"][1]["url"] = "https://127.0.0.1:1/acme/speech/resolve/fedcba/model.bin";
  write_text(world.resources() / "models.json", list.dump());
  EXPECT_FALSE(voice_install_check(world.install(), world.resources()).models);
}

}  // namespace
}  // namespace velto::voice
