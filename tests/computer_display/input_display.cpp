// Input through XTest on the private desktop: typing characters with and
// without keys (the keymap is left as it was), keys, and the key counter of
// the activity watch.
#include <gtest/gtest.h>

#include "computer_display/desktop_fixture.h"
#include "platform/x11/x11_key_listener.h"
#include "support/child_process.h"

#include <csignal>
#include <sstream>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace velto::computer {
namespace {

// Drives real windows on the X display and checks the effect from outside the commands: in the
// lines a probe window prints, with X tools such as xdotool and xwininfo, or in the events the
// fixture collects. Apart from the key counter test, the tests take one path: start a window
// process, open a session, allow it the window's app, wait until the window is in front, take a
// screenshot, then act. Action positions are on a 0 to 1000 grid, so pixel values pass through
// grid_x and grid_y first.
class X11Input : public X11Desktop {
 protected:
  // A session that may control the program's window, with a screenshot of
  // it in front.
  std::string session_for(pid_t pid) {
    const std::string id = begin();
    // window_of polls for up to ten seconds by itself, so the 60 second limit below comes to about
    // six rounds of it.
    std::optional<json> listed;
    // A toolkit's first window can take long to map on a loaded machine.
    eventually([&] { return (listed = window_of(pid)).has_value(); }, std::chrono::seconds(60));
    EXPECT_TRUE(listed) << call("computer_windows").dump();
    // Without a listed window there is no app key to allow. The failure is already recorded, and
    // the open session's id is still a valid return value.
    if (!listed) return id;
    const std::string app = (*listed)["app"]["key"];
    call("computer_session_allow_app", {{"sessionId", id}, {"appKey", app}, {"scope", "session"}});
    EXPECT_TRUE(eventually([&] { return call("computer_guard")["foreground"]["pid"] == pid; }, std::chrono::seconds(30)));
    screenshot(id);
    return id;
  }

  // The same, for the window titled `title` (a toolkit window found by its
  // title, whatever process the toolkit shows it from).
  std::string session_for_title(const std::string& title) {
    const std::string id = begin();
    auto listed = window_titled(title);
    EXPECT_TRUE(listed) << call("computer_windows").dump();
    if (!listed) return id;
    call("computer_session_allow_app", {{"sessionId", id}, {"appKey", (*listed)["app"]["key"]}, {"scope", "session"}});
    // The title goes unescaped into a quoted shell word and a search pattern, so it must hold no
    // single quote and no pattern characters. The anchors keep longer titles that contain it from
    // matching.
    shell("xdotool search --onlyvisible --name '^" + title + "$' windowactivate --sync");
    EXPECT_TRUE(eventually([&] { return call("computer_guard")["foreground"]["title"] == title; },
                           std::chrono::seconds(30)));
    screenshot(id);
    return id;
  }

  // Asks for the screen without its image data, and gives the frame id, or 0 if the answer has
  // none.
  uint64_t screenshot(const std::string& id) {
    auto screen = call("computer_screen", {{"sessionId", id}, {"options", {{"noImage", true}}}});
    EXPECT_EQ(screen["ok"], true) << screen.dump();
    return screen.value("frameId", uint64_t{0});
  }

  // Steps count as confirmed unless the test says otherwise, so a test of unconfirmed steps must
  // pass false.
  json act(const std::string& id, json action, bool confirmed = true) {
    return call("computer_action", {{"sessionId", id}, {"request", {{"action", action}, {"confirmed", confirmed}}}});
  }
};

TEST_F(X11Input, TypesCharactersWithAndWithoutKeysAndRestoresTheKeymap) {
  test::ChildProcess entry({"/usr/bin/zenity", "--entry", "--title", "Type here", "--text", "Words"});
  const std::string id = session_for(entry.pid());
  const std::string keymap = shell("xmodmap -pke");

  auto typed = act(id, {{"type", "type"}, {"text", "héllo wörld ✓"}});
  ASSERT_EQ(typed["ok"], true) << typed.dump();
  // The count is in characters, not bytes: five, a space, five, a space and the check mark make
  // 13, while the same text takes 17 bytes in UTF-8.
  EXPECT_EQ(typed["performed"], "Typed 13 characters in Zenity.");
  EXPECT_EQ(shell("xmodmap -pke"), keymap);
  // Enter accepts the dialog, which then prints its text and exits. That output shows what really
  // reached the entry, whatever the command reported.
  auto pressed = act(id, {{"type", "key"}, {"keys", "enter"}});
  ASSERT_EQ(pressed["ok"], true) << pressed.dump();
  ASSERT_TRUE(entry.wait_exit(std::chrono::seconds(30)));
  EXPECT_EQ(entry.output(), "héllo wörld ✓\n");
  EXPECT_EQ(shell("xmodmap -pke"), keymap);
}

// Presses one key through the XTEST keyboard of a second master keyboard:
// to the server that is another keyboard than the one XTest input uses.
void press_on_second_keyboard() {
  // This is a void function because the ASSERT macros return without a value. A failed one ends
  // just this helper, and the calling test goes on.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XIAddMasterInfo add{XIAddMaster, const_cast<char*>("velto-second"), True, True};
  XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
  XSync(display, False);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  int keyboard = -1;
  // The server gives a new master its own XTEST devices, named after the master, so the keyboard
  // is found by name. If the name is listed more than once, the last one is used.
  for (int i = 0; i < count; ++i) {
    if (std::string(devices[i].name) == "velto-second XTEST keyboard") keyboard = devices[i].deviceid;
  }
  XIFreeDeviceInfo(devices);
  ASSERT_GE(keyboard, 0);
  XDevice* device = XOpenDevice(display, static_cast<XID>(keyboard));
  ASSERT_NE(device, nullptr);
  const unsigned code = XKeysymToKeycode(display, XStringToKeysym("a"));
  // A press and its release, so the key is not left held down. The counter is expected to rise by
  // one for the pair.
  XTestFakeDeviceKeyEvent(display, device, code, True, nullptr, 0, CurrentTime);
  XTestFakeDeviceKeyEvent(display, device, code, False, nullptr, 0, CurrentTime);
  // Waits until the server has processed both key events before the device and the connection are
  // closed.
  XSync(display, False);
  XCloseDevice(display, device);
  XCloseDisplay(display);
}

TEST_F(X11Input, KeyCounterSkipsInjectedKeysAndEndsWhenIdle) {
  // Timing for this test alone. The last line of the test passes an empty value to put the
  // defaults back for the tests after it.
  platform::x11::set_key_listener_timing({std::chrono::milliseconds(1500), std::chrono::milliseconds(200)});
  // The first reading starts the listener and is the base for the later comparisons, so the count
  // need not begin at zero.
  auto first = platform::x11::read_key_presses();
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([] { return platform::x11::key_listener_running(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the listener's selection is in place
  shell("xdotool key a key b");
  // The count should stay the same, which leaves no change to poll for. The fixed wait gives a
  // wrongly counted key time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(platform::x11::read_key_presses(), first);

  press_on_second_keyboard();
  EXPECT_TRUE(eventually([&] { return platform::x11::read_key_presses() == *first + 1; }))
      << platform::x11::read_key_presses().value_or(0);

  // Without readings the listener ends, and the next reading starts it again.
  EXPECT_TRUE(eventually([] { return !platform::x11::key_listener_running(); }, std::chrono::seconds(20)));
  // The count outlives the listener: after the stop it is still one above the first reading. The
  // wait before this asks whether the listener runs instead of reading the count, because readings
  // keep it going.
  EXPECT_EQ(platform::x11::read_key_presses(), *first + 1);
  EXPECT_TRUE(platform::x11::key_listener_running());
  platform::x11::set_key_listener_timing({});
}

// A window that prints the events that reach it (event_window.py).
std::vector<std::string> event_window(const std::string& title, int x, int y, int width, int height,
                                      bool password = false) {
  std::vector<std::string> argv{"/usr/bin/python3", VELTO_COMPUTER_DISPLAY_DIR "/event_window.py", title,
                                std::to_string(x), std::to_string(y), std::to_string(width), std::to_string(height)};
  // The flag comes after the five positional values: title, x, y, width and height.
  if (password) argv.push_back("--password");
  return argv;
}

// The 0 to 1000 grid of the 1920 x 1080 screen.
uint32_t grid_x(int px) { return static_cast<uint32_t>(px * 1000 / 1920); }
uint32_t grid_y(int py) { return static_cast<uint32_t>(py * 1000 / 1080); }

// Counts whole lines that equal the needle, so a longer line that merely contains it does not
// count.
size_t lines_with(const std::string& output, const std::string& needle) {
  size_t count = 0;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) count += line == needle;
  return count;
}

TEST_F(X11Input, WheelNotchesReachTheWindowUnderThePointer) {
  test::ChildProcess wheel(event_window("Wheel probe", 600, 300, 400, 300));
  ASSERT_TRUE(wheel.wait_for_line("mapped", std::chrono::seconds(60))) << wheel.output();
  const std::string id = session_for_title("Wheel probe");
  auto listed = window_titled("Wheel probe");
  ASSERT_TRUE(listed);
  // A point 200 pixels in from the window's corner is well inside the 400 x 300 window that was
  // asked for.
  const int cx = (*listed)["rect"]["x"].get<int>() + 200, cy = (*listed)["rect"]["y"].get<int>() + 200;

  auto down = act(id, {{"type", "scroll"}, {"x", grid_x(cx)}, {"y", grid_y(cy)}, {"dy", 3}});
  ASSERT_EQ(down["ok"], true) << down.dump();
  EXPECT_TRUE(eventually([&] { return lines_with(wheel.output(), "scroll down") == 3; })) << wheel.output();
  screenshot(id);
  // No point is given here, so the scroll relies on the pointer still being over the window from
  // the first one. A negative dy means up: two notches up and one to the right.
  auto sideways = act(id, {{"type", "scroll"}, {"dy", -2}, {"dx", 1}});
  ASSERT_EQ(sideways["ok"], true) << sideways.dump();
  EXPECT_TRUE(eventually([&] {
    return lines_with(wheel.output(), "scroll up") == 2 && lines_with(wheel.output(), "scroll right") == 1;
  })) << wheel.output();
}

TEST_F(X11Input, TypingStopsAtAPasswordField) {
  test::ChildProcess form(event_window("Login probe", 500, 300, 400, 300, true));
  ASSERT_TRUE(form.wait_for_line("mapped", std::chrono::seconds(60))) << form.output();
  const std::string id = session_for_title("Login probe");
  // The first entry has the focus when the window opens.
  auto typed = act(id, {{"type", "type"}, {"text", "a\tb"}});
  // The tab moves the focus from the first entry to the password entry, so the refusal comes in
  // the middle of the text. The "a" typed before it stays, which is why the answer is not ok
  // although the window did receive a character.
  EXPECT_EQ(typed["ok"], false) << typed.dump();
  EXPECT_EQ(typed["refusal"]["code"], "password_field") << typed.dump();
  EXPECT_TRUE(form.wait_for_line("text a", std::chrono::seconds(10))) << form.output();
  EXPECT_EQ(form.output().find("secret"), std::string::npos) << form.output();

  // Typing straight into the focused password entry is refused before a key
  // (and no screenshot is taken while it has the focus).
  EXPECT_EQ(call("computer_screen", {{"sessionId", id}, {"options", {{"noImage", true}}}})["refusal"]["code"],
            "password_field");
  // The step is marked as confirmed to show that a confirmation does not lift this refusal.
  auto again = act(id, {{"type", "type"}, {"text", "b"}}, true);
  EXPECT_EQ(again["refusal"]["code"], "password_field") << again.dump();
  EXPECT_EQ(form.output().find("secret"), std::string::npos) << form.output();
}

TEST_F(X11Input, DragAgainstAJumpingPointerPausesAndReleasesTheButton) {
  test::ChildProcess canvas(event_window("Drag probe", 300, 200, 1200, 700));
  ASSERT_TRUE(canvas.wait_for_line("mapped", std::chrono::seconds(60))) << canvas.output();
  const std::string id = session_for_title("Drag probe");
  // Someone moves the mouse far away, over and over, during the drag.
  test::ChildProcess jumper(
      {"/bin/sh", "-c", "while true; do xdotool mousemove 1900 1060; sleep 0.01; done"});
  // The drag runs from about (400, 400) to (1400, 800), while the other process keeps putting the
  // pointer at (1900, 1060), well off that path.
  auto dragged = act(id, {{"type", "drag"}, {"x", grid_x(400)}, {"y", grid_y(400)}, {"to_x", grid_x(1400)},
                          {"to_y", grid_y(800)}});
  // The loop would never end by itself, and it must stop before the pointer's state is looked at.
  jumper.signal(SIGKILL);
  EXPECT_EQ(dragged["refusal"]["code"], "paused") << dragged.dump();
  EXPECT_EQ(call("computer_status")["session"]["paused"], true);
  // XTest buttons are pressed on this device. If the paused drag left button 1 down, later clicks
  // and drags on the same display would start with it held.
  const std::string state = shell("xinput query-state 'Virtual core XTEST pointer'");
  EXPECT_NE(state.find("button[1]=up"), std::string::npos) << state;
  EXPECT_TRUE(eventually([&] {
    // The lock is taken anew for each check and released during the sleeps, so the event listener
    // can add to seen in between.
    std::lock_guard lock(mutex);
    return std::count_if(seen.begin(), seen.end(), [](const auto& e) { return e.first == "computer://paused"; }) == 1;
  }));
}

// The outer frame of the visible window titled `title` (x, y, width,
// height): its inside as xwininfo reports it, grown by the window manager's
// _NET_FRAME_EXTENTS.
std::optional<std::array<int, 4>> wmctrl_frame(const std::string& title) {
  const std::string id = shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
  if (id.empty()) return std::nullopt;
  const std::string info = shell("xwininfo -id " + id);
  // Reads the number after a label, as in "Width: 400", and gives 0 if the label is missing. atoi
  // skips the spaces in front.
  const auto number = [&](const std::string& label) {
    const auto at = info.find(label);
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + label.size());
  };
  std::array<int, 4> frame{number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"),
                           number("Height:")};
  const std::string extents = shell("xprop -id " + id + " _NET_FRAME_EXTENTS");
  int l = 0, r = 0, t = 0, b = 0;
  // The four extents come in the order left, right, top, bottom. Without the property there is no
  // equals sign, they stay 0 and the frame is just the inside.
  if (const auto eq = extents.find('='); eq != std::string::npos) {
    std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &l, &r, &t, &b);
  }
  // With the inside at (100, 100), 400 x 300, and extents 5, 5, 28, 5, the frame is at (95, 72)
  // and 410 x 333.
  return std::array<int, 4>{frame[0] - l, frame[1] - t, frame[2] + l + r, frame[3] + t + b};
}

TEST_F(X11Input, FocusAndMoveWindowsThroughTheWindowManager) {
  test::ChildProcess left(event_window("Left probe", 100, 100, 400, 300));
  test::ChildProcess right(event_window("Right probe", 1000, 500, 400, 300));
  ASSERT_TRUE(left.wait_for_line("mapped", std::chrono::seconds(60))) << left.output();
  ASSERT_TRUE(right.wait_for_line("mapped", std::chrono::seconds(60))) << right.output();
  const std::string id = session_for_title("Right probe");
  auto other = window_titled("Left probe");
  ASSERT_TRUE(other);
  const uint64_t left_id = (*other)["id"];

  auto focused = act(id, {{"type", "focus_window"}, {"window_id", left_id}});
  EXPECT_EQ(focused["ok"], true) << focused.dump();
  // xdotool prints the X window id in decimal, so this also holds the listed id to being that same
  // X id.
  EXPECT_EQ(shell("xdotool getactivewindow"), std::to_string(left_id));

  screenshot(id);
  auto moved = act(id, {{"type", "move_window"}, {"window_id", left_id}, {"x", 500}, {"y", 250}, {"width", 300},
                        {"height", 400}});
  ASSERT_EQ(moved["ok"], true) << moved.dump();
  EXPECT_TRUE(moved["performed"].get<std::string>().starts_with("Moved ")) << moved.dump();
  // The grid values in pixels: 500 of 1920 is 960, 250 of 1080 is 270, a width of 300 is 576 and a
  // height of 400 is 432. The 16 pixels of slack leave room for the window manager's own
  // adjustments.
  ASSERT_TRUE(eventually([&] {
    auto frame = wmctrl_frame("Left probe");
    return frame && std::abs((*frame)[0] - 960) <= 16 && std::abs((*frame)[1] - 270) <= 16 &&
           std::abs((*frame)[2] - 576) <= 16 && std::abs((*frame)[3] - 432) <= 16;
  })) << shell("wmctrl -lG");

  // The smallest size is 120 x 80 pixels.
  screenshot(id);
  auto small = act(id, {{"type", "move_window"}, {"window_id", left_id}, {"x", 100}, {"y", 100}, {"width", 1},
                        {"height", 1}});
  ASSERT_EQ(small["ok"], true) << small.dump();
  EXPECT_TRUE(eventually([&] {
    auto frame = wmctrl_frame("Left probe");
    // A width of 1 on the grid is under 2 pixels, so the minimum applies. The upper bound of 200
    // shows that the window really shrank from its earlier 576.
    return frame && (*frame)[2] >= 120 && (*frame)[3] >= 80 && (*frame)[2] < 200;
  })) << shell("wmctrl -lG");

  // A maximised window is restored first.
  shell("wmctrl -r 'Left probe' -b add,maximized_vert,maximized_horz");
  // A window that is not found counts as 0 wide, so the polling goes on. More than 1800 of the
  // 1920 pixels means it is maximised.
  ASSERT_TRUE(eventually([&] { return wmctrl_frame("Left probe").value_or(std::array<int, 4>{})[2] > 1800; }));
  screenshot(id);
  auto restored = act(id, {{"type", "move_window"}, {"window_id", left_id}, {"x", 200}, {"y", 200}, {"width", 400},
                           {"height", 400}});
  ASSERT_EQ(restored["ok"], true) << restored.dump();
  EXPECT_TRUE(eventually([&] {
    auto frame = wmctrl_frame("Left probe");
    // 400 on the grid is 768 pixels wide, far below the maximised width.
    return frame && std::abs((*frame)[2] - 768) <= 16;
  })) << shell("wmctrl -lG");
}

TEST_F(X11Input, DragFromTheTitleBandMovesTheWindowInFront) {
  test::ChildProcess window(event_window("Title probe", 400, 300, 500, 300));
  ASSERT_TRUE(window.wait_for_line("mapped", std::chrono::seconds(60))) << window.output();
  const std::string id = session_for_title("Title probe");
  // The check compares the frame before and after, so it does not matter where the window manager
  // first placed the window.
  const auto before = wmctrl_frame("Title probe");
  ASSERT_TRUE(before);
  // A few pixels into the title band above the window's inside.
  auto listed = window_titled("Title probe");
  ASSERT_TRUE(listed);
  const int x = (*listed)["rect"]["x"].get<int>() + 150, y = (*listed)["rect"]["y"].get<int>() + 8;
  // Both ends are rounded to the grid on their own, so the distance dragged can differ from 300
  // and 200 by a pixel or two, well within the 16 allowed below.
  auto dragged = act(id, {{"type", "drag"}, {"x", grid_x(x)}, {"y", grid_y(y)}, {"to_x", grid_x(x + 300)},
                          {"to_y", grid_y(y + 200)}});
  ASSERT_EQ(dragged["ok"], true) << dragged.dump();
  EXPECT_TRUE(eventually([&] {
    auto after = wmctrl_frame("Title probe");
    return after && std::abs((*after)[0] - (*before)[0] - 300) <= 16 && std::abs((*after)[1] - (*before)[1] - 200) <= 16;
  })) << shell("wmctrl -lG") << dragged.dump();
}

TEST_F(X11Input, WatchPausesAnAutonomousSessionWhenTheUserTypes) {
  test::ChildProcess probe(event_window("Watch probe", 500, 300, 400, 300));
  ASSERT_TRUE(probe.wait_for_line("mapped", std::chrono::seconds(60))) << probe.output();
  const std::string id = session_for_title("Watch probe");
  ASSERT_EQ(call("computer_session_set_autonomous", {{"sessionId", id}, {"autonomous", true}})["ok"], true);
  // A performed step sets the watch's baselines.
  auto moved = act(id, {{"type", "move"}, {"x", grid_x(700)}, {"y", grid_y(500)}}, false);
  ASSERT_EQ(moved["ok"], true) << moved.dump();
  // The watch must report no pause before the key press, or the pause seen later would prove
  // nothing.
  EXPECT_EQ(call("computer_watch"), (json{{"ok", true}, {"paused", false}}));

  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the listener's selection is in place
  // The press comes from a second keyboard because the key counter skips keys injected the way
  // xdotool does it.
  press_on_second_keyboard();
  EXPECT_TRUE(eventually([&] { return call("computer_watch")["paused"] == true; }));
  // One more watch after the pause: it must not raise the event a second time, so the count below
  // stays at 1.
  call("computer_watch");
  // Taken after the last command. The event listener locks the same mutex, so a command that
  // raised an event while this was held would block.
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& e) { return e.first == "computer://paused"; }), 1);
}

}  // namespace
}  // namespace velto::computer
