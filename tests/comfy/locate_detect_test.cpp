// Finding ComfyUI: the locator (fixed places, resolve rules, deep search) and
// the detection list (order, sources, skip lists, links, the cap).
#include <gtest/gtest.h>

#include "comfy/comfy_detect.h"
#include "comfy/comfy_locate.h"
#include "comfy/comfy_python.h"
#include "comfy_test_fixture.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using test::comfy::Env;
using test::comfy::make_comfy_folder;
using test::comfy::write_file;

fs::path nest(fs::path base, int levels) {
  for (int i = 1; i <= levels; ++i) base /= "d" + std::to_string(i);
  return base;
}

class Locate : public ::testing::Test {
 protected:
  Env env;
};

TEST_F(Locate, EnvironmentVariableNamesThePortableOuterFolder) {
  auto outer = env.root() / "ComfyUI_windows_portable";
  make_comfy_folder(outer / "ComfyUI");
  env.set("COMFYUI_PATH", outer.string());
  EXPECT_EQ(find_comfyui_path(), outer / "ComfyUI");
}

TEST_F(Locate, SavedPathThatIsNoComfyFolderIsPassedOver) {
  write_file(env.config_json(), R"({"comfyui_path": "/nowhere"})");
  make_comfy_folder(env.home() / "Documents" / "ComfyUI");
  EXPECT_EQ(find_comfyui_path(), env.home() / "Documents" / "ComfyUI");
}

TEST_F(Locate, DeepHomeSearchFindsANamedFolderSevenLevelsDown) {
  make_comfy_folder(nest(env.home() / "projects", 5) / "COMFYUI");
  EXPECT_EQ(find_comfyui_path(), nest(env.home() / "projects", 5) / "COMFYUI");
}

TEST_F(Locate, DeepHomeSearchFindsTheComfyUISubfolderOfALevelSevenFolder) {
  make_comfy_folder(nest(env.home() / "projects", 6) / "ComfyUI");
  EXPECT_EQ(find_comfyui_path(), nest(env.home() / "projects", 6) / "ComfyUI");
}

TEST_F(Locate, DeepSearchLimitsSkipsAndLinks) {
  make_comfy_folder(nest(env.home() / "deep", 7) / "ComfyUI");  // nine levels below home
  make_comfy_folder(env.home() / "node_modules" / "ComfyUI");
  make_comfy_folder(env.home() / ".hidden" / "ComfyUI");
  auto elsewhere = env.root() / "elsewhere";
  make_comfy_folder(elsewhere / "ComfyUI");
  fs::create_directory_symlink(elsewhere, env.home() / "linked");
  EXPECT_EQ(find_comfyui_path(), std::nullopt);
}

TEST_F(Locate, DesktopAppFolderWithoutWorkingFolderResolvesToNothing) {
  write_file(env.root() / "app" / "ComfyUI.exe", "");
  EXPECT_EQ(resolve_comfy_folder(env.root() / "app"), std::nullopt);
  make_comfy_folder(env.home() / "Documents" / "ComfyUI");
  EXPECT_EQ(resolve_comfy_folder(env.root() / "app"), env.home() / "Documents" / "ComfyUI");
}

TEST_F(Locate, TorchInVersionedSitePackagesCounts) {
  auto env_dir = env.root() / "env";
  fs::create_directories(env_dir / "lib" / "python3.12" / "site-packages" / "torch");
  EXPECT_TRUE(site_packages_has(env_dir));
  EXPECT_TRUE(interpreter_has_torch(env_dir / "bin" / "python"));
  EXPECT_FALSE(site_packages_has(env.root() / "nothing"));
  EXPECT_FALSE(site_packages_has(""));
}

class Detect : public ::testing::Test {
 protected:
  Env env;
};

TEST_F(Detect, OrderSourcesAndOneEntryPerInstall) {
  auto home_install = make_comfy_folder(env.home() / "ComfyUI");
  // The same install again, through a link named by the variable: listed once,
  // under the earlier source.
  fs::create_directory_symlink(home_install, env.root() / "alias");
  env.set("COMFYUI_PATH", (env.root() / "alias").string());
  auto portable = env.home() / "Documents" / "portable";
  make_comfy_folder(portable / "ComfyUI");
  write_file(portable / "python_embeded" / "bin" / "python", "");
  make_comfy_folder(env.home() / "Downloads" / "x" / "ComfyUI");
  auto entries = detect_all_comfyui_installs();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, (env.root() / "alias").string());
  EXPECT_EQ(entries[0].source, "COMFYUI_PATH env var");
  // The deep scan's order among its own hits follows the folder listing.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(entries[i].source, "home (deep scan)");
    EXPECT_EQ(entries[i].has_embedded_python, entries[i].path == (portable / "ComfyUI").string());
  }
  EXPECT_FALSE(entries[0].complete);
  auto json = installs_json(entries);
  EXPECT_EQ(json[0].dump(), nlohmann::ordered_json({{"path", entries[0].path},
                                                     {"source", "COMFYUI_PATH env var"},
                                                     {"has_embedded_python", false},
                                                     {"complete", false}})
                                .dump());
}

TEST_F(Detect, SkipListsAndTheComfyMark) {
  make_comfy_folder(env.home() / "AppData" / "ComfyUI");
  make_comfy_folder(env.home() / "appdata" / "ComfyUI");
  make_comfy_folder(env.home() / ".venv" / "ComfyUI");
  make_comfy_folder(env.home() / "node_modules" / "ComfyUI");
  // main.py without "comfy": the scan descends into it instead.
  write_file(env.home() / "tool" / "main.py", "");
  make_comfy_folder(env.home() / "tool" / "inner");
  make_comfy_folder(nest(env.home() / "far", 4));  // five levels below home: too deep
  auto entries = detect_all_comfyui_installs();
  ASSERT_EQ(entries.size(), 2u);
  std::set<std::string> paths = {entries[0].path, entries[1].path};
  EXPECT_TRUE(paths.contains((env.home() / "appdata" / "ComfyUI").string()));
  EXPECT_TRUE(paths.contains((env.home() / "tool" / "inner").string()));
}

TEST_F(Detect, StopsAtSixteenEntries) {
  for (int i = 0; i < 20; ++i) make_comfy_folder(env.home() / "many" / ("c" + std::to_string(i)));
  EXPECT_EQ(detect_all_comfyui_installs().size(), 16u);
}

TEST_F(Detect, CompleteWhenTheVenvHoldsTorch) {
  auto folder = make_comfy_folder(env.home() / "ComfyUI");
  fs::create_directories(folder / "venv" / "lib" / "python3.11" / "site-packages" / "torch");
  auto entries = detect_all_comfyui_installs();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].complete);
  EXPECT_EQ(entries[0].source, "home");
}

}  // namespace
}  // namespace velto::comfy
