#include "app/tool_launchers.h"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

namespace fs = std::filesystem;

void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

// Waits for a file written by a detached child.
std::string wait_for_file(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::string text;
    if (in && std::getline(in, text) && !text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

TEST(AndroidStudio, FoundInHomeAndStartedOnTheAbsoluteFolder) {
  test::TempEnv env;
  env.set("PATH", (env.root() / "bin").string() + ":/usr/bin:/bin");
  EXPECT_FALSE(android_studio_available());
  EXPECT_EQ(open_in_android_studio(env.root().string()).error().message,
            "Android Studio was not found on this machine.");

  const fs::path marker = env.root() / "args";
  write_script(env.home() / "android-studio/bin/studio.sh", "echo \"$@\" > \"" + marker.string() + "\"");
  EXPECT_TRUE(android_studio_available());

  EXPECT_EQ(open_in_android_studio((env.root() / "missing").string()).error().message,
            "The folder '" + (env.root() / "missing").string() + "' does not exist.");
  EXPECT_FALSE(fs::exists(marker)) << "the launcher ran for a missing folder";

  fs::create_directories(env.root() / "-project");
  const fs::path previous = fs::current_path();
  fs::current_path(env.root());
  const auto opened = open_in_android_studio("-project");
  fs::current_path(previous);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(wait_for_file(marker), fs::canonical(env.root() / "-project").string());
}

TEST(AndroidStudio, FoundOnPath) {
  test::TempEnv env;
  env.set("PATH", (env.root() / "bin").string() + ":/usr/bin:/bin");
  write_script(env.root() / "bin" / "android-studio", "exit 0");
  EXPECT_TRUE(android_studio_available());
}

TEST(AppHub, RunsTheToolOfTheTableOnly) {
  test::TempEnv env;
  env.set("PATH", (env.root() / "bin").string() + ":/usr/bin:/bin");
  const fs::path marker = env.root() / "arduino-args";
  write_script(env.root() / "bin" / "arduino-cli", "echo \"$@\" > \"" + marker.string() + "\"");
  write_script(env.root() / "bin" / "openscad", "exit 3");
  write_script(env.root() / "bin" / "blender",
               "echo $$ > \"" + (env.root() / "pid").string() + "\"; exec sleep 30");

  EXPECT_TRUE(app_hub_check_installed("arduino-cli"));
  EXPECT_EQ(wait_for_file(marker), "version");
  EXPECT_FALSE(app_hub_check_installed("openscad"));
  EXPECT_FALSE(app_hub_check_installed("Blender"));
  EXPECT_FALSE(app_hub_check_installed("arduino"));

  EXPECT_FALSE(app_hub_check_installed("blender", std::chrono::milliseconds(300)));
  const std::string pid = wait_for_file(env.root() / "pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_FALSE(fs::exists("/proc/" + pid + "/stat")) << "the hanging tool still runs";
}

}  // namespace
}  // namespace velto::core
