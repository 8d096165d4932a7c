// The Mac engines' shared Python operations on fixture folders and on real
// venvs made from Debian's python3, with pip served from stub wheels
// (PIP_NO_INDEX, PIP_FIND_LINKS): versions read from dist-info folders, which
// interpreter serves the video engine, pip_install_and_check's three endings,
// the environment chosen or made by ensure_video_venv, and the import check
// of ensure_mlx_video_package.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/paths.h"
#include "process/install_state.h"
#include "python/engine_envs.h"
#include "support/temp_env.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;

void write_dist_info(const fs::path& venv, const std::string& lib_entry, const std::string& folder,
                     const std::string& version_line) {
  const fs::path info = venv / "lib" / lib_entry / "site-packages" / folder;
  fs::create_directories(info);
  std::ofstream(info / "METADATA") << "Metadata-Version: 2.1\nName: x\n" << version_line << "\n";
}

void fake_interpreter(const fs::path& venv) {
  fs::create_directories(venv / "bin");
  fs::create_symlink("/usr/bin/python3", venv / "bin/python");
}

class EngineEnvs : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("PIP_NO_INDEX", "1");
    env_.set("PIP_FIND_LINKS", wheels_.string());
    env_.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
    core::begin_install(slot_);
  }
  // NAME==VERSION wheels whose module NAME exists; "NAME==VERSION@FOLDER"
  // packs the package folders of FOLDER instead.
  void make_wheels(const std::vector<std::string>& specs) {
    std::string command = "python3 " + std::string(VELTO_SOURCE_DIR) + "/tests/standins/pypi/make_wheels.py '" +
                          wheels_.string() + "'";
    for (const std::string& spec : specs) command += " '" + spec + "'";
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0);
  }
  static void make_venv(const fs::path& venv, bool with_pip) {
    const std::string command = "/usr/bin/python3 -m venv " + std::string(with_pip ? "" : "--without-pip ") +
                                venv.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::vector<std::string> logs() const { return core::install_snapshot(*slot_.status).logs; }
  bool logged(std::string_view line) const {
    const auto all = logs();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  test::TempEnv env_;
  fs::path wheels_ = env_.root() / "wheels";
  core::InstallSlot slot_ = core::new_install_slot();
  VideoEngineSetup setup_{.preferred = "/usr/bin/python3", .ensure = {}, .requirements = {}};
};

TEST_F(EngineEnvs, VersionsComeFromTheFirstPythonEntryThatNamesTheDistribution) {
  const fs::path venv = env_.root() / "venv";
  write_dist_info(venv, "pypy3.11", "mlx_vlm-8.8.8.dist-info", "Version: 8.8.8");  // not "python…"
  write_dist_info(venv, "Python3.11", "mlx_vlm-9.9.9.dist-info", "Version: 9.9.9");
  write_dist_info(venv, "python3.11", "Mlx.Vlm-0.6.3.dist-info", "Version:  0.6.3 ");
  write_dist_info(venv, "python3.11", "mlx_video-0.1.0.dist-info", "Summary: no version line");
  EXPECT_EQ(venv_package_version(venv, "mlx_vlm"), "0.6.3");
  EXPECT_EQ(installed_dist_version(venv, "mlx_vlm"), "0.6.3");
  EXPECT_EQ(venv_package_version(venv, "mlx_video"), std::nullopt);
  EXPECT_EQ(venv_package_version(env_.root() / "absent", "mlx_vlm"), std::nullopt);

  write_dist_info(venv, "python3.11", "mlx_video-0.2.0.dist-info", "Version: 0.2.0");
  EXPECT_EQ(mlx_video_version((venv / "bin/python").string()), "0.2.0");
  EXPECT_EQ(mlx_video_version("python"), std::nullopt);
}

TEST_F(EngineEnvs, TheVideoEngineInterpreterIsTheVideoEnvironmentsElseTheImageEngines) {
  EXPECT_EQ(video_engine_python(), std::nullopt);
  EXPECT_EQ(video_venv_dir(), core::app_data_dir() / "mlx-video/venv");
  EXPECT_EQ(image_venv_dir(), core::app_data_dir() / "mlx/venv");

  fake_interpreter(image_venv_dir());
  EXPECT_EQ(video_engine_python(), (image_venv_dir() / "bin/python").string());
  // A link that leads nowhere is no interpreter.
  fs::create_directories(video_venv_dir() / "bin");
  fs::create_symlink(env_.root() / "gone", video_venv_dir() / "bin/python");
  EXPECT_EQ(video_engine_python(), (image_venv_dir() / "bin/python").string());
  fs::remove(video_venv_dir() / "bin/python");
  fs::create_symlink("/usr/bin/python3", video_venv_dir() / "bin/python");
  EXPECT_EQ(video_engine_python(), (video_venv_dir() / "bin/python").string());
}

TEST_F(EngineEnvs, PipInstallAndCheckInstallsOnlyWhatDoesNotImport) {
  const fs::path venv = env_.root() / "venv";
  make_venv(venv, true);
  const std::string python = (venv / "bin/python").string();
  make_wheels({"stubpkg==1.0", "wrongname==1.0"});

  ASSERT_TRUE(pip_install_and_check(slot_, python, "json", {"stubpkg==1.0"}));
  EXPECT_TRUE(logs().empty());  // already importable: nothing ran

  ASSERT_TRUE(pip_install_and_check(slot_, python, "stubpkg", {"stubpkg==1.0"}));
  EXPECT_TRUE(logged("installing stubpkg==1.0 (one-time)"));
  EXPECT_EQ(venv_package_version(venv, "stubpkg"), "1.0");

  const auto absent = pip_install_and_check(slot_, python, "absent", {"absent==2.0", "stubpkg==1.0"});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "pip install absent==2.0 stubpkg==1.0: The installer stopped with exit code 1.");

  const auto mismatch = pip_install_and_check(slot_, python, "notthere", {"wrongname==1.0"});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message, "installed wrongname==1.0 but `import notthere` still fails");
}

TEST_F(EngineEnvs, EnsureVideoVenvSharesAWorkingImageEnvironment) {
  make_venv(image_venv_dir(), true);
  auto chosen = ensure_video_venv(slot_, setup_);
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(*chosen, (image_venv_dir() / "bin/python").string());
  EXPECT_FALSE(fs::exists(video_venv_dir()));
}

TEST_F(EngineEnvs, EnsureVideoVenvRebuildsAVideoEnvironmentWithoutPip) {
  make_venv(image_venv_dir(), true);
  make_venv(video_venv_dir(), false);  // its interpreter exists, so the image engine's is not borrowed
  std::ofstream(video_venv_dir() / "leftover") << "x";
  auto chosen = ensure_video_venv(slot_, setup_);
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(*chosen, (video_venv_dir() / "bin/python").string());
  EXPECT_FALSE(fs::exists(video_venv_dir() / "leftover"));  // made anew with --clear
  EXPECT_TRUE(logged("creating the video engine environment at " + video_venv_dir().string()));
  EXPECT_EQ(venv_python_with_pip(video_venv_dir()), *chosen);
}

TEST_F(EngineEnvs, EnsureMlxVideoPackageInstallsThenChecksTheImport) {
  make_wheels({"mlx_video==0.1.0", "othermod==1.0"});
  setup_.requirements = {"othermod==1.0"};
  const auto missing = ensure_mlx_video_package(slot_, setup_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "pip install finished but `import mlx_video` still fails");
  const auto lines = logs();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("Python: "); }));

  setup_.requirements = {"nowhere==1.0"};
  const auto failed = ensure_mlx_video_package(slot_, setup_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "The installer stopped with exit code 1.");

  setup_.requirements = {"mlx_video==0.1.0"};
  ASSERT_TRUE(ensure_mlx_video_package(slot_, setup_));
  EXPECT_EQ(mlx_video_version((video_venv_dir() / "bin/python").string()), "0.1.0");
}

TEST(MlxVideoRequirements, PinsTheEnginePackagesThenItsSourceByCommit) {
  const auto& requirements = mlx_video_requirements();
  ASSERT_EQ(requirements.size(), 82u);
  EXPECT_EQ(requirements[0], "mlx==0.31.2");
  EXPECT_EQ(requirements[2], "mlx-vlm==0.6.3");
  EXPECT_EQ(requirements[80], "xxhash==3.8.0");
  EXPECT_TRUE(requirements[81].starts_with("mlx-video @ https://"));
  EXPECT_TRUE(requirements[81].ends_with("/mlx-video/archive/87db56a51758fefb748a359b90a5283bb8ba4837.zip"));
}

}  // namespace
}  // namespace velto::python
