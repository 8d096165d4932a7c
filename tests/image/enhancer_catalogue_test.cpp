// Which interpreter runs the prompt enhancer (the qwen3_5 model code and an
// mlx_vlm distribution in its environment, the video engine's before the
// image engine's) and when an enhancer counts as installed (marker, manifest,
// interpreter).
#include <gtest/gtest.h>

#include <fstream>

#include "image/enhancer_catalogue.h"
#include "image/mlx_engine_folders.h"
#include "image/pack_manifest.h"
#include "python/engine_envs.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;

// An environment folder with an interpreter and what the enhancer looks for.
void make_env(const fs::path& venv, bool model_code, bool dist_info) {
  // The interpreter link is made whatever the two flags say, so a row with both false still has a
  // bin/python and fails only for the missing packages. create_symlink throws when the link
  // exists, so this can run once per folder.
  fs::create_directories(venv / "bin");
  fs::create_symlink("/usr/bin/python3", venv / "bin/python");
  // The folder name is fixed at python3.11, whichever version the linked interpreter has.
  const fs::path site = venv / "lib/python3.11/site-packages";
  fs::create_directories(site);
  if (model_code) fs::create_directories(site / "mlx_vlm/models/qwen3_5");
  if (dist_info) {
    fs::create_directories(site / "mlx_vlm-0.6.3.dist-info");
    std::ofstream(site / "mlx_vlm-0.6.3.dist-info/METADATA") << "Name: mlx-vlm\nVersion: 0.6.3\n";
  }
}

TEST(EnhancerCatalogue, TwoModelsInOrderFoundById) {
  ASSERT_EQ(ENHANCER_CATALOGUE.size(), 2u);
  EXPECT_EQ(ENHANCER_CATALOGUE[0].id, "qwen-image-2.1-pe-t2i-4bit");
  EXPECT_FALSE(ENHANCER_CATALOGUE[0].edit);
  EXPECT_TRUE(ENHANCER_CATALOGUE[1].edit);
  // Compares addresses: the lookup must hand back the catalogue's own entry, not one that merely
  // looks equal.
  EXPECT_EQ(find_enhancer("qwen-image-2.1-pe-i2i-4bit"), &ENHANCER_CATALOGUE[1]);
  EXPECT_EQ(find_enhancer("qwen-image-2.1-4bit"), nullptr);
}

TEST(FindEnhancerPython, NeedsTheModelCodeAndTheDistributionInOneEnvironment) {
  // Two flags for each of the two environments, and which one's interpreter must be picked.
  struct Case {
    const char* what;
    bool video_code, video_dist, image_code, image_dist;
    int expected;  // 0 none, 1 video, 2 image
  };
  const Case cases[] = {
      {"nothing set up", false, false, false, false, 0},
      {"video engine complete", true, true, false, false, 1},
      {"video engine without the qwen3_5 code", false, true, false, false, 0},
      {"video engine without the dist-info", true, false, false, false, 0},
      {"only the image engine complete", false, false, true, true, 2},
      {"both complete: the video engine first", true, true, true, true, 1},
      {"the parts split over two environments", true, false, false, true, 0},
  };
  // Every row gets a new TempEnv before the engine folders are asked for, so nothing made for one
  // row counts in the next.
  for (const Case& c : cases) {
    test::TempEnv env;
    make_env(python::video_venv_dir(), c.video_code, c.video_dist);
    make_env(mlx_image_engine_dir() / "venv", c.image_code, c.image_dist);
    // The expected answer is the path of the link inside the environment, not the /usr/bin/python3
    // it points to.
    const std::optional<std::string> expected =
        c.expected == 0 ? std::nullopt
                        : std::optional<std::string>(
                              ((c.expected == 1 ? python::video_venv_dir() : mlx_image_engine_dir() / "venv") /
                               "bin/python")
                                  .string());
    EXPECT_EQ(find_enhancer_python(), expected) << c.what;
  }
}

// Adds the conditions one after another and asks again after each stage, then breaks one of them
// at the end.
TEST(EnhancerInstalled, WantsTheMarkerAVerifiedManifestAndAnInterpreter) {
  test::TempEnv env;
  const fs::path engine = mlx_engine_dir(MlxEngineKind::kImage);
  const std::string id = "qwen-image-2.1-pe-t2i-4bit";
  const fs::path folder = engine / id;
  fs::create_directories(folder / "4bit");
  // "weights" is 7 bytes long, the size the manifest below gives for this file.
  std::ofstream(folder / "4bit/model.safetensors") << "weights";
  EXPECT_FALSE(enhancer_installed(id));

  // Opening and closing the stream leaves an empty file, so the marker counts by being there.
  std::ofstream(pack_user_marker_path(folder, id)).close();
  std::ofstream(folder / ".kh-pack.json") << R"({"revision":"r","files":[{"path":"4bit/model.safetensors","size":7}]})";
  EXPECT_FALSE(enhancer_installed(id)) << "no interpreter yet";

  make_env(python::video_venv_dir(), true, true);
  EXPECT_TRUE(enhancer_installed(id));
  // The interpreter is shared by both models, but this one has no folder, marker or manifest of
  // its own.
  EXPECT_FALSE(enhancer_installed("qwen-image-2.1-pe-i2i-4bit"));

  // Opening the stream empties the file first, so it now holds 14 bytes against the 7 in the
  // manifest. Marker and interpreter are still in place, so the size alone turns the answer.
  std::ofstream(folder / "4bit/model.safetensors") << "weights, grown";
  EXPECT_FALSE(enhancer_installed(id)) << "a file of another size";
}

}  // namespace
}  // namespace velto::image
