// The folder overview of the settings page, with a running ComfyUI's folder
// map served by the API stand-in.
#include <gtest/gtest.h>

#include "api_standin.h"
#include "app/app_state.h"
#include "comfy/folder_targets.h"
#include "comfy_test_fixture.h"
#include "engine/model_targets.h"
#include "support/loopback_port.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::comfy::write_file;

class FolderTargets : public ::testing::Test {
 protected:
  // The cache is cleared here and again in TearDown, so nothing remembered from one test's server
  // or folders reaches the next. Only the ComfyUI folder itself is made, without any model folders
  // below it.
  void SetUp() override {
    files::clear_comfy_targets_cache();
    // Env removes LOCALAPPDATA but not APPDATA, which could otherwise bring in settings from the
    // machine running the test.
    env.set("APPDATA", std::nullopt);
    comfy = env.root() / "ComfyUI";
    fs::create_directories(comfy);
    state.comfyui_host.set("127.0.0.1");
    state.comfyui_port.set(standin.port());
    state.comfyui_path->set(comfy.string());
  }
  void TearDown() override { files::clear_comfy_targets_cache(); }
  // Passing through text gives a plain json value, so the comparisons below don't depend on key
  // order.
  json reply() { return json::parse(comfy_folder_targets(state).dump()); }
  // A missing key gives a null value, and indexing that yields null again, so an absent row shows
  // up as a failed comparison and not as an exception.
  json row(const json& answer, const std::string& key) {
    for (const auto& model : answer["models"]) {
      if (model["key"] == key) return model;
    }
    return json();
  }

  test::comfy::Env env;
  test::comfy::ApiStandin standin;
  app::AppState state{app::AppStateInit{}};
  fs::path comfy;
};

TEST_F(FolderTargets, StoppedComfyUIWithoutUserFolders) {
  // Nothing listens on this port, so no folder map can be fetched and each row has to come from
  // the ComfyUI folder.
  state.comfyui_port.set(test::unused_loopback_port());
  auto answer = reply();
  ASSERT_EQ(answer["shown"], true);
  std::vector<std::string> keys;
  for (const auto& model : answer["models"]) {
    keys.push_back(model["key"]);
    EXPECT_EQ(model["dir"], (comfy / "models" / model["key"].get<std::string>()).string());
    EXPECT_EQ(model["source"], "ComfyUI folder");
  }
  // Comparing vectors fixes the order of the rows as well as their keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"checkpoints", "diffusion_models", "loras", "vae", "text_encoders",
                                            "upscale_models"}));
  EXPECT_EQ(answer["input"], (comfy / "input").string());
  EXPECT_EQ(answer["output"], (comfy / "output").string());
  EXPECT_EQ(answer["sources"], json::array());
  EXPECT_EQ(answer["problems"], json::array());
}

TEST_F(FolderTargets, UserFolderThenRunningComfyUIThenComfyUIFolder) {
  auto store = env.root() / "store";
  fs::create_directories(store / "loras");
  // Only the parent is made; the "vae" folder named in the YAML stays missing, and an existing
  // parent is enough for it to be chosen.
  fs::create_directories(store / "vae-parent");
  const std::string yaml = (comfy / "extra_model_paths.yaml").string();
  // The checkpoints entry lacks even its parent folder, so it is passed over and the running
  // ComfyUI's map decides that row.
  write_file(yaml, "mine:\n  loras: " + (store / "loras").string() + "\n  vae: " + (store / "vae-parent" / "vae").string() +
                       "\n  checkpoints: " + (store / "gone" / "ckpt").string() + "\n");
  // For checkpoints the second path wins because its last part matches the key, ignoring case and
  // the trailing slash. No diffusion_models path matches its key, so the one on offer is taken.
  // The loras paths lose to the user's YAML.
  standin.post("/__state",
               {{"folder_paths",
                 {{"loras", {"/running/extra", "/running/models/loras"}},
                  {"checkpoints", {"/running/extra-ckpt", "/running/models/Checkpoints/"}},
                  {"diffusion_models", {"/running/unet-only"}}}}});
  auto answer = reply();
  EXPECT_EQ(row(answer, "loras"), (json{{"key", "loras"}, {"dir", (store / "loras").string()}, {"source", yaml}}));
  EXPECT_EQ(row(answer, "vae")["dir"], (store / "vae-parent" / "vae").string());
  EXPECT_EQ(row(answer, "checkpoints"),
            (json{{"key", "checkpoints"}, {"dir", "/running/models/Checkpoints/"}, {"source", "running ComfyUI"}}));
  EXPECT_EQ(row(answer, "diffusion_models")["dir"], "/running/unet-only");
  // Neither the YAML nor the running map names this type, which leaves the last of the three
  // sources.
  EXPECT_EQ(row(answer, "upscale_models")["source"], "ComfyUI folder");
  EXPECT_EQ(answer["sources"], json::array({yaml}));
}

TEST_F(FolderTargets, RemoteHostOrNoFolderShowsNothing) {
  // The unclosed bracket makes the YAML unparsable; the reply must carry that as one problem
  // instead of failing.
  write_file(comfy / "extra_model_paths.yaml", "s: [broken\n");
  auto problems = reply()["problems"];
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].get<std::string>().find(": not readable YAML: ") != std::string::npos);

  // An unset folder and one of only spaces count the same.
  for (std::optional<std::string> folder : {std::optional<std::string>{}, std::optional<std::string>{"  "}}) {
    state.comfyui_path->set(folder);
    EXPECT_EQ(reply(), (json{{"shown", false}}));
  }
  // The valid folder is put back first, so the non-loopback host is the only reason left for an
  // empty reply.
  state.comfyui_path->set(comfy.string());
  state.comfyui_host.set("192.0.2.7");
  EXPECT_EQ(reply(), (json{{"shown", false}}));
}

// Matching ignores case and outer spaces, but the path comes back exactly as the map holds it. The
// lookup returns both paths of the type, where comfy_folder_type_dirs settles on one.
TEST(FolderTypeDirs, TrimmedCaseFoldedAndNoPaths) {
  ComfyFolderMap map = {{"loras", {"/x/extra", "/x/models/LoRAs/"}}};
  EXPECT_EQ(comfy_folder_type_dirs(map, " LoRAs "), "/x/models/LoRAs/");
  EXPECT_EQ(comfy_folder_type_dirs(map, "a/b"), std::nullopt);
  EXPECT_EQ(comfy_folder_lookup(map, "LORAS").size(), 2u);
}

}  // namespace
}  // namespace velto::comfy
