// The window logic (setup hook, fallbacks, hide-to-tray release, tray,
// onboarding hand-over) against a fake host and a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/paths.h"
#include "desktop/onboarding_marker.h"
#include "desktop/shell_logic.h"
#include "fake_window_host.h"
#include "support/temp_env.h"

namespace velto::desktop {
namespace {

using namespace std::chrono_literals;
using test::FakeWindowHost;

class ShellLogicTest : public ::testing::Test {
 protected:
  ShellLogicTest() {
    env.set("APPDATA", std::nullopt);
    logic = std::make_unique<ShellLogic>(host, host, [this](const std::string& line) { lines.push_back(line); });
  }

  void set_marker() { ASSERT_TRUE(write_onboarding_done(true)); }
  bool marker_exists() { return std::filesystem::exists(*core::appdata_product_dir() / "onboarding_done"); }

  test::TempEnv env;
  FakeWindowHost host;
  std::vector<std::string> lines;
  std::unique_ptr<ShellLogic> logic;
};

TEST_F(ShellLogicTest, HideToTrayReleasesOnceAfterTheLastClose) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> steps;  // action, then wait
    int releases;
  };
  const std::vector<Case> cases = {
      {"close then show within 30 s", {{"close", 10s}, {"show", 40s}}, 0},
      {"close, show, close", {{"close", 10s}, {"show", 5s}, {"close", 29s}}, 0},
      {"close, show, close, full wait", {{"close", 10s}, {"show", 5s}, {"close", 30s}}, 1},
      {"close twice while hidden", {{"close", 10s}, {"close", 40s}}, 1},
      {"close and wait", {{"close", 30s}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindowHost fresh;
    ShellLogic shell(fresh, fresh, [](const std::string&) {});
    for (const auto& [action, wait] : c.steps) {
      if (action == "close") shell.on_main_close_requested();
      if (action == "show") shell.show_main_window();
      fresh.advance(wait);
    }
    EXPECT_EQ(fresh.releases, c.releases);
    EXPECT_FALSE(fresh.events.empty());
    EXPECT_EQ(fresh.events.front(), "app:hidden");
  }
}

TEST_F(ShellLogicTest, ReleasePrintsTheResultLine) {
  set_marker();
  logic->on_main_close_requested();
  EXPECT_FALSE(host.visible("main"));
  EXPECT_EQ(logic->hide_generation(), 1u);
  host.advance(30s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[Window] hidden to tray, released local backends: {\"ollama\":\"unloaded\"}");
}

TEST_F(ShellLogicTest, StartWithOnboardingPendingForceShowsTheOnboardingWindow) {
  ASSERT_TRUE(logic->setup_app());
  EXPECT_TRUE(host.exists("onboarding"));
  host.advance(9'999ms);
  EXPECT_TRUE(lines.empty());
  host.advance(1ms);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[Window] Force-show fallback fired for 'onboarding' (frontend never called show_window)");
  EXPECT_TRUE(host.visible("onboarding"));
  EXPECT_FALSE(host.visible("main"));
}

TEST_F(ShellLogicTest, ForceShowDoesNothingWhenTheWindowIsShown) {
  set_marker();
  ASSERT_TRUE(logic->setup_app());
  EXPECT_FALSE(host.exists("onboarding"));
  ASSERT_TRUE(logic->show_window("main"));
  host.advance(10s);
  EXPECT_TRUE(lines.empty());
}

// The fallback is for a page that never asked to be shown: a main window the
// user closed to the tray in the first seconds stays in the tray.
TEST_F(ShellLogicTest, ForceShowLeavesAWindowClosedToTheTrayHidden) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    bool shown_at_ten_seconds;
  };
  const std::vector<Case> cases = {
      {"its page never asked", {}, true},
      {"shown by its page, then closed", {"show_window", "close"}, false},
      {"shown from the tray, then closed", {"tray", "close"}, false},
      {"closed, then shown by its page", {"close", "show_window"}, true},
  };
  set_marker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindowHost fresh;
    std::vector<std::string> printed;
    ShellLogic shell(fresh, fresh, [&printed](const std::string& line) { printed.push_back(line); });
    ASSERT_TRUE(shell.setup_app());
    for (const auto& step : c.steps) {
      if (step == "show_window") {
        ASSERT_TRUE(shell.show_window("main"));
      } else if (step == "tray") {
        shell.on_tray_menu("show");
      } else {
        shell.on_main_close_requested();
      }
      fresh.advance(2s);
    }
    fresh.advance(10s);
    EXPECT_EQ(fresh.visible("main"), c.shown_at_ten_seconds);
    bool fired = std::ranges::any_of(printed, [](const std::string& line) { return line.starts_with("[Window] Force-show"); });
    EXPECT_EQ(fired, c.steps.empty());
  }
}

TEST_F(ShellLogicTest, ShowWindowFromMainDependsOnTheMarker) {
  host.windows.emplace("onboarding", FakeWindowHost::Window{});
  ASSERT_TRUE(logic->show_window("main"));
  EXPECT_FALSE(host.visible("main"));
  EXPECT_TRUE(host.exists("onboarding"));

  set_marker();
  ASSERT_TRUE(logic->show_window("main"));
  EXPECT_TRUE(host.visible("main"));
  EXPECT_FALSE(host.exists("onboarding"));
}

TEST_F(ShellLogicTest, ShowWindowFromOnboardingHidesMain) {
  host.windows.emplace("onboarding", FakeWindowHost::Window{});
  host.windows["main"].visible = true;
  ASSERT_TRUE(logic->show_window("onboarding"));
  EXPECT_TRUE(host.visible("onboarding"));
  EXPECT_FALSE(host.visible("main"));
}

TEST_F(ShellLogicTest, ShowWindowOutsideAWindowFails) {
  auto shown = logic->show_window("main", false);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message, "The current web view is not a window of its own.");
}

TEST_F(ShellLogicTest, TrayShowDuringOnboardingBringsUpOnboarding) {
  host.windows.emplace("onboarding", FakeWindowHost::Window{});
  logic->on_tray_menu("show");
  EXPECT_TRUE(host.visible("onboarding"));
  EXPECT_FALSE(host.visible("main"));
  logic->on_tray_icon_activated();
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "unminimize onboarding"), 2);
}

TEST_F(ShellLogicTest, TrayQuitStopsEverythingAndExits) {
  logic->on_tray_menu("nothing");
  EXPECT_FALSE(host.exit_code);
  logic->on_tray_menu("quit");
  EXPECT_EQ(host.stops, 1);
  EXPECT_EQ(host.exit_code, 0);
}

TEST_F(ShellLogicTest, HandOverFallbackRevealsMainAfterFifteenSeconds) {
  ASSERT_TRUE(logic->setup_app());
  EXPECT_EQ(logic->set_onboarding_done(true), std::nullopt);
  EXPECT_EQ(host.events, std::vector<std::string>{"onboarding:done"});
  ASSERT_TRUE(logic->show_window("onboarding"));  // keeps the force-show quiet
  host.advance(14'999ms);
  EXPECT_FALSE(host.visible("main"));
  host.advance(1ms);
  EXPECT_TRUE(host.visible("main"));
  EXPECT_FALSE(host.exists("onboarding"));
  EXPECT_EQ(lines.back(), "[Window] Handover fallback fired (main never called show_window after onboarding)");
}

TEST_F(ShellLogicTest, OnboardingCloseQuitsOnlyBeforeTheMarker) {
  host.windows.emplace("onboarding", FakeWindowHost::Window{});
  EXPECT_FALSE(logic->on_onboarding_close_requested());
  EXPECT_EQ(host.stops, 1);
  EXPECT_EQ(host.exit_code, 0);

  FakeWindowHost late;
  late.windows.emplace("onboarding", FakeWindowHost::Window{});
  ShellLogic shell(late, late, [](const std::string&) {});
  set_marker();
  EXPECT_TRUE(shell.on_onboarding_close_requested());
  EXPECT_EQ(late.stops, 0);
  EXPECT_FALSE(late.exit_code);
}

TEST_F(ShellLogicTest, MarkerMigrationFromTheStoreSnapshot) {
  struct Case {
    const char* name;
    std::optional<std::string> snapshot;
    bool opens_onboarding;
  };
  const std::vector<Case> cases = {
      {"true", R"({"chat-settings":"{\"state\":{\"settings\":{\"onboardingDone\":true}}}"})", false},
      {"false", R"({"chat-settings":"{\"state\":{\"settings\":{\"onboardingDone\":false}}}"})", true},
      {"missing flag", R"({"chat-settings":"{\"state\":{}}"})", true},
      {"string true", R"({"chat-settings":"{\"state\":{\"settings\":{\"onboardingDone\":\"true\"}}}"})", true},
      {"root not an object", R"([1,2])", true},
      {"not JSON", "{{", true},
      {"no snapshot", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempEnv fresh_env;
    fresh_env.set("APPDATA", std::nullopt);
    FakeWindowHost fresh;
    fresh.snapshot = c.snapshot;
    ShellLogic shell(fresh, fresh, [](const std::string&) {});
    ASSERT_TRUE(shell.setup_app());
    EXPECT_EQ(fresh.exists("onboarding"), c.opens_onboarding);
    EXPECT_EQ(read_onboarding_done(), !c.opens_onboarding);
  }
}

TEST_F(ShellLogicTest, SetOnboardingDoneFalseTwiceOpensOneWindow) {
  set_marker();
  EXPECT_EQ(logic->set_onboarding_done(false), std::nullopt);
  EXPECT_EQ(logic->set_onboarding_done(false), std::nullopt);
  EXPECT_FALSE(marker_exists());
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "create onboarding"), 1);
  EXPECT_TRUE(logic->onboarding_window_open());
}

TEST_F(ShellLogicTest, SetOnboardingDoneWithoutWindowEmitsNothing) {
  EXPECT_EQ(logic->set_onboarding_done(true), std::nullopt);
  EXPECT_TRUE(marker_exists());
  EXPECT_TRUE(host.events.empty());
  EXPECT_TRUE(host.timers.empty());
}

TEST_F(ShellLogicTest, OnboardingWindowFailureFailsTheSetup) {
  host.fail_onboarding = true;
  auto setup = logic->setup_app();
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error().message, "no windows today");
}

}  // namespace
}  // namespace velto::desktop
