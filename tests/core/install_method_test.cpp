#include "app/install_method.h"

#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

namespace fs = std::filesystem;

bool has_probe_file(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".kh-update-write-probe-")) return true;
  }
  return false;
}

TEST(InstallMethod, AppImageVariableDecidesKindAndPath) {
  test::TempEnv env;
  const fs::path image = env.root() / "Velto.AI.AppImage";
  env.set("APPIMAGE", image.string());
  auto method = probe_install_method();
  EXPECT_EQ(method.kind, "appimage");
  EXPECT_EQ(method.exe_path, image.string());
  EXPECT_TRUE(method.writable);
  EXPECT_FALSE(has_probe_file(env.root()));

  env.set("APPIMAGE", "");
  method = probe_install_method();
  EXPECT_EQ(method.exe_path, fs::read_symlink("/proc/self/exe").string());
  EXPECT_NE(method.kind, "appimage");
}

TEST(InstallMethod, PackageOwnerAndWritableFolder) {
  test::TempEnv env;
  env.set("APPIMAGE", std::nullopt);
  EXPECT_EQ(probe_install_method_for("/usr/bin/env").kind, "deb");
  const fs::path own = env.root() / "velto";
  EXPECT_EQ(probe_install_method_for(own).kind, "unknown");
  EXPECT_TRUE(probe_install_method_for(own).writable);
  EXPECT_FALSE(has_probe_file(env.root()));
}

TEST(InstallMethod, UnwritableFolderAndPlantedLink) {
  test::TempEnv env;
  const fs::path folder = env.root() / "locked";
  fs::create_directories(folder);
  // A link planted at the probe's name must not make the probe write through it.
  const fs::path victim = env.root() / "victim";
  { std::ofstream(victim) << "keep"; }
  fs::create_symlink(victim, folder / (".kh-update-write-probe-" + std::to_string(::getpid())));
  EXPECT_TRUE(folder_accepts_new_file(folder));
  EXPECT_EQ(fs::file_size(victim), 4u);
  EXPECT_FALSE(has_probe_file(folder));

  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder anyway";
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(folder_accepts_new_file(folder));
  fs::permissions(folder, fs::perms::owner_all);
}

}  // namespace
}  // namespace velto::core
