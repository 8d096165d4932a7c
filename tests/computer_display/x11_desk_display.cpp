// Computer use against real X clients on a private Xvfb desktop with openbox
// (see run_on_desktop.sh): window facts, off-limits masking, focus, the
// pointer, screenshots through the commands, and the global shortcuts.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "computer/commands.h"
#include "computer/offlimits.h"
#include "computer/screen_image.h"
#include "core/dispatch_fixture.h"
#include "core/event_sink.h"
#include "platform/x11/x11_desk.h"
#include "support/await_blocking.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::computer {
namespace {

// A task handler's run, as an awaitable with a value.
boost::asio::awaitable<int> run_task(core::TaskHandler handler, core::CallRecord record) {
  co_await handler(std::move(record));
  co_return 0;
}

using nlohmann::json;

std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

template <typename Check>
bool eventually(Check check, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

class X11Desktop : public ::testing::Test {
 protected:
  X11Desktop() {
    register_commands(table, ComputerMembers(use));
    for (const char* name : {"computer://stopped", "computer://paused"}) {
      events->listen(name, [this](std::string_view event, const std::string& payload) {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(event), json::parse(payload));
      });
    }
  }

  // Every test ends its session, so its chords are free for the next one.
  ~X11Desktop() override {
    auto state = use.existing();
    if (!state) return;
    std::string id;
    {
      std::lock_guard lock(state->session_mutex);
      if (state->session) id = state->session->id;
    }
    if (!id.empty()) call("computer_session_end", {{"sessionId", id}});
  }

  json call(const std::string& name, json args = json::object()) {
    const auto* entry = table.find(name);
    test::AnswerLog log;
    auto record = test::make_call(name, std::move(args), log);
    record.caller.events = events;
    if (auto* sync = std::get_if<core::SyncHandler>(&entry->handler)) {
      (*sync)(std::move(record));
    } else {
      test::await_blocking(run_task(std::get<core::TaskHandler>(entry->handler), std::move(record)));
    }
    EXPECT_TRUE(log.wait_for(1));
    auto answer = log.answers().at(0);
    if (!answer) return json{{"error", answer.error()}};
    return json::parse(answer->dump());
  }

  std::string begin() {
    call("computer_chat_ask", {{"chatId", "c"}});
    call("computer_chat_answer", {{"chatId", "c"}, {"allow", true}});
    auto reply = call("computer_session_begin", {{"options", {{"chatId", "c"}}}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["session"]["id"].get<std::string>();
  }

  // The listed window of a process, once the window manager shows it.
  std::optional<json> window_of(pid_t pid) {
    std::optional<json> found;
    eventually([&] {
      auto windows = call("computer_windows");
      for (const auto& window : windows["windows"]) {
        if (window["pid"] == pid && window["rect"]["width"].get<int>() > 0) found = window;
      }
      return found.has_value();
    });
    return found;
  }

  std::optional<json> window_titled(const std::string& title) {
    std::optional<json> found;
    eventually([&] {
      auto windows = call("computer_windows");
      for (const auto& window : windows["windows"]) {
        if (window["title"] == title) found = window;
      }
      return found.has_value();
    });
    return found;
  }

  test::TempEnv env;
  std::shared_ptr<core::EventSink> events = std::make_shared<core::EventSink>();
  ComputerUse use;
  core::CommandTable table;
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> seen;
};

TEST_F(X11Desktop, TerminalIsBlockedAndBlackInTheCapture) {
  const std::string id = begin();
  test::ChildProcess xterm({"/usr/bin/xterm", "-bg", "red", "-geometry", "60x20+200+150", "-title", "red terminal"});
  auto window = window_of(xterm.pid());
  ASSERT_TRUE(window) << call("computer_windows").dump();
  EXPECT_EQ((*window)["app"]["key"], "xterm");
  EXPECT_EQ((*window)["verdict"], "blocked");
  EXPECT_EQ((*window)["blockReason"], "terminal");
  EXPECT_EQ((*window)["elevated"], false);
  // The id and the frame agree with the window manager's list.
  const std::string listed = shell("wmctrl -lpG | grep 'red terminal'");
  char wid_text[32] = {};
  int desktop = 0, pid = 0, x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(listed.c_str(), "%31s %d %d %d %d %d %d", wid_text, &desktop, &pid, &x, &y, &w, &h), 7) << listed;
  EXPECT_EQ((*window)["id"].get<uint64_t>(), std::stoull(wid_text, nullptr, 16));
  EXPECT_EQ((*window)["pid"], pid);

  // The capture: the terminal's frame black, the root colour around it.
  auto desk = platform::make_x11_desk();
  auto monitors = desk->list_monitors();
  ASSERT_TRUE(monitors);
  auto image = desk->capture_monitor(monitors->front().id);
  ASSERT_TRUE(image);
  auto windows = desk->list_windows();
  ASSERT_TRUE(windows);
  auto hidden = hidden_areas(platform::PlatformKind::kLinux, *windows,
                             {0, 0, static_cast<int32_t>(image->width), static_cast<int32_t>(image->height)});
  ASSERT_EQ(hidden.size(), 1U);
  const auto rect = hidden.front();
  // Before masking the terminal shows red somewhere inside.
  const auto at = [&](const platform::RgbaImage& picture, int px, int py) {
    const size_t i = (static_cast<size_t>(py) * picture.width + px) * 4;
    return std::array<int, 3>{picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2]};
  };
  EXPECT_EQ(at(*image, rect.x + rect.width / 2, rect.y + rect.height / 2), (std::array<int, 3>{255, 0, 0}));
  auto screen = call("computer_screen", {{"sessionId", id}, {"options", {{"format", "png"}, {"maxEdge", 3840}}}});
  ASSERT_EQ(screen["ok"], true) << screen.dump().substr(0, 300);
  EXPECT_EQ(screen["hiddenAreas"], 1);
  EXPECT_EQ(screen["width"], 1920);
  EXPECT_EQ(screen["scale"], 1.0);
  auto masked = mask_and_scale(std::move(*image), {0, 0, 1920, 1080}, hidden, 3840);
  for (int py = rect.y; py < rect.y + rect.height; py += 7) {
    for (int px = rect.x; px < rect.x + rect.width; px += 7) {
      ASSERT_EQ(at(masked, px, py), (std::array<int, 3>{0, 0, 0})) << px << "," << py;
    }
  }
  EXPECT_EQ(at(masked, rect.x - 3, rect.y - 3), (std::array<int, 3>{0x20, 0x40, 0x60}));
  EXPECT_EQ(at(masked, 5, 5), (std::array<int, 3>{0x20, 0x40, 0x60}));
}

TEST_F(X11Desktop, ClientWithoutPidPropertyIsFoundThroughXRes) {
  const std::string id = begin();
  test::ChildProcess eyes({"/usr/bin/xeyes", "-geometry", "150x100+600+300"});
  auto window = window_of(eyes.pid());
  ASSERT_TRUE(window) << call("computer_windows").dump();
  EXPECT_EQ(shell("xprop -id " + std::to_string((*window)["id"].get<uint64_t>()) + " _NET_WM_PID"),
            "_NET_WM_PID:  not found.");
  EXPECT_EQ((*window)["app"]["key"], "xeyes");
  EXPECT_EQ((*window)["verdict"], "needs_approval");
  call("computer_session_allow_app", {{"sessionId", id}, {"appKey", "xeyes"}, {"scope", "session"}});
  auto again = window_of(eyes.pid());
  EXPECT_EQ((*again)["verdict"], "allowed");

  // Focus through the worker (a window that takes the focus): the window
  // manager agrees.
  test::ChildProcess term({"/usr/bin/xterm", "-geometry", "40x10+50+50"});
  auto term_window = window_of(term.pid());
  ASSERT_TRUE(term_window);
  auto desk = platform::make_x11_desk();
  platform::WindowFacts facts;
  facts.handle = (*term_window)["id"].get<uint64_t>();
  ASSERT_TRUE(desk->focus_window(facts));
  EXPECT_EQ(std::stoull(shell("xdotool getactivewindow")), facts.handle);
  auto front = desk->foreground_window();
  ASSERT_TRUE(front && *front);
  EXPECT_EQ((*front)->handle, facts.handle);
  EXPECT_EQ(call("computer_guard")["blockReason"], "terminal");
  facts.handle = (*window)["id"].get<uint64_t>();

  // A window sent to another desktop is not listed.
  shell("wmctrl -n 2");
  ASSERT_TRUE(eventually([] { return shell("xprop -root _NET_NUMBER_OF_DESKTOPS").ends_with("= 2"); }));
  shell("wmctrl -i -r " + std::to_string(facts.handle) + " -t 1");
  EXPECT_TRUE(eventually([&] { return !call("computer_windows").dump().contains("\"xeyes\""); }));
}

TEST_F(X11Desktop, PointerAndScreenshotsThroughTheCommands) {
  const std::string id = begin();
  shell("xdotool mousemove 0 0");
  auto first = call("computer_screen", {{"sessionId", id}});
  ASSERT_EQ(first["ok"], true) << first.dump().substr(0, 300);
  EXPECT_EQ(first["cursor"], json::parse("[0, 0]"));
  EXPECT_EQ(first["mime"], "image/jpeg");
  EXPECT_EQ(first["width"], 1568);
  EXPECT_EQ(first["height"], 882);
  EXPECT_EQ(first["monitor"]["rect"]["width"], 1920);
  EXPECT_EQ(first["look"].get<std::string>().size(), 593U);
  const uint64_t n = first["frameId"];
  shell("xdotool mousemove 1919 1079");
  auto bare = call("computer_screen", {{"sessionId", id}, {"options", {{"noImage", true}}}});
  EXPECT_EQ(bare["frameId"], n + 1);
  EXPECT_EQ(bare["image"], nullptr);
  EXPECT_EQ(bare["width"], 1568);
  EXPECT_EQ(bare["cursor"], json::parse("[1000, 1000]"));
  const std::string other = begin();
  EXPECT_EQ(call("computer_screen", {{"sessionId", other}, {"options", {{"noImage", true}}}})["frameId"], n + 2);
  // Bad options never reach the body.
  EXPECT_TRUE(call("computer_screen", {{"sessionId", other}, {"options", {{"quality", 300}}}}).contains("error"));
  EXPECT_TRUE(call("computer_screen", {{"sessionId", other}, {"options", {{"quality", 2.5}}}}).contains("error"));
  EXPECT_TRUE(call("computer_screen", {{"sessionId", other}, {"options", {{"format", "gif"}}}}).contains("error"));
  EXPECT_EQ(call("computer_screen", {{"sessionId", other}, {"options", {{"noImage", true}}}})["frameId"], n + 3);

  // Xft.dpi 144 gives the scale 1.5.
  shell("echo 'Xft.dpi: 144' | xrdb -merge");
  EXPECT_EQ(call("computer_screen", {{"sessionId", other}, {"options", {{"noImage", true}}}})["monitor"]["scaleFactor"], 1.5);
  shell("xrdb -remove");
}

TEST_F(X11Desktop, ShortcutsStopAndPause) {
  const std::string id = begin();
  EXPECT_EQ(call("computer_status")["stopShortcutActive"], true);
  shell("xdotool key ctrl+alt+space");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !seen.empty();
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.front().first, "computer://paused");
  }
  call("computer_takeover_answer", {{"continue", true}});
  shell("xdotool key ctrl+alt+Escape");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return seen.size() >= 2;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.back().first, "computer://stopped");
    EXPECT_EQ(seen.back().second["reason"], "hotkey");
  }
  // Ending the last session releases both: another client can grab them now.
  call("computer_session_end", {{"sessionId", id}});
  auto other = platform::make_x11_shortcuts();
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->register_chord("ctrl+alt+space", [](bool) {}));
  // While another client holds one, begin reports it as null.
  auto reply = call("computer_session_begin", {{"options", {{"chatId", "c"}}}});
  EXPECT_EQ(reply["pauseShortcut"], nullptr);
  EXPECT_EQ(reply["stopShortcut"], "Ctrl+Alt+Esc");
  other.reset();
  auto next = call("computer_session_begin", {{"options", {{"chatId", "c"}}}});
  EXPECT_EQ(next["pauseShortcut"], "Ctrl+Alt+Space");
}

}  // namespace
}  // namespace velto::computer
