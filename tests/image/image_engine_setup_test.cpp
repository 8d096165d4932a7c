// The MLX image engine's set-up with the Mac engines switched on: real venvs
// made by Debian's python3, pip served stub wheels of every pin (from a folder,
// or from the stand-in index when a test needs pip to hang), and the starter
// model pre-pulled into the engine cache by the huggingface_hub stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "image/image_engine_setup.h"
#include "image/mlx_commands.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_server_program.h"
#include "core/sha256_file.h"
#include "mlx_engine_fixture.h"
#include "model_servers/standin_server.h"
#include "python/private_python_setup.h"
#include "python/python_fixture.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::python::make_wheels;
using test::python::PyEnv;
using test::python::PypiStandin;

TEST(PythonVersionText, QualifiesFromThreeElevenOn) {
  struct Case {
    const char* out;
    const char* err;
    bool qualifies;
  };
  const Case cases[] = {
      {"Python 3.10.14\n", "", false},
      {"Python 3.11.0\n", "", true},
      {"Python 4.0", "", true},
      {"Python 3", "", false},
      {"+3.12", "", true},
      {"  \n", "Python 3.12.1\n", true},
      {"", "Python 3.9.2", false},
      {"Python 3.x", "", false},
      {"Python 3.99999999999", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(python_version_text_qualifies(c.out, c.err), c.qualifies) << c.out << " / " << c.err;
  }
}

TEST(StarterPrepull, WritesTheRepositoryAndPatternsAsPythonLiterals) {
  EXPECT_EQ(starter_prepull_script(starter_image_model()),
            R"(from huggingface_hub import snapshot_download; snapshot_download("stabilityai/sd-turbo", )"
            R"(allow_patterns=["*.json","*.txt","tokenizer/*","text_encoder/*fp16*","unet/*fp16*","vae/*fp16*"]))");
}

class ImageEngineSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(wheels_);
    env_.set("PIP_NO_INDEX", "1");
    env_.set("PIP_FIND_LINKS", wheels_.string());
    // The starter repository: the pre-pull takes the fp16 weights only.
    for (const char* file : {"model_index.json", "tokenizer/vocab.json", "text_encoder/model.fp16.safetensors",
                             "unet/diffusion_pytorch_model.fp16.safetensors",
                             "unet/diffusion_pytorch_model.safetensors",
                             "vae/diffusion_pytorch_model.fp16.safetensors", "README.md"}) {
      test::comfy::write_file(fixture_ / "stabilityai/sd-turbo" / file, std::string("bytes of ") + file);
    }
    engine_ = mlx_image_engine_dir();
  }

  // Stub wheels of every pin, the huggingface_hub one being the stand-in
  // with `plan` as its behaviour; `leave_out` names a pin with no wheel.
  void serve_pins(const std::string& leave_out = "", json plan = json::object()) {
    plan["fixture"] = fixture_.string();
    const fs::path staged = env_.root() / "hub-standin";
    fs::create_directories(staged / "huggingface_hub");
    fs::copy_file(test::comfy::standins() / "huggingface_hub/__init__.py", staged / "huggingface_hub/__init__.py",
                  fs::copy_options::overwrite_existing);
    test::comfy::write_file(staged / "huggingface_hub/standin.json", plan.dump());
    std::vector<std::string> specs;
    std::istringstream lines{std::string(ENGINE_REQUIREMENTS)};
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line.starts_with('#')) continue;
      std::string name = line.substr(0, line.find_first_of("=["));
      const std::string version = line.substr(line.find("==") + 2);
      if (name == leave_out) continue;
      specs.push_back(name == "huggingface_hub" ? name + "==" + version + "@" + staged.string()
                                                : name + "==" + version);
    }
    make_wheels(wheels_, specs);
  }

  ImageMembers members() {
    ImageMembers m;
    m.platform.mac_engines = true;
    m.hf_token = core::make_shared_guarded(std::optional<std::string>{});
    m.engine_install = slot_;
    m.model_install = core::new_install_slot();
    return m;
  }

  core::InstallProgress wait_until_done(std::chrono::seconds limit = 180s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    core::InstallProgress progress = core::install_snapshot(*slot_.status);
    while (progress.status == "installing" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      progress = core::install_snapshot(*slot_.status);
    }
    return progress;
  }

  bool wait_for_log(std::string_view text, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& line : core::install_snapshot(*slot_.status).logs) {
        if (line.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Our own lines of the log, without what pip and venv printed.
  static std::vector<std::string> setup_lines(const core::InstallProgress& progress) {
    static const std::vector<std::string_view> kOurs{
        "preparing the image engine", "Python: ", "the existing environment", "creating venv at",
        "installing the engine packages", "engine packages installed", "pre-pulling", "model pre-pull",
        "MLX-Stable-Diffusion"};
    std::vector<std::string> ours;
    for (const auto& line : progress.logs) {
      if (std::ranges::any_of(kOurs, [&](std::string_view start) { return line.starts_with(start); })) {
        ours.push_back(line);
      }
    }
    return ours;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  PyEnv env_;
  fs::path wheels_ = env_.root() / "wheels";
  fs::path fixture_ = env_.root() / "hub";
  fs::path engine_;
  core::InstallSlot slot_ = core::new_install_slot();
};

TEST_F(ImageEngineSetupTest, AFreshSetUpEndsReadyWithTheStarterModelInTheCache) {
  serve_pins();
  const ImageMembers m = members();
  const json installing{{"ok", true}, {"status", "installing"}};
  auto first = install_mlx_diffusion(m);
  auto second = install_mlx_diffusion(m);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*first, installing);
  EXPECT_EQ(*second, installing);

  const core::InstallProgress done = wait_until_done();
  ASSERT_EQ(done.status, "complete") << done.error.value_or("") << "\n" << json(done.logs).dump(1);
  const std::vector<std::string> lines = setup_lines(done);
  ASSERT_EQ(lines.size(), 8u) << json(lines).dump(1);
  EXPECT_EQ(lines[0], "preparing the image engine") << "two quick calls start one set-up";
  EXPECT_TRUE(lines[1].starts_with("Python: /")) << lines[1];
  EXPECT_EQ(lines[2], "creating venv at " + (engine_ / "venv").string());
  EXPECT_EQ(lines[3], "installing the engine packages (torch and diffusers, about 3 GB)");
  EXPECT_EQ(lines[4], "engine packages installed");
  EXPECT_EQ(lines[5], "pre-pulling stabilityai/sd-turbo (~2.6 GB)");
  EXPECT_EQ(lines[6], "model pre-pull complete");
  EXPECT_EQ(lines[7], "MLX-Stable-Diffusion ready");
  EXPECT_EQ(done.logs.back(), "MLX-Stable-Diffusion ready");

  EXPECT_EQ(read(engine_ / "requirements.txt"), ENGINE_REQUIREMENTS);
  EXPECT_FALSE(fs::exists(engine_ / "requirements.next.txt"));
  EXPECT_EQ(read(engine_ / "server.py"), MLX_SERVER_PY);
  EXPECT_EQ(mlx_engine_state(engine_), MlxEngineState::kReady);

  const fs::path repo = engine_ / "cache/hub/models--stabilityai--sd-turbo";
  const std::string revision = read(repo / "refs/main");
  ASSERT_FALSE(revision.empty());
  const fs::path snapshot = repo / "snapshots" / revision;
  EXPECT_EQ(read(snapshot / "unet/diffusion_pytorch_model.fp16.safetensors"),
            "bytes of unet/diffusion_pytorch_model.fp16.safetensors");
  for (const char* left_out : {"unet/diffusion_pytorch_model.safetensors", "README.md"}) {
    EXPECT_FALSE(fs::exists(snapshot / left_out)) << left_out;
  }

  const json call = json::parse(read(test_support::venv_site_packages(engine_ / "venv") / "huggingface_hub/calls.log"));
  EXPECT_EQ(call["function"], "snapshot_download");
  EXPECT_EQ(call["args"], json::array({"stabilityai/sd-turbo"}));
  EXPECT_EQ(call["kwargs"]["allow_patterns"],
            json({"*.json", "*.txt", "tokenizer/*", "text_encoder/*fp16*", "unet/*fp16*", "vae/*fp16*"}));
  EXPECT_EQ(call["hf_home"], (engine_ / "cache").string());
  EXPECT_EQ(call["token_set"], false);
}

TEST_F(ImageEngineSetupTest, ABrokenVenvIsRebuiltAndAFailedPipKeepsTheOldRequirements) {
  serve_pins("pillow");
  test::python::fake_program(engine_ / "venv/bin/python", "exit 1\n");
  test::comfy::write_file(engine_ / "requirements.txt", "earlier pins\n");
  core::begin_install(slot_);
  install_image_engine(slot_, members().hf_token, {});

  const core::InstallProgress done = core::install_snapshot(*slot_.status);
  EXPECT_EQ(done.status, "error");
  const std::string text = "Installing the engine packages failed. The installer stopped with exit code 1.";
  EXPECT_EQ(done.error, text);
  const std::vector<std::string> lines = setup_lines(done);
  ASSERT_EQ(lines.size(), 4u) << json(lines).dump(1);
  EXPECT_EQ(lines[1], "the existing environment does not start, building it again");
  EXPECT_EQ(lines[2], "creating venv at " + (engine_ / "venv").string());
  EXPECT_EQ(done.logs.back(), "ERROR: " + text);
  EXPECT_EQ(read(engine_ / "requirements.txt"), "earlier pins\n");
  EXPECT_NE(mlx_engine_state(engine_), MlxEngineState::kReady);
  EXPECT_TRUE(fs::exists(engine_ / "venv/bin/python"));
  EXPECT_FALSE(fs::exists(engine_ / "server.py")) << "nothing after the failed step ran";
}

TEST_F(ImageEngineSetupTest, ACancelDuringPipEndsIdle) {
  serve_pins();
  env_.set("PIP_NO_INDEX", std::nullopt);
  env_.set("PIP_FIND_LINKS", std::nullopt);
  PypiStandin index(wheels_, {{"fail", "stall"}, {"fail_files", -1}});
  env_.set("PIP_INDEX_URL", index.base() + "/simple/");
  const ImageMembers m = members();
  ASSERT_TRUE(install_mlx_diffusion(m));
  ASSERT_TRUE(wait_for_log("installing the engine packages"));
  // pip is under way once it reports its first requirement.
  ASSERT_TRUE(wait_for_log("Collecting torch"));
  EXPECT_TRUE(core::cancel_install(slot_));

  const core::InstallProgress done = wait_until_done(60s);
  EXPECT_EQ(done.status, "idle");
  EXPECT_EQ(done.error, std::nullopt);
  EXPECT_EQ(done.logs.back(), "Cancelled.");
  EXPECT_FALSE(fs::exists(engine_ / "requirements.txt"));
  EXPECT_NE(mlx_engine_state(engine_), MlxEngineState::kReady);
}

TEST_F(ImageEngineSetupTest, ARunningModelDownloadRefusesTheSetUp) {
  const ImageMembers m = members();
  core::begin_install(m.model_install);
  auto refused = install_mlx_diffusion(m);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "A model download is running. Wait for it to finish or stop it, then set up the engine.");
  EXPECT_EQ(core::install_snapshot(*slot_.status).status, "idle");
}

TEST_F(ImageEngineSetupTest, WithoutAQualifyingPythonTheProgramsOwnIsSetUp) {
  const fs::path old_python = test::python::fake_program(env_.bin() / "python3.10", "echo 'Python 3.10.14'\n");
  const fs::path failing = test::python::fake_program(env_.bin() / "python3.12", "echo 'Python 3.12.1'; exit 1\n");
  ImageEngineSetup setup;
  setup.candidates = [&] { return std::vector<std::string>{old_python.string(), failing.string()}; };
  std::optional<python::SetupReasons> asked;
  setup.ensure = [&](python::SetupObserver& observer, const python::SetupReasons& reasons) -> core::Result<fs::path> {
    asked = reasons;
    observer.report_text(reasons.progress + ", downloading Python");
    return core::fail(core::ErrorKind::kOther, reasons.failure);
  };
  core::begin_install(slot_);
  install_image_engine(slot_, members().hf_token, setup);

  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->progress, "no Python 3.11 or newer on this computer");
  const core::InstallProgress done = core::install_snapshot(*slot_.status);
  EXPECT_EQ(done.status, "error");
  EXPECT_EQ(done.error, "This computer has no Python 3.11 or newer");
  EXPECT_EQ(done.logs, (std::vector<std::string>{"no Python 3.11 or newer on this computer, downloading Python",
                                                 "ERROR: This computer has no Python 3.11 or newer"}));
  EXPECT_FALSE(fs::exists(engine_ / "venv"));
}

TEST_F(ImageEngineSetupTest, WithoutAQualifyingPythonTheProgramsOwnIsDownloadedAndUsed) {
  serve_pins("pillow");  // pip then ends the run early: the interpreter choice is what counts
  // The program's own Python, served over https by the download stand-in: a
  // build whose interpreter runs the system python3.
  const fs::path certs = env_.root() / "certs";
  fs::create_directories(certs);
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                         "subjectAltName=IP:127.0.0.1 -keyout " + (certs / "key.pem").string() + " -out " +
                         (certs / "cert.pem").string() + " 2>/dev/null").c_str()),
            0);
  const fs::path served = env_.root() / "served";
  test::python::fake_program(env_.root() / "tree/python/bin/python3.12", "exec /usr/bin/python3 \"$@\"\n");
  fs::create_directories(served);
  ASSERT_EQ(std::system(("tar -czf " + (served / "python.tar.gz").string() + " -C " + (env_.root() / "tree").string() +
                         " python").c_str()),
            0);
  test::StandinServer server{"downloads/server.py",
                             {"--root", served.string(), "--tls-cert", (certs / "cert.pem").string(), "--tls-key",
                              (certs / "key.pem").string()}};
  FILE* pipe = popen("/usr/bin/python3 -c \"import sys; print('%d.%d.%d' % sys.version_info[:3], end='')\"", "r");
  char version[32] = {};
  ASSERT_TRUE(pipe && fgets(version, sizeof version, pipe));
  pclose(pipe);
  const json manifest = {{"schema", 1},
                         {"version", version},
                         {"builds",
                          {{{"target", "x86_64-unknown-linux-gnu"},
                            {"url", "https://127.0.0.1:" + std::to_string(server.port()) + "/file/python.tar.gz"},
                            {"size", fs::file_size(served / "python.tar.gz")},
                            {"sha256", *core::sha256_file(served / "python.tar.gz")},
                            {"exe", "bin/python3.12"}}}}};
  const fs::path root = env_.root() / "runtime";
  const std::string ca = (certs / "cert.pem").string();
  const python::PrivatePythonSource source{manifest.dump(), "x86_64-unknown-linux-gnu", root,
                                           [ca]() -> core::Result<voice::DownloadClient> {
                                             auto client = voice::voice_download_client();
                                             client->ca_file = ca;
                                             return client;
                                           }};
  const fs::path old_python = test::python::fake_program(env_.bin() / "python3.10", "echo 'Python 3.10.14'\n");
  ImageEngineSetup setup;
  setup.candidates = [&] { return std::vector<std::string>{old_python.string()}; };
  setup.ensure = [&](python::SetupObserver& observer, const python::SetupReasons& reasons) {
    return python::ensure_private_python(source, observer, reasons);
  };
  core::begin_install(slot_);
  install_image_engine(slot_, members().hf_token, setup);

  const core::InstallProgress done = core::install_snapshot(*slot_.status);
  const auto logged = [&](std::string_view text) {
    return std::ranges::any_of(done.logs, [&](const std::string& line) { return line.starts_with(text); });
  };
  EXPECT_TRUE(logged(std::string("no Python 3.11 or newer on this computer, downloading Python ") + version))
      << json(done.logs).dump(1);
  EXPECT_TRUE(logged("Python: " + (root / "python/bin/python3.12").string())) << json(done.logs).dump(1);
  EXPECT_TRUE(logged("creating venv at "));
  EXPECT_EQ(done.error, "Installing the engine packages failed. The installer stopped with exit code 1.");
}

}  // namespace
}  // namespace velto::image
