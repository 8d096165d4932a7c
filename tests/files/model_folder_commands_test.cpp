// The folder commands around model downloads and the leftover-partial scan,
// on real folders under a temporary home.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "files/download_commands.h"
#include "files/model_folder_commands.h"
#include "files/orphan_downloads.h"
#include "support/temp_env.h"

namespace velto::files {
namespace {

namespace fs = std::filesystem;

void write_file_model_folder_commands(const fs::path& path, size_t bytes = 1) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

class FolderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    members.downloads = core::make_shared_guarded(DownloadTable{});
    members.download_controls = core::make_shared_guarded(DownloadControls{});
    members.comfyui_path = core::make_shared_guarded(std::optional<std::string>{});
    members.hf_token = core::make_shared_guarded(std::optional<std::string>{});
    members.folders.engine_models_dir = [this]() -> core::Result<std::string> {
      fs::create_directories(engine_dir);
      return engine_dir.string();
    };
    members.folders.root_folders = [this](const std::vector<std::string>& extra) {
      std::vector<fs::path> roots{engine_dir};
      for (const auto& text : extra) {
        if (text.starts_with('/')) roots.emplace_back(text);
      }
      return roots;
    };
    members.folders.lms_installed = [this] { return lms; };
  }
  test::TempEnv env;
  FilesMembers members;
  fs::path engine_dir = env.root() / "engine-models";
  bool lms = false;
};

TEST_F(FolderCommands, ConventionalFoldersOfOtherTools) {
  const fs::path home = env.home();
  env.set("XDG_CONFIG_HOME", (env.root() / "config").string());
  write_file_model_folder_commands(env.root() / "config" / "Jan" / "data" / "models" / "keep");
  write_file_model_folder_commands(home / "llama.cpp" / "models" / "keep");
  struct Case {
    const char* provider;
    std::string answer;
  };
  const Case cases[] = {
      {"LM Studio", (home / ".lmstudio" / "models").string()},  // made on demand
      {"OLLAMA", (home / ".ollama" / "models").string()},
      {"llama.cpp", (home / "llama.cpp" / "models").string()},
      {"jan", (env.root() / "config" / "Jan" / "data" / "models").string()},
      {"Built-In Engine", engine_dir.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    auto answer = detect_model_path(members, c.provider);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, c.answer);
    EXPECT_TRUE(fs::exists(*answer));
  }
  fs::remove_all(env.root() / "config" / "Jan");
  for (const char* provider : {"Jan", "nobody", " ollama"}) {
    auto refused = detect_model_path(members, provider);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, std::string("No conventional model directory for provider '") + provider +
                                   "'. Configure a custom path in Settings → Models, or pick a backend (Ollama / "
                                   "LM Studio) with a known model location.");
  }
}

TEST_F(FolderCommands, LmStudioFolder) {
  const fs::path home = env.home();
  EXPECT_EQ(*lmstudio_model_dir(members), (nlohmann::json{{"installed", false}, {"path", nullptr}}));
  lms = true;
  EXPECT_EQ(*lmstudio_model_dir(members), (nlohmann::json{{"installed", true}, {"path", nullptr}}));
  write_file_model_folder_commands(home / ".lmstudio" / "models");  // a file, not a folder
  fs::create_directories(home / ".cache" / "lm-studio" / "models");
  EXPECT_EQ((*lmstudio_model_dir(members))["path"], (home / ".cache" / "lm-studio" / "models").string());
  fs::remove(home / ".lmstudio" / "models");
  fs::create_directories(home / ".lmstudio" / "models");
  EXPECT_EQ((*lmstudio_model_dir(members))["path"], (home / ".lmstudio" / "models").string());
}

TEST_F(FolderCommands, ImagePartRemoval) {
  const fs::path dir = env.root() / "vision";
  write_file_model_folder_commands(dir / "a.mmproj.gguf");
  write_file_model_folder_commands(dir / "b.mmproj.gguf");
  write_file_model_folder_commands(dir / "B.GGUF");
  EXPECT_EQ(remove_image_part(dir.string(), "sub/a.mmproj.gguf").error().message,
            "Only the image part of a model can be removed here.");
  EXPECT_EQ(remove_image_part(dir.string(), "a.gguf").error().message, "Only the image part of a model can be removed here.");
  EXPECT_EQ(remove_image_part(dir.string(), "b.mmproj.gguf").error().message,
            "The model this image part belongs to is installed, so the part stays.");
  EXPECT_EQ(*remove_image_part(dir.string(), "a.mmproj.gguf"), (nlohmann::json{{"removed", true}}));
  EXPECT_FALSE(fs::exists(dir / "a.mmproj.gguf"));
  EXPECT_EQ(*remove_image_part(dir.string(), "a.mmproj.gguf"), (nlohmann::json{{"removed", false}}));
}

TEST_F(FolderCommands, LeftoverPartialRemoval) {
  write_file_model_folder_commands(engine_dir / "x.download", 10);
  write_file_model_folder_commands(engine_dir / "x.DOWNLOAD");
  write_file_model_folder_commands(env.root() / "outside" / "y.download");
  fs::create_symlink(env.root() / "outside" / "y.download", engine_dir / "link.download");
  EXPECT_EQ(delete_orphan_download(members, (engine_dir / "x.DOWNLOAD").string(), {}).error().message,
            "Only .download partials can be removed here");
  const std::string climbing = (engine_dir / ".." / "outside" / "y.download").string();
  EXPECT_EQ(delete_orphan_download(members, climbing, {}).error().message,
            "That path is not inside a model folder this app downloads into");
  EXPECT_EQ(*delete_orphan_download(members, (engine_dir / "x.download").string(), {}),
            (nlohmann::json{{"status", "deleted"}, {"bytes", 10}}));
  // Only the link goes, never the file it points to.
  ASSERT_TRUE(delete_orphan_download(members, (engine_dir / "link.download").string(), {}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(engine_dir / "link.download")));
  EXPECT_TRUE(fs::exists(env.root() / "outside" / "y.download"));
  // An extra folder of the caller counts as a root.
  EXPECT_TRUE(delete_orphan_download(members, climbing, {(env.root() / "outside").string()}));
}

TEST_F(FolderCommands, OrphanScanDepthSkipsAndOrder) {
  const fs::path root = env.root() / "models";
  write_file_model_folder_commands(root / "a" / "b" / "c" / "deep4.download", 4);
  write_file_model_folder_commands(root / "a" / "b" / "c" / "d" / "deep5.download", 5);
  write_file_model_folder_commands(root / ".cache" / "hidden.download", 6);
  write_file_model_folder_commands(root / "node_modules" / "nm.download", 6);
  write_file_model_folder_commands(root / "Node_Modules" / "seen.download", 3);
  write_file_model_folder_commands(root / "model.DOWNLOAD", 9);
  write_file_model_folder_commands(root / ".download", 9);
  write_file_model_folder_commands(root / "known.download", 9);
  write_file_model_folder_commands(root / "first.download", 3);
  // Node_Modules is reached twice (as a folder of the root and as a root).
  auto found = scan_orphan_downloads({root, root / "Node_Modules"}, {"known"});
  std::vector<std::string> stems;
  for (const auto& orphan : found) stems.push_back(orphan.stem);
  ASSERT_EQ(found.size(), 3u) << ::testing::PrintToString(stems);
  EXPECT_EQ(found[0].stem, "deep4");
  EXPECT_EQ(found[0].dir, (root / "a" / "b" / "c").string());
  // Equal sizes keep the order the scan met them in.
  EXPECT_EQ(std::set<std::string>({found[1].stem, found[2].stem}), (std::set<std::string>{"seen", "first"}));
  EXPECT_EQ(download_stem("flux-dev.safetensors"), "flux-dev");
  EXPECT_EQ(download_stem(".hidden"), ".hidden");
  EXPECT_EQ(download_stem("model"), "model");

  // Through the command: the table's ids are known stems whatever their status.
  members.folders.root_folders = [&](const std::vector<std::string>&) { return std::vector<fs::path>{root}; };
  members.downloads->lock()->emplace("first.safetensors", DownloadEntry{0, 0, 0, "first", "error", {}, ""});
  auto listed = find_orphan_downloads(members, {});
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  EXPECT_EQ(listed[0]["stem"], "known");
  EXPECT_EQ(listed[1]["stem"], "deep4");
  EXPECT_EQ(listed[2]["stem"], "seen");
}

TEST_F(FolderCommands, SpaceCheckNeedsAFolder) {
  members.free_space = [](const fs::path&) { return std::optional<uint64_t>(10ULL << 30); };
  EXPECT_EQ(check_download_space(members, std::nullopt, std::string(""), 5).error().message,
            "check_download_space needs a subfolder or a destDir");
  auto fits = check_download_space(members, std::nullopt, env.root().string(), 5);
  ASSERT_TRUE(fits);
  EXPECT_EQ((*fits)["fits"], true);
  EXPECT_EQ((*fits)["availableBytes"], 10ULL << 30);
  EXPECT_EQ(set_download_limit(members, -1).error().message, "The download limit has to be 0 or a positive number of MB/s.");
}

}  // namespace
}  // namespace velto::files
