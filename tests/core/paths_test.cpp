/*
 * Checks which folders the path functions return as the environment changes. TempEnv supplies a
 * private home and data folder, and each test then alters or removes single variables before
 * asking again, so the paths must be worked out from the current environment on each call.
 */
#include <gtest/gtest.h>

#include "core/paths.h"
#include "support/temp_env.h"

namespace velto::core {
namespace {

TEST(PathsTest, FoldersFollowXdgDataHome) {
  test::TempEnv env;
  EXPECT_EQ(config_json_path(), env.data_home() / "velto-ai" / "config.json");
  EXPECT_EQ(app_data_dir(), env.data_home() / "velto-ai");
  EXPECT_EQ(log_dir(), env.data_home() / "velto-ai" / "logs");
  EXPECT_EQ(agent_workspace_dir(), env.home() / "agent-workspace");
  EXPECT_EQ(appdata_product_dir().value(), env.data_home() / "Velto AI");
  EXPECT_EQ(shell_app_data_dir().value(), env.data_home() / "com.marrowfield.velto-ai");
}

// XDG_DATA_HOME is still set here, so this shows which of the two takes precedence.
TEST(PathsTest, AppDataWinsForTheProductFolder) {
  test::TempEnv env;
  env.set("APPDATA", (env.root() / "roaming").string());
  EXPECT_EQ(appdata_product_dir().value(), env.root() / "roaming" / "Velto AI");
}

// With neither variable set, the plain path functions fall back to ".", while the two that return
// a result report an error.
TEST(PathsTest, UnresolvableKnownFoldersFallBackToTheCurrentFolder) {
  test::TempEnv env;
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(config_json_path(), std::filesystem::path(".") / "velto-ai" / "config.json");
  EXPECT_EQ(images_dir(), std::filesystem::path(".") / "velto-ai" / "images");
  EXPECT_EQ(app_data_dir(), app_config_dir());
  EXPECT_EQ(app_local_dir(), std::filesystem::path(".") / "velto-ai");
  EXPECT_EQ(home_dir(), std::filesystem::path("."));
  EXPECT_FALSE(appdata_product_dir().has_value());
  EXPECT_EQ(appdata_product_dir().error().message, "APPDATA not set");
  EXPECT_FALSE(shell_app_data_dir().has_value());
}

// A relative value counts as unset, which leads to the default under the home folder.
TEST(PathsTest, RelativeXdgDataHomeIsIgnored) {
  test::TempEnv env;
  env.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(app_config_dir(), env.home() / ".local" / "share" / "velto-ai");
}

}  // namespace
}  // namespace velto::core
