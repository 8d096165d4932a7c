// Finding ComfyUI: the locator (fixed places, resolve rules, deep search), the
// detection list (order, sources, skip lists, links, the cap) and the machine
// Python chosen for a folder without an environment of its own.
#include <gtest/gtest.h>

#include "comfy/comfy_detect.h"
#include "comfy/comfy_locate.h"
#include "comfy/comfy_python.h"
#include "python/torch_packages.h"
#include "comfy_test_fixture.h"
#include "core/logging.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using test::comfy::Env;
using test::comfy::make_comfy_folder;
using test::comfy::write_file;

// Only builds the path and creates nothing: nest(base, 2) is base/d1/d2, and 0 levels gives base
// back.
fs::path nest(fs::path base, int levels) {
  for (int i = 1; i <= levels; ++i) base /= "d" + std::to_string(i);
  return base;
}

class Locate : public ::testing::Test {
 protected:
  Env env;
};

// The variable names the folder around the install, and the answer must be the inner folder that
// holds main.py.
TEST_F(Locate, EnvironmentVariableNamesThePortableOuterFolder) {
  auto outer = env.root() / "ComfyUI_windows_portable";
  make_comfy_folder(outer / "ComfyUI");
  env.set("COMFYUI_PATH", outer.string());
  EXPECT_EQ(find_comfyui_path(), outer / "ComfyUI");
}

// A saved path that doesn't exist must not end the search; the fixed places are still tried.
TEST_F(Locate, SavedPathThatIsNoComfyFolderIsPassedOver) {
  write_file(env.config_json(), R"({"comfyui_path": "/nowhere"})");
  make_comfy_folder(env.home() / "Documents" / "ComfyUI");
  EXPECT_EQ(find_comfyui_path(), env.home() / "Documents" / "ComfyUI");
}

// Counting from home, "projects" is level 1, d5 is level 6 and COMFYUI is level 7. The capitals
// show that the name is matched without regard to case.
TEST_F(Locate, DeepHomeSearchFindsANamedFolderSevenLevelsDown) {
  make_comfy_folder(nest(env.home() / "projects", 5) / "COMFYUI");
  EXPECT_EQ(find_comfyui_path(), nest(env.home() / "projects", 5) / "COMFYUI");
}

// Here d6 is level 7 and the install lies on level 8. It is found only because a level 7 folder is
// still checked for a ComfyUI subfolder.
TEST_F(Locate, DeepHomeSearchFindsTheComfyUISubfolderOfALevelSevenFolder) {
  make_comfy_folder(nest(env.home() / "projects", 6) / "ComfyUI");
  EXPECT_EQ(find_comfyui_path(), nest(env.home() / "projects", 6) / "ComfyUI");
}

// Each install is out of reach for its own reason: depth, a skipped name, a hidden folder, a link
// leading out of home. Finding any one of them fails the test.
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
  // An empty file will do, as the name alone marks the app folder. The first call must come before
  // Documents/ComfyUI exists, because the second one resolves to it.
  write_file(env.root() / "app" / "ComfyUI.exe", "");
  EXPECT_EQ(resolve_comfy_folder(env.root() / "app"), std::nullopt);
  make_comfy_folder(env.home() / "Documents" / "ComfyUI");
  EXPECT_EQ(resolve_comfy_folder(env.root() / "app"), env.home() / "Documents" / "ComfyUI");
}

// No interpreter file is created, so the answer has to come from the folder layout around the
// given path. An empty path counts as having no torch.
TEST_F(Locate, TorchInVersionedSitePackagesCounts) {
  auto env_dir = env.root() / "env";
  fs::create_directories(env_dir / "lib" / "python3.12" / "site-packages" / "torch");
  EXPECT_TRUE(python::site_packages_has(env_dir));
  EXPECT_TRUE(interpreter_has_torch(env_dir / "bin" / "python"));
  EXPECT_FALSE(python::site_packages_has(env.root() / "nothing"));
  EXPECT_FALSE(python::site_packages_has(""));
}

class Detect : public ::testing::Test {
 protected:
  Env env;
};

// Five paths lead to installs or their surroundings, but only three installs are distinct: the
// linked one, the portable one and the one under Downloads.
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
  // The entry keeps the spelling of the link, not the folder it points to.
  EXPECT_EQ(entries[0].path, (env.root() / "alias").string());
  EXPECT_EQ(entries[0].source, "COMFYUI_PATH env var");
  // The deep scan's order among its own hits follows the folder listing.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(entries[i].source, "home (deep scan)");
    // python_embeded lies beside the ComfyUI folder, not inside it, and only the portable install
    // has one.
    EXPECT_EQ(entries[i].has_embedded_python, entries[i].path == (portable / "ComfyUI").string());
  }
  EXPECT_FALSE(entries[0].complete);
  auto json = installs_json(entries);
  // Comparing the dumped text of an ordered_json also pins the order of the keys.
  EXPECT_EQ(json[0].dump(), nlohmann::ordered_json({{"path", entries[0].path},
                                                     {"source", "COMFYUI_PATH env var"},
                                                     {"has_embedded_python", false},
                                                     {"complete", false}})
                                .dump());
}

// The skip list is case-sensitive here: "AppData" is skipped while "appdata" is searched. That and
// tool/inner are the two hits expected, and "inner" shows that the folder's name plays no part.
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
  // A set, because the order of deep scan hits follows the directory listing.
  std::set<std::string> paths = {entries[0].path, entries[1].path};
  EXPECT_TRUE(paths.contains((env.home() / "appdata" / "ComfyUI").string()));
  EXPECT_TRUE(paths.contains((env.home() / "tool" / "inner").string()));
}

// All twenty lie two levels below home, well within the scan's depth, so only the cap can reduce
// the count.
TEST_F(Detect, StopsAtSixteenEntries) {
  for (int i = 0; i < 20; ++i) make_comfy_folder(env.home() / "many" / ("c" + std::to_string(i)));
  EXPECT_EQ(detect_all_comfyui_installs().size(), 16u);
}

// An empty torch folder inside the install's own venv is enough for complete. The source is "home"
// and not the deep scan, since the fixed place is looked at first.
TEST_F(Detect, CompleteWhenTheVenvHoldsTorch) {
  auto folder = make_comfy_folder(env.home() / "ComfyUI");
  fs::create_directories(folder / "venv" / "lib" / "python3.11" / "site-packages" / "torch");
  auto entries = detect_all_comfyui_installs();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].complete);
  EXPECT_EQ(entries[0].source, "home");
}

class PickPython : public ::testing::Test {
 protected:
  // The observer counts the log lines that announce a new binding, which tells a fresh choice from
  // a remembered one. It captures this fixture, so TearDown has to remove it before the fixture
  // goes away.
  void SetUp() override {
    folder = make_comfy_folder(env.home() / "bare");
    core::testing::set_log_observer([this](core::LogLevel, std::string_view, std::string_view message, const auto&) {
      if (message == "comfyui without venv bound to the python that holds torch") ++bindings;
    });
  }
  void TearDown() override { core::testing::set_log_observer({}); }

  // An interpreter path whose environment holds torch (a folder check; the
  // file itself never runs).
  std::string with_torch(const std::string& name) {
    fs::create_directories(env.root() / name / "lib" / "python3.11" / "site-packages" / "torch");
    write_file(env.root() / name / "bin" / "python", "");
    return (env.root() / name / "bin" / "python").string();
  }
  // Reads the file afresh on each call; a missing file or key gives null.
  nlohmann::json remembered() { return test::comfy::read_json(env.config_json())["comfyui_python"]; }

  Env env;
  fs::path folder;
  int bindings = 0;
};

TEST_F(PickPython, RemembersItsChoiceAndKeepsItWhileItHoldsTorch) {
  const std::string first = with_torch("first");
  const std::string second = with_torch("second");
  // An unrelated setting, checked at the end to show that saving a choice keeps the other keys.
  write_file(env.config_json(), R"({"comfyui_port": 8190})");

  EXPECT_EQ(pick_comfyui_python(folder, first), first);
  EXPECT_EQ(remembered(), (nlohmann::json{{"comfyui", folder.string()}, {"python", first}}));
  EXPECT_EQ(bindings, 1);

  // The remembered interpreter comes before the app's own, without a new write.
  EXPECT_EQ(pick_comfyui_python(folder, second), first);
  EXPECT_EQ(bindings, 1);

  // Once it lost torch, another choice replaces it; other keys stay.
  fs::remove_all(env.root() / "first" / "lib");
  // The file first/bin/python is still there; losing the torch folder alone disqualifies it.
  EXPECT_EQ(pick_comfyui_python(folder, second), second);
  EXPECT_EQ(remembered()["python"], second);
  EXPECT_EQ(bindings, 2);
  EXPECT_EQ(test::comfy::read_json(env.config_json())["comfyui_port"], 8190);
}

// An entry counts when its folder is the same place, however spelled, and its interpreter is not
// blank once trimmed. Otherwise the app's own interpreter is chosen, which also holds torch here,
// so the result shows which of the two was used.
TEST_F(PickPython, WhatCountsAsTheRememberedChoice) {
  const std::string kept = with_torch("kept");
  const std::string app = with_torch("app");
  struct Case {
    const char* name;
    nlohmann::json entry;
    std::string chosen;
  };
  const Case cases[] = {
      {"same folder, padded text", {{"comfyui", folder.string()}, {"python", "  " + kept + "\n"}}, kept},
      {"same folder, other spelling",
       {{"comfyui", (folder.parent_path() / "." / "bare").string()}, {"python", kept}},
       kept},
      {"another folder", {{"comfyui", (env.home() / "other").string()}, {"python", kept}}, app},
      {"blank interpreter", {{"comfyui", folder.string()}, {"python", "   "}}, app},
      {"not an object", nlohmann::json(kept), app},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for each case, so a choice saved by the previous one cannot carry over.
    write_file(env.config_json(), nlohmann::json({{"comfyui_python", c.entry}}).dump());
    EXPECT_EQ(pick_comfyui_python(folder, app), c.chosen);
  }
}

// Interpreters whose paths differ only in letter case are one candidate: the
// first spelling is asked, the second never runs.
TEST_F(PickPython, OneCandidatePerPathIgnoringLetterCase) {
  const fs::path runs = env.root() / "runs.log";
  for (const char* name : {"py", "PY"}) {
    // Each script logs its folder's name and then fails, so neither can be chosen and the log
    // shows which ones ran.
    write_file(env.root() / name / "python3", "#!/bin/sh\necho " + std::string(name) + " >> '" + runs.string() +
                                                   "'\nexit 1\n");
    fs::permissions(env.root() / name / "python3", fs::perms::owner_all);
  }
  env.set("PATH", (env.root() / "py").string() + ":/usr/bin:/bin");
  // The app's interpreter is asked ahead of the one on PATH, so "PY" is the spelling that runs and
  // "py" is dropped as its duplicate.
  EXPECT_EQ(pick_comfyui_python(folder, (env.root() / "PY" / "python3").string()), std::nullopt);
  EXPECT_EQ(test::comfy::read_file(runs), "PY\n");
  // With nothing chosen, no config file is created and no binding is logged.
  EXPECT_FALSE(fs::exists(env.config_json()));
  EXPECT_EQ(bindings, 0);
}

}  // namespace
}  // namespace velto::comfy
