#include "training/trainer_root.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "comfy/comfy_test_fixture.h"
#include "training/trainer_state.h"

namespace velto::training {
namespace {

namespace fs = std::filesystem;

using test::comfy::read_file;
using test::comfy::write_file;

class TrainerRootTest : public ::testing::Test {
 protected:
  test::TempEnv env_;
};

TEST_F(TrainerRootTest, TheSettingChoosesTheFolderOnlyWhenItIsANonEmptyText) {
  const fs::path fallback = *core::shell_app_data_dir() / "musubi";
  struct Case {
    const char* config;  // nullptr: no file
    fs::path expected;
    bool customized;
  };
  const Case cases[] = {
      {nullptr, fallback, false},
      {R"({"trainer_root": ""})", fallback, false},
      {R"({"trainer_root": 7})", fallback, false},
      {"not json", fallback, false},
      {R"({"trainer_root": " /srv/train "})", " /srv/train ", true},  // used unchanged
  };
  for (const auto& c : cases) {
    fs::remove(core::config_json_path());
    if (c.config) write_file(core::config_json_path(), c.config);
    EXPECT_EQ(trainer_root_dir(), c.expected) << (c.config ? c.config : "no file");
    EXPECT_EQ(trainer_root_customized(), c.customized) << (c.config ? c.config : "no file");
  }
}

TEST_F(TrainerRootTest, WritingTheSettingKeepsOtherKeysAndReplacesABrokenFile) {
  write_file(core::config_json_path(), R"({"comfyui_port": 8190, "trainer_root": "/old"})");
  ASSERT_TRUE(write_trainer_root_setting("/mnt/data/KH-Trainer"));
  auto saved = nlohmann::json::parse(read_file(core::config_json_path()));
  EXPECT_EQ(saved, (nlohmann::json{{"comfyui_port", 8190}, {"trainer_root", "/mnt/data/KH-Trainer"}}));
  EXPECT_NE(read_file(core::config_json_path()).find("\n  \""), std::string::npos);  // two-space indentation

  write_file(core::config_json_path(), "{broken");
  ASSERT_TRUE(write_trainer_root_setting(""));
  EXPECT_EQ(nlohmann::json::parse(read_file(core::config_json_path())), (nlohmann::json{{"trainer_root", ""}}));
  EXPECT_EQ(read_file(fs::path(core::config_json_path().string() + ".bak")), "{broken");
}

TEST_F(TrainerRootTest, ASettingsFileThatCannotBeReadIsNotOverwritten) {
  fs::create_directories(core::config_json_path());  // a folder where the file belongs
  EXPECT_FALSE(write_trainer_root_setting("/x"));
  EXPECT_TRUE(fs::is_directory(core::config_json_path()));
  EXPECT_EQ(read_trainer_root_setting(), std::nullopt);
}

TEST_F(TrainerRootTest, PackageFoldersAndTorchAreFoundInEitherVenvLayout) {
  const fs::path root = env_.root() / "trainer";
  EXPECT_TRUE(trainer_site_packages_dirs(root).empty());
  EXPECT_FALSE(trainer_venv_has_torch(root));

  fs::create_directories(root / "venv" / "Lib" / "site-packages");
  EXPECT_EQ(trainer_site_packages_dirs(root), std::vector<fs::path>{root / "venv" / "Lib" / "site-packages"});

  write_file(root / "venv" / "lib" / "python3.11" / "site-packages" / "torch" / "version.py", "");
  fs::create_directories(root / "venv" / "lib" / "no-packages-here");
  auto dirs = trainer_site_packages_dirs(root);
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[1], root / "venv" / "lib" / "python3.11" / "site-packages");
  EXPECT_TRUE(trainer_venv_has_torch(root));
  EXPECT_EQ(trainer_python_path(root), root / "venv" / "bin" / "python");
}

TEST_F(TrainerRootTest, BaseFilesAreSearchedNameByNameThroughEveryPlace) {
  const fs::path root = env_.root() / "trainer";
  const fs::path comfy = env_.root() / "ComfyUI";
  const fs::path extra = env_.root() / "more-models";
  write_file(comfy / "main.py", "");
  write_file(comfy / "extra_model_paths.yaml", "mine:\n  diffusion_models: " + extra.string() + "\n");
  write_file(root / "models" / "b.safetensors", "b");
  write_file(comfy / "models" / "diffusion_models" / "a.safetensors", "a");
  write_file(extra / "c.safetensors", "c");

  struct Case {
    std::vector<std::string> names;
    bool with_comfy;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {{"a.safetensors", "b.safetensors"}, true, comfy / "models" / "diffusion_models" / "a.safetensors"},
      {{"a.safetensors", "b.safetensors"}, false, root / "models" / "b.safetensors"},
      {{"c.safetensors"}, true, extra / "c.safetensors"},
      {{"c.safetensors"}, false, std::nullopt},
      {{"missing.safetensors"}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_base_file(root, c.with_comfy ? std::optional(comfy) : std::nullopt, c.names, "diffusion_models");
    EXPECT_EQ(found, c.expected) << c.names.front() << " with ComfyUI " << c.with_comfy;
  }
}

TEST(TrainerStatusTest, SetsTheWordAndMessageAndLogsTheMessage) {
  core::Guarded<core::InstallStatus> job;
  set_trainer_status(job, "installing", "one");
  set_trainer_status(job, "error", "two");
  auto record = job.snapshot();
  EXPECT_EQ(record.status, "error");
  EXPECT_EQ(record.phase, "two");
  EXPECT_EQ(record.logs, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace velto::training
