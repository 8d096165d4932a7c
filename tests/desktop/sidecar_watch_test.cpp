// The engine watchdog over real children in the engine records.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "desktop/sidecar_watch.h"
#include "process/spawn.h"
#include "support/temp_env.h"

namespace velto::desktop {
using namespace velto::app;
namespace {

// A child that ends by itself is placed in the engine record, and the watcher's callback collects
// what it reports while the test thread polls. After the first event, one check by hand must find
// nothing more and the record must be empty.
TEST(SidecarWatch, AnExitedEngineIsReportedExactlyOnce) {
  test::TempEnv env;
  app::AppState state{app::AppStateInit{}};
  process::ChildCommand sleeper("sleep");
  // 0.2 s is ten times the 20 ms given to the watcher, so it normally starts while the child still
  // runs.
  sleeper.arg("0.2");
  auto child = process::spawn_child(sleeper);
  ASSERT_TRUE(child) << child.error().message;
  *state.engine_server.lock() = engine::EngineServer{std::move(*child), 8127, "/m.gguf", {}};

  std::mutex mutex;
  std::vector<nlohmann::json> events;
  auto watch = start_watch_sidecars(
      state,
      [&](const std::string& event, const nlohmann::json& payload) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(event, "kh-sidecar-gone");
        events.push_back(payload);
      },
      std::chrono::milliseconds(20));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      // The inner scope frees the mutex before the sleep, so the callback can push.
      std::lock_guard lock(mutex);
      // A timeout also just leaves the loop; the size check below then fails on zero events.
      if (!events.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Several more rounds find nothing new.
  EXPECT_EQ(check_sidecars_once(state, [](const std::string&, const nlohmann::json&) {}), 0);
  watch.reset();
  std::lock_guard lock(mutex);
  // Fatal, because events[0] must not be read from an empty vector.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], nlohmann::json({{"sidecar", "engine"}, {"port", 8127}}));
  EXPECT_FALSE(state.engine_server.lock()->has_value());
}

}  // namespace
}  // namespace velto::desktop
