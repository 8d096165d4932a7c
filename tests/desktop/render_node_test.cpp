// The GPU check that chooses WebKit's hardware-acceleration policy.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/render_node.h"
#include "support/temp_env.h"

namespace velto::desktop {
namespace {

TEST(RenderNode, OnlyARenderNodeCountsAsAGpu) {
  test::TempEnv env;
  struct Case {
    const char* name;
    std::vector<const char*> entries;
    bool expected;
  };
  const Case cases[] = {
      {"no dri folder", {}, false},
      {"display card only", {"card0"}, false},
      {"card and render node", {"card0", "renderD128"}, true},
      {"by-path links only", {"by-path"}, false},
  };
  for (const Case& c : cases) {
    auto dri = env.root() / c.name;
    if (!c.entries.empty()) std::filesystem::create_directories(dri);
    for (const char* entry : c.entries) std::ofstream(dri / entry) << "";
    EXPECT_EQ(gpu_render_node_present(dri), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velto::desktop
