// The mflux engine step of the install thread on a real venv, with pip served
// from stub wheels of the eleven pins (PIP_NO_INDEX, PIP_FIND_LINKS): a failed
// pip run, the environment reused because it imports pip, the marker written
// last, and a stale marker that makes pip run again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "image/mflux_engine.h"
#include "image/mflux_install.h"
#include "image/mlx_engine_folders.h"
#include "image/pack_manifest.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;

std::string file_bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MfluxEngineInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("PIP_NO_INDEX", "1");
    env_.set("PIP_FIND_LINKS", wheels_.string());
    env_.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
    // The pack is complete already, so only the engine step has work to do.
    const fs::path pack = engine_ / "z-image-turbo-4bit";
    fs::create_directories(pack / "vae");
    std::ofstream(pack / "vae/v.safetensors") << "abc";
    std::ofstream(pack / std::string(kPackManifestName))
        << R"({"revision":"r","files":[{"path":"vae/v.safetensors","size":3}]})";
  }
  // Stub wheels of every pin but `left_out` (wheel names spell "-" as "_",
  // as pip matches them); mflux from its stand-in, staged as a package folder.
  void make_wheels(std::string_view left_out = "") {
    const fs::path stage = env_.root() / "stage";
    fs::create_directories(stage / "mflux");
    fs::copy_file(fs::path(VELTO_SOURCE_DIR) / "tests/standins/mflux/__init__.py", stage / "mflux/__init__.py",
                  fs::copy_options::overwrite_existing);
    std::string command = "python3 " + std::string(VELTO_SOURCE_DIR) + "/tests/standins/pypi/make_wheels.py '" +
                          wheels_.string() + "'";
    for (std::string_view pin : MFLUX_ENGINE_PINS) {
      if (pin == left_out) continue;
      std::string spec(pin);
      std::replace(spec.begin(), spec.begin() + static_cast<long>(spec.find("==")), '-', '_');
      command += " '" + spec + (spec.starts_with("mflux==") ? "@" + stage.string() : "") + "'";
    }
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0);
  }
  core::InstallProgress run() {
    MfluxInstallJob job;
    job.engine_dir = engine_;
    job.preferred_python = "/usr/bin/python3";
    job.model_id = "z-image-turbo-4bit";
    job.repo_id = "velto-test/z-image-turbo-4bit";
    job.spec = *mflux_pack_spec("z-image-turbo-4bit");
    job.slot = slot_;
    core::begin_install(slot_);
    mflux_install_thread(job);
    return core::install_snapshot(*slot_.status);
  }
  static bool logged(const core::InstallProgress& progress, std::string_view line) {
    return std::find(progress.logs.begin(), progress.logs.end(), line) != progress.logs.end();
  }

  test::TempEnv env_;
  fs::path wheels_ = env_.root() / "wheels";
  fs::path engine_ = mlx_engine_dir(MlxEngineKind::kImage);
  fs::path venv_ = mflux_venv_dir();
  core::InstallSlot slot_ = core::new_install_slot();
};

TEST_F(MfluxEngineInstall, PipFailsThenTheEnvironmentIsReusedAndMarkedLast) {
  make_wheels("sentencepiece==0.2.1");
  const auto failed = run();
  EXPECT_EQ(failed.status, "error");
  EXPECT_EQ(failed.error, "Could not install the MLX image engine. The installer stopped with exit code 1.");
  EXPECT_TRUE(std::ranges::any_of(failed.logs, [](const std::string& line) { return line.starts_with("Python: /"); }));
  EXPECT_TRUE(logged(failed, "creating the MLX image engine environment at " + venv_.string()));
  EXPECT_TRUE(logged(failed, "installing the MLX image engine, mflux 0.22.0 (one-time, about 1.2 GB)"));
  EXPECT_FALSE(fs::exists(venv_ / ".kh-mflux-engine"));
  EXPECT_FALSE(mflux_venv_exists());

  make_wheels();
  const auto done = run();
  ASSERT_EQ(done.status, "complete") << nlohmann::json(done.logs).dump(1);
  EXPECT_FALSE(logged(done, "creating the MLX image engine environment at " + venv_.string()));
  EXPECT_EQ(done.logs.front(), "installing the MLX image engine, mflux 0.22.0 (one-time, about 1.2 GB)");
  EXPECT_EQ(done.logs.back(), "z-image-turbo-4bit installed");
  EXPECT_EQ(file_bytes_of(venv_ / ".kh-mflux-engine"), mflux_engine_marker_text());
  EXPECT_TRUE(mflux_venv_exists());

  // A marker with a line feed at the end is stale: pip runs again and the
  // marker is written without it.
  std::ofstream(venv_ / ".kh-mflux-engine") << mflux_engine_marker_text() << '\n';
  EXPECT_FALSE(mflux_venv_exists());
  const auto again = run();
  ASSERT_EQ(again.status, "complete");
  EXPECT_TRUE(logged(again, "installing the MLX image engine, mflux 0.22.0 (one-time, about 1.2 GB)"));
  EXPECT_EQ(file_bytes_of(venv_ / ".kh-mflux-engine"), mflux_engine_marker_text());

  // A ready engine is left alone.
  const auto ready = run();
  EXPECT_EQ(ready.logs, (std::vector<std::string>{"the files of z-image-turbo-4bit are on disk already",
                                                  "z-image-turbo-4bit installed"}));
}

}  // namespace
}  // namespace velto::image
