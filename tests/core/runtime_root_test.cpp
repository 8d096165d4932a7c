#include "core/runtime_root.h"

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/settings_file.h"
#include "support/temp_env.h"

namespace velto::core {
namespace {

void touch(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

nlohmann::json config() { return load_config_object().object; }

TEST(RuntimeRoot, InstalledMarkersPerKind) {
  test::TempEnv env;
  const fs::path d = env.root() / "m";
  struct Case {
    RuntimeEntryKind kind;
    const char* marker;  // a file, or a folder when it ends in "/"
    bool installed;
  };
  const Case cases[] = {
      {RuntimeEntryKind::kVoice, "install.json", true},
      {RuntimeEntryKind::kVoice, "venv/pyvenv.cfg", true},
      {RuntimeEntryKind::kVoice, "python/", true},
      {RuntimeEntryKind::kVoice, "models/", true},
      {RuntimeEntryKind::kVoice, "install.json/", false},  // a folder is not a file
      {RuntimeEntryKind::kPython, ".kh-python-complete", true},
      {RuntimeEntryKind::kPython, "bin/python3.12", false},
      {RuntimeEntryKind::kPiperVoices, "en_US-amy.ONNX", true},
      {RuntimeEntryKind::kPiperVoices, "en_US-amy.onnx.json", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = d / std::to_string(n++);
    const std::string marker = c.marker;
    if (marker.ends_with("/")) {
      fs::create_directories(folder / marker);
    } else {
      touch(folder / marker);
    }
    EXPECT_EQ(runtime_entry_installed(c.kind, folder), c.installed) << marker;
  }
}

TEST(RuntimeRoot, StatusWithNothingChosenOrInstalled) {
  test::TempEnv env;
  const auto status = runtime_folder_status();
  EXPECT_TRUE(status["chosen"].is_null());
  EXPECT_EQ(status["defaultFolder"], app_data_dir().string());
  ASSERT_EQ(status["entries"].size(), 3u);
  EXPECT_EQ(status["entries"][0]["kind"], "voice");
  EXPECT_EQ(status["entries"][0]["path"], (app_data_dir() / "voice").string());
  EXPECT_EQ(status["entries"][0]["installed"], false);
  EXPECT_EQ(status["entries"][0]["atTarget"], true);
  EXPECT_EQ(status["entries"][2]["path"], (*shell_app_data_dir() / "piper_voices").string());
  EXPECT_EQ(status["moving"], false);
}

TEST(RuntimeRoot, PartInstalledOnlyInTheDefaultIsFoundThere) {
  test::TempEnv env;
  touch(app_data_dir() / "python" / ".kh-python-complete", "12345");
  ASSERT_TRUE(set_runtime_folder((env.root() / "big").string(), runtime_defaults()).has_value());
  const auto status = runtime_folder_status();
  EXPECT_EQ(status["chosen"], (env.root() / "big").string());
  EXPECT_EQ(status["entries"][1]["path"], (app_data_dir() / "python").string());
  EXPECT_EQ(status["entries"][1]["installed"], true);
  EXPECT_EQ(status["entries"][1]["atTarget"], false);
  EXPECT_EQ(status["entries"][1]["bytes"], 5);
  EXPECT_EQ(status["entries"][0]["path"], (env.root() / "big" / "voice").string());
}

TEST(RuntimeRoot, HistoryRules) {
  test::TempEnv env;
  const auto defaults = runtime_defaults();
  auto root = [&](int i) { return (env.root() / ("r" + std::to_string(i))).string(); };
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(set_runtime_folder(root(i), defaults).has_value());
  auto history = config()["runtime_root_history"];
  ASSERT_EQ(history.size(), 8u);
  EXPECT_EQ(history[0], root(8));
  EXPECT_EQ(history[7], root(1));  // r0, the ninth earlier root, is gone

  ASSERT_TRUE(set_runtime_folder(root(5), defaults).has_value());  // chosen again
  history = config()["runtime_root_history"];
  EXPECT_EQ(history[0], root(9));
  EXPECT_EQ(std::count(history.begin(), history.end(), root(5)), 0);

  ASSERT_TRUE(set_runtime_folder("   ", defaults).has_value());  // back to the default
  EXPECT_EQ(config()["runtime_root"], "");
  EXPECT_EQ(config()["runtime_root_history"][0], root(5));
}

TEST(RuntimeRoot, RefusalsLeaveTheSettingsUntouched) {
  test::TempEnv env;
  touch(config_json_path(), R"({"comfyui_port": 9})");
  const auto defaults = runtime_defaults();
  const std::string inside = (app_data_dir() / "python" / "sub").string();
  const std::pair<std::string, std::string> cases[] = {
      {"~/x", "\"~/x starts with ~, and this field uses the path exactly as typed. Use a full path, "
              "for example /mnt/data/Velto AI Runtime."},
      {"relative/x", "\"relative/x is not a full path. Use one that starts at the drive, for example "
                     "/mnt/data/Velto AI Runtime."},
      {inside, inside + " is inside the folder Velto AI keeps its own Python in. Choose a folder outside of it."},
  };
  for (const auto& [path, text] : cases) {
    auto result = set_runtime_folder(path, defaults);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().message, text);
  }
  touch(env.root() / "file");
  auto uncreatable = set_runtime_folder((env.root() / "file" / "sub").string(), defaults);
  ASSERT_FALSE(uncreatable.has_value());
  EXPECT_TRUE(uncreatable.error().message.starts_with("Velto AI cannot create "))
      << uncreatable.error().message;
  EXPECT_EQ(config(), (nlohmann::json{{"comfyui_port", 9}}));
  // Choosing the local data folder itself is allowed.
  EXPECT_TRUE(set_runtime_folder(app_data_dir().string(), defaults).has_value());
}

TEST(RuntimeRoot, UnwritableFolderGetsTheCannotWriteText) {
  test::TempEnv env;
  const fs::path folder = env.root() / "ro";
  fs::create_directories(folder);
  bool mounted = false;
  if (::geteuid() == 0) {
    mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
    if (!mounted) GTEST_SKIP() << "running as root without permission to mount a read-only tmpfs";
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  auto result = set_runtime_folder(folder.string(), runtime_defaults());
  if (mounted) ::umount(folder.c_str());
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("Velto AI cannot write to " + folder.string() + ": "))
      << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with(". Choose a folder your account may write to."));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(fs::exists(config_json_path()));
}

TEST(RuntimeRoot, EntrySizeCountsFilesNotLinks) {
  test::TempEnv env;
  const fs::path tree = env.root() / "t";
  touch(tree / "a", "12345");
  touch(tree / "d" / "b", "123");
  fs::create_symlink(tree / "a", tree / "link");
  EXPECT_EQ(entry_size(tree), 8u);
  EXPECT_EQ(entry_size(env.root() / "missing"), 0u);
}

}  // namespace
}  // namespace velto::core
