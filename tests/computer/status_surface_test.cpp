// The status surface against a fake pair of host windows: the panel and the
// pause screen, the glow, the keep-alive deadline, corners, and a covered
// step that moves the panel.
#include <gtest/gtest.h>

#include <thread>

#include "computer/action.h"
#include "computer/action_engine.h"
#include "computer/commands.h"
#include "computer/fake_desk.h"
#include "computer/fake_surface_windows.h"
#include "computer/status_surface.h"
#include "core/dispatch_fixture.h"
#include "support/temp_env.h"

namespace velto::computer {
namespace {

using nlohmann::json;
using platform::DeskRect;
using test::FakeSurfaceWindows;

// The surface runs here with a short deadline and a main window that starts out maximized, so that
// the tests can see both being switched off and put back.
class StatusSurface : public ::testing::Test {
 protected:
  StatusSurface() {
    windows->windows["main"].rect = {100, 100, 1000, 700};
    windows->windows["main"].maximized = true;
    surface->windows = windows;
    // The keep-alive is 150 ms, checked on a 20 ms tick, so the deadline passes quickly in a test
    // that waits for it.
    surface->keep_alive = std::chrono::milliseconds(150);
    surface->tick = std::chrono::milliseconds(20);
  }

  // Checks the condition under the surface's mutex, for up to 20 seconds. The lock is released
  // before each sleep, or the timer could not get in to make the change being waited for.
  bool wait_for(const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(surface->mutex);
        if (check()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::shared_ptr<FakeSurfaceWindows> windows = std::make_shared<FakeSurfaceWindows>();
  std::shared_ptr<SurfaceState> surface = std::make_shared<SurfaceState>();
};

TEST_F(StatusSurface, PanelGlowAndTheWayBack) {
  windows->in_front = true;
  auto style = set_surface(*surface, SurfaceMode::kPanel, true, false, std::nullopt, false);
  EXPECT_EQ(style, (json{{"mode", "panel"}, {"glow", true}, {"glass", true}, {"corner", "top_right"}}));
  auto& main = windows->at("main");
  // The panel is 380 by 480 and keeps 12 pixels from the edges: 1920 - 12 - 380 gives x 1528.
  EXPECT_EQ(main.rect, (DeskRect{1528, 12, 380, 480}));
  EXPECT_FALSE(main.maximized);
  EXPECT_TRUE(main.flags[WindowFlag::kKeepAbove]);
  EXPECT_FALSE(main.flags[WindowFlag::kDecorated]);
  EXPECT_FALSE(main.flags[WindowFlag::kFocusable]);
  // The main window was in front and the panel must not take the keyboard, so the front is handed
  // to another window once.
  EXPECT_EQ(windows->handed_away, 1);
  auto& glow = windows->at("computer-glow");
  EXPECT_EQ(glow.rect, (DeskRect{0, 0, 1920, 1079}));
  EXPECT_TRUE(glow.click_through);
  EXPECT_TRUE(glow.visible);

  // The same rectangle again: no move, no resize.
  const size_t moves = main.moves.size();
  set_surface(*surface, SurfaceMode::kPanel, true, false, std::nullopt, false);
  EXPECT_EQ(windows->at("main").moves.size(), moves);

  // The pause screen covers the monitor; with focus it may take the keyboard.
  set_surface(*surface, SurfaceMode::kPause, true, true, std::nullopt, false);
  EXPECT_EQ(windows->at("main").rect, (DeskRect{0, 0, 1920, 1079}));
  EXPECT_TRUE(windows->at("main").flags[WindowFlag::kFocusable]);

  // Inactive: "window" whatever was asked; the saved rectangle, maximised again, and no glow.
  style = set_surface(*surface, SurfaceMode::kPanel, false, false, std::nullopt, false);
  EXPECT_EQ(style["mode"], "window");
  EXPECT_EQ(style["glow"], false);
  EXPECT_TRUE(windows->at("main").maximized);
  EXPECT_TRUE(windows->at("main").flags[WindowFlag::kDecorated]);
  EXPECT_FALSE(windows->exists("computer-glow"));
}

TEST_F(StatusSurface, DeadlineTurnsEverythingOff) {
  // The deadline is set here and never renewed, so the surface has to switch itself off.
  keep_surface_alive(*surface);
  ensure_surface(*surface);
  EXPECT_TRUE(windows->exists("computer-glow"));
  // Waits for the timer to finish as well as for the mode, so the checks below do not run beside
  // it.
  EXPECT_TRUE(wait_for([&] { return surface->mode == SurfaceMode::kWindow && !surface->timer_running; }));
  EXPECT_FALSE(windows->exists("computer-glow"));
  EXPECT_TRUE(windows->at("main").maximized);
}

TEST_F(StatusSurface, CornersAndACoveredStep) {
  // A long deadline keeps the surface from switching itself off in the middle of the steps below.
  surface->keep_alive = std::chrono::seconds(60);
  set_surface(*surface, SurfaceMode::kPanel, true, false, std::nullopt, false);
  EXPECT_EQ(surface_corner(*surface, PanelCorner::kTopLeft)["corner"], "top_left");
  // With no corner named, the panel turns to the next one, here from top left to top right.
  auto turned = surface_corner(*surface, std::nullopt);
  EXPECT_EQ(turned["corner"], "top_right");
  EXPECT_EQ(windows->at("main").rect, (DeskRect{1528, 12, 380, 480}));
  // The move from the top left was animated: 14 positions.
  EXPECT_GE(windows->at("main").moves.size(), 14U);

  // A click in the panel: it moves away, and the click runs at once.
  test::TempEnv env;
  auto desk = std::make_shared<test::FakeDesk>();
  auto editor = test::app_window(11, "gedit", {0, 0, 1920, 1080});
  desk->monitors = {{1, "one", 0, 0, 1920, 1080, 1920, 1080, 1.0F, true}};
  desk->windows = {editor};
  desk->front = editor;
  desk->pointer = platform::DeskPoint{0, 0};
  desk->element = platform::ElementFacts{"Label", "Notes", false};
  platform::WindowFacts panel = test::app_window(20, "velto", {1528, 12, 380, 480});
  panel.is_self = true;
  // Answers from the panel's current rectangle, so the same point belongs to the panel before it
  // moves and to the editor afterwards.
  desk->under = [&](int32_t x, int32_t y) -> std::optional<platform::WindowFacts> {
    const auto rect = windows->at("main").rect;
    return point_in_area({x, y}, rect) ? panel : editor;
  };
  ComputerUse use;
  // The commands must work on the fixture's surface, or a panel moved by a click would not show in
  // the fake windows.
  use.surface = surface;
  use.set_factories([desk] { return desk; }, [] { return std::make_shared<test::FakeShortcuts>(); });
  core::CommandTable table;
  register_commands(table, ComputerMembers(use));
  auto state = use.get(std::make_shared<core::EventSink>());
  // The session is filled in by hand instead of through the begin command, which gives control
  // over the last frame the click is judged by.
  state->active = true;
  ComputerSession session;
  session.id = "s";
  session.autonomous = true;
  session.allowed_apps = {{"gedit", AppScope::kSession}};
  session.last_frame = FrameRecord{1, desk->monitors[0], editor.handle, {}, std::chrono::steady_clock::now()};
  state->session = session;

  const auto act = [&](json action) {
    test::AnswerLog log;
    std::get<core::SyncHandler>(table.find("computer_action")->handler)(
        test::make_call("computer_action", {{"sessionId", "s"}, {"request", {{"action", action}}}}, log));
    EXPECT_TRUE(log.wait_for(1));
    return json::parse(log.answers().at(0)->dump());
  };
  // These are not screen pixels. Read as thousandths of the 1920 by 1080 monitor, 900, 100 is the
  // point 1728, 108, which lies inside the panel at the top right.
  auto ran = act({{"type", "click"}, {"x", 900}, {"y", 100}});
  EXPECT_EQ(ran["performed"], "Clicked at 900, 100 in gedit.") << ran.dump();
  // The panel went to the bottom right, where y is 1080 - 12 - 480 = 588.
  EXPECT_EQ(windows->at("main").rect, (DeskRect{1528, 588, 380, 480}));

  // The spot showed our panel in the last screenshot: covered, with the new corner.
  state->session->last_frame->own_areas = {{1528, 588, 380, 480}};
  auto covered = act({{"type", "click"}, {"x", 900}, {"y", 700}});
  EXPECT_EQ(covered["refusal"]["code"], "covered") << covered.dump();
  // The corner never left wins over the one left a moment ago.
  EXPECT_EQ(covered["refusal"]["corner"], "bottom_left");
  EXPECT_EQ(covered["refusal"]["message"],
            "Velto AI's own panel was over that spot, so this step did not run. The panel has moved to another corner "
            "and the spot is free now.");

  // Points in every corner: the panel stays and the step is refused.
  std::lock_guard lock(surface->mutex);
  // Called with the surface's mutex held, unlike set_surface and surface_corner above. The four
  // points are screen pixels, one inside each corner's panel rectangle, so no corner is free.
  EXPECT_EQ(move_panel_clear(*surface, {{100, 100}, {1800, 100}, {100, 1000}, {1800, 1000}}).kind, PanelClear::kStuck);
}

TEST(StatusSurfaceWithoutAWindow, AnswersTheWindowMode) {
  test::TempEnv env;
  ComputerUse use;
  auto desk = std::make_shared<test::FakeDesk>();
  use.set_factories([desk] { return desk; }, [] { return std::make_shared<test::FakeShortcuts>(); });
  core::CommandTable table;
  register_commands(table, ComputerMembers(use));
  const auto call = [&](const char* name, json args) {
    test::AnswerLog log;
    std::get<core::SyncHandler>(table.find(name)->handler)(test::make_call(name, std::move(args), log));
    EXPECT_TRUE(log.wait_for(1));
    auto answer = log.answers().at(0);
    return answer ? json::parse(answer->dump()) : json{{"error", answer.error()}};
  };
  // No host windows are attached, so a request for the panel is not an error but is answered with
  // the window mode and no glow, even with a monitor id that matches nothing.
  EXPECT_EQ(call("computer_surface", {{"mode", "panel"}, {"active", true}, {"monitorId", 77}}),
            (json{{"ok", true}, {"mode", "window"}, {"glow", false}, {"glass", true}, {"corner", "top_right"}}));
  // Unknown names for a mode or a corner fail as errors, not as refusals.
  EXPECT_TRUE(call("computer_surface", {{"mode", "tiny"}, {"active", true}}).contains("error"));
  EXPECT_TRUE(call("computer_surface_corner", {{"corner", "middle"}}).contains("error"));
  // The corner is still turned without a window: from top right, the next one is bottom right.
  EXPECT_EQ(call("computer_surface_corner", json::object())["corner"], "bottom_right");
}

}  // namespace
}  // namespace velto::computer
