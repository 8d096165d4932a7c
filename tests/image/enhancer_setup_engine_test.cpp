// The engine step of the prompt-enhancer setup on a fresh machine: the video
// engine's environment made from Debian's python3 and filled by pip from
// stub wheels (the mlx_vlm stand-in and an mlx_video package), then the
// model's files, already on disk, marked installed without any hub request;
// and an engine that comes up without mlx_vlm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "image/enhancer_setup.h"
#include "image/mlx_engine_folders.h"
#include "image/pack_manifest.h"
#include "python/engine_envs.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class EnhancerSetupEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("PIP_NO_INDEX", "1");
    env_.set("PIP_FIND_LINKS", wheels_.string());
    env_.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
    // The model's files are complete: only the engine step has work to do.
    fs::create_directories(folder_ / "4bit");
    std::ofstream(folder_ / "4bit/model.safetensors") << "weights";
    std::ofstream(folder_ / ".kh-pack.json") << R"({"revision":"r","files":[{"path":"4bit/model.safetensors","size":7}]})";

    const fs::path stage = env_.root() / "stage";
    fs::create_directories(stage);
    for (const char* package : {"mlx", "mlx_vlm"}) {
      fs::copy(fs::path(VELTO_SOURCE_DIR) / "tests/standins/mlx_vlm" / package, stage / package,
               fs::copy_options::recursive);
    }
    const std::string command = "python3 " + std::string(VELTO_SOURCE_DIR) + "/tests/standins/pypi/make_wheels.py '" +
                                wheels_.string() + "' 'mlx_vlm==0.6.3@" + stage.string() +
                                "' 'mlx_video==0.1.0' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  core::InstallProgress run(std::vector<std::string> requirements) {
    EnhancerSetupJob job;
    job.engine_dir = engine_;
    job.video = {.preferred = "/usr/bin/python3", .ensure = {}, .requirements = std::move(requirements)};
    job.entry = find_enhancer("qwen-image-2.1-pe-i2i-4bit");
    job.slot = slot_;
    job.hub.base = "http://127.0.0.1:9";  // never asked
    core::begin_install(slot_);
    enhancer_setup_thread(job);
    return core::install_snapshot(*slot_.status);
  }

  test::TempEnv env_;
  fs::path wheels_ = env_.root() / "wheels";
  fs::path engine_ = mlx_engine_dir(MlxEngineKind::kImage);
  fs::path folder_ = engine_ / "qwen-image-2.1-pe-i2i-4bit";
  core::InstallSlot slot_ = core::new_install_slot();
};

TEST_F(EnhancerSetupEngine, AnEngineWithoutMlxVlmIsReportedThenAFullOneCompletes) {
  const auto bare = run({"mlx_video==0.1.0"});
  EXPECT_EQ(bare.status, "error") << json(bare.logs).dump(1);
  EXPECT_EQ(bare.error, "The engine was set up, but mlx_vlm is not in it. Start the install again.");
  EXPECT_EQ(bare.logs.front(), "setting up the MLX engine the prompt enhancer runs on (one-time)");
  EXPECT_FALSE(fs::exists(pack_user_marker_path(folder_, "qwen-image-2.1-pe-i2i-4bit")));

  const auto done = run({"mlx_vlm==0.6.3", "mlx_video==0.1.0"});
  ASSERT_EQ(done.status, "complete") << json(done.logs).dump(1);
  EXPECT_EQ(done.logs.back(), "qwen-image-2.1-pe-i2i-4bit installed");
  EXPECT_EQ(find_enhancer_python(), (python::video_venv_dir() / "bin/python").string());
  EXPECT_TRUE(enhancer_installed("qwen-image-2.1-pe-i2i-4bit"));
  EXPECT_FALSE(enhancer_installed("qwen-image-2.1-pe-t2i-4bit"));
}

}  // namespace
}  // namespace velto::image
