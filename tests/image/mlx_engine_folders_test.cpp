// The engine folders' install state, the package version reader and the
// mflux marker, on temporary trees.
#include <gtest/gtest.h>

#include <fstream>

#include "core/paths.h"
#include "image/mflux_engine.h"
#include "image/mlx_engine_folders.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;

void mlx_engine_folders_write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(MlxEngineState, EachMissingPieceDecides) {
  struct Case {
    const char* name;
    bool venv, python, requirements, packages;
    MlxEngineState expected;
  };
  const Case cases[] = {
      {"nothing", false, false, false, false, MlxEngineState::kNotInstalled},
      {"empty venv", true, false, true, true, MlxEngineState::kIncomplete},
      {"no requirements.txt", true, true, false, true, MlxEngineState::kIncomplete},
      {"packages missing", true, true, true, false, MlxEngineState::kIncomplete},
      {"all there", true, true, true, true, MlxEngineState::kReady},
  };
  for (const Case& c : cases) {
    const fs::path engine = test::make_temp_dir("mlx-state");
    if (c.venv) fs::create_directories(engine / "venv");
    if (c.python) mlx_engine_folders_write(engine / "venv/bin/python", "");
    if (c.requirements) mlx_engine_folders_write(engine / "requirements.txt", ENGINE_REQUIREMENTS);
    // A first lib entry that lacks a package, then one that holds all four.
    if (c.venv) fs::create_directories(engine / "venv/lib/python3.10/site-packages/torch");
    if (c.packages) {
      for (const char* name : {"torch", "diffusers", "fastapi", "uvicorn"}) {
        fs::create_directories(engine / "venv/lib/python3.11/site-packages" / name);
      }
    }
    EXPECT_EQ(mlx_engine_state(engine), c.expected) << c.name;
    fs::remove_all(engine);
  }
}

TEST(MlxEngineFolders, FollowTheDataFolders) {
  test::TempEnv env;
  EXPECT_EQ(mlx_image_engine_dir(), core::app_data_dir() / "mlx");
  EXPECT_EQ(mlx_venv_python(), core::app_data_dir() / "mlx/venv/bin/python");
  EXPECT_EQ(mlx_xet_cache_dir(), core::app_data_dir() / "mlx/cache/xet");
  EXPECT_EQ(mlx_engine_dir(MlxEngineKind::kImage), core::app_local_dir() / "mflux");
  EXPECT_EQ(mlx_engine_dir_in("/x", MlxEngineKind::kVideo), fs::path("/x/mlx-video"));
  EXPECT_EQ(mflux_venv_dir(), core::app_data_dir() / "mlx/venv-mflux");
}

TEST(MlxEngineFolders, RequirementsKeepTheTwelvePinsInOrder) {
  std::vector<std::string> pins;
  std::string text(ENGINE_REQUIREMENTS);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] != '#') pins.push_back(line);
    at = end + 1;
  }
  const std::vector<std::string> expected{"torch==2.12.1",       "diffusers==0.38.0",        "transformers==5.12.1",
                                          "accelerate==1.14.0",  "safetensors==0.8.0",       "huggingface_hub==1.21.0",
                                          "sentencepiece==0.2.1", "tokenizers==0.22.2",      "numpy==2.4.6",
                                          "fastapi==0.139.0",    "uvicorn[standard]==0.49.0", "pillow==12.3.0"};
  EXPECT_EQ(pins, expected);
}

TEST(ReadPackageMetadata, MatchesDistributionNamesLikePip) {
  const fs::path site = test::make_temp_dir("site");
  mlx_engine_folders_write(site / "Mlx.Video-0.3.1.dist-info/METADATA", "Metadata-Version: 2.1\nName: mlx-video\nVersion:  0.3.1 \n");
  mlx_engine_folders_write(site / "broken-1.0.dist-info/METADATA", "Name: broken\n");
  mlx_engine_folders_write(site / "other-2.0.dist-info/METADATA", "Version: 2.0\n");
  EXPECT_EQ(read_package_metadata(site, "mlx_video"), "0.3.1");
  EXPECT_EQ(read_package_metadata(site, "broken"), std::nullopt);
  EXPECT_EQ(read_package_metadata(site, "absent"), std::nullopt);
  EXPECT_EQ(read_package_metadata(site / "missing", "other"), std::nullopt);
  fs::remove_all(site);
}

TEST(MfluxEngineReady, TheMarkerMustMatchByteForByte) {
  const std::string pins = mflux_engine_marker_text();
  struct Case {
    const char* name;
    bool python;
    std::optional<std::string> marker;
    bool ready;
  };
  const Case cases[] = {
      {"exact", true, pins, true},
      {"trailing line feed", true, pins + "\n", false},
      {"older pin", true, "mflux==0.21.0" + pins.substr(pins.find('\n')), false},
      {"no marker", true, std::nullopt, false},
      {"no interpreter", false, pins, false},
  };
  for (const Case& c : cases) {
    const fs::path venv = test::make_temp_dir("mflux-venv");
    if (c.python) mlx_engine_folders_write(venv / "bin/python", "");
    if (c.marker) mlx_engine_folders_write(venv / ".kh-mflux-engine", *c.marker);
    EXPECT_EQ(mflux_engine_ready(venv), c.ready) << c.name;
    fs::remove_all(venv);
  }
  EXPECT_TRUE(pins.starts_with("mflux==0.22.0\nmlx==0.32.0\n"));
  EXPECT_TRUE(pins.ends_with("\nsentencepiece==0.2.1"));
}

}  // namespace
}  // namespace velto::image
