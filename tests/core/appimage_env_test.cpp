#include <gtest/gtest.h>

#include <cstdlib>

#include "app/appimage_env.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

TEST(AppImageEnvTest, DropsOnlyVariablesPointingIntoTheMount) {
  struct Case {
    const char* home;    // PYTHONHOME, nullptr = unset
    const char* path;    // PYTHONPATH
    const char* appdir;  // APPDIR
    bool home_dropped;
    bool path_dropped;
  };
  const Case cases[] = {
      {nullptr, "/tmp/.mount_abc123/usr/lib/python3", nullptr, false, true},
      {nullptr, "/opt/lib:/tmp/.mount_x/lib", nullptr, false, true},
      {nullptr, "/tmp/.mount_", nullptr, false, true},
      {nullptr, "/tmp/.mount", nullptr, false, false},
      {nullptr, "C:\\Python\\Lib", nullptr, false, false},
      {"/opt/app/usr", "/usr/lib/python3", "/opt/app", true, false},
      {"/opt", nullptr, "/opt/app", false, false},
      {"/opt/app/usr", nullptr, "   ", false, false},
      {"/opt/app/usr", nullptr, "", false, false},
      {"   ", "  ", nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.home ? c.home : "-") + " | " + (c.path ? c.path : "-"));
    test::TempEnv env;
    env.set("PYTHONHOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
    env.set("PYTHONPATH", c.path ? std::optional<std::string>(c.path) : std::nullopt);
    env.set("APPDIR", c.appdir ? std::optional<std::string>(c.appdir) : std::nullopt);
    drop_appimage_python_vars();
    EXPECT_EQ(std::getenv("PYTHONHOME") == nullptr, c.home_dropped || c.home == nullptr);
    EXPECT_EQ(std::getenv("PYTHONPATH") == nullptr, c.path_dropped || c.path == nullptr);
  }
}

}  // namespace
}  // namespace velto::core
