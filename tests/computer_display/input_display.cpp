// Input through XTest on the private desktop: typing characters with and
// without keys (the keymap is left as it was), keys, and the key counter of
// the activity watch.
#include <gtest/gtest.h>

#include "computer_display/desktop_fixture.h"
#include "platform/x11/x11_key_listener.h"
#include "support/child_process.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace velto::computer {
namespace {

class X11Input : public X11Desktop {
 protected:
  // A session that may control the program's window, with a screenshot of
  // it in front.
  std::string session_for(pid_t pid) {
    const std::string id = begin();
    std::optional<json> listed;
    // A toolkit's first window can take long to map on a loaded machine.
    eventually([&] { return (listed = window_of(pid)).has_value(); }, std::chrono::seconds(60));
    EXPECT_TRUE(listed) << call("computer_windows").dump();
    if (!listed) return id;
    const std::string app = (*listed)["app"]["key"];
    call("computer_session_allow_app", {{"sessionId", id}, {"appKey", app}, {"scope", "session"}});
    EXPECT_TRUE(eventually([&] { return call("computer_guard")["foreground"]["pid"] == pid; }, std::chrono::seconds(30)));
    screenshot(id);
    return id;
  }

  uint64_t screenshot(const std::string& id) {
    auto screen = call("computer_screen", {{"sessionId", id}, {"options", {{"noImage", true}}}});
    EXPECT_EQ(screen["ok"], true) << screen.dump();
    return screen.value("frameId", uint64_t{0});
  }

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
  EXPECT_EQ(typed["performed"], "Typed 13 characters in Zenity.");
  EXPECT_EQ(shell("xmodmap -pke"), keymap);
  auto pressed = act(id, {{"type", "key"}, {"keys", "enter"}});
  ASSERT_EQ(pressed["ok"], true) << pressed.dump();
  ASSERT_TRUE(entry.wait_exit(std::chrono::seconds(30)));
  EXPECT_EQ(entry.output(), "héllo wörld ✓\n");
  EXPECT_EQ(shell("xmodmap -pke"), keymap);
}

// Presses one key through the XTEST keyboard of a second master keyboard:
// to the server that is another keyboard than the one XTest input uses.
void press_on_second_keyboard() {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XIAddMasterInfo add{XIAddMaster, const_cast<char*>("velto-second"), True, True};
  XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
  XSync(display, False);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  int keyboard = -1;
  for (int i = 0; i < count; ++i) {
    if (std::string(devices[i].name) == "velto-second XTEST keyboard") keyboard = devices[i].deviceid;
  }
  XIFreeDeviceInfo(devices);
  ASSERT_GE(keyboard, 0);
  XDevice* device = XOpenDevice(display, static_cast<XID>(keyboard));
  ASSERT_NE(device, nullptr);
  const unsigned code = XKeysymToKeycode(display, XStringToKeysym("a"));
  XTestFakeDeviceKeyEvent(display, device, code, True, nullptr, 0, CurrentTime);
  XTestFakeDeviceKeyEvent(display, device, code, False, nullptr, 0, CurrentTime);
  XSync(display, False);
  XCloseDevice(display, device);
  XCloseDisplay(display);
}

TEST_F(X11Input, KeyCounterSkipsInjectedKeysAndEndsWhenIdle) {
  platform::x11::set_key_listener_timing({std::chrono::milliseconds(1500), std::chrono::milliseconds(200)});
  auto first = platform::x11::read_key_presses();
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([] { return platform::x11::key_listener_running(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the listener's selection is in place
  shell("xdotool key a key b");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(platform::x11::read_key_presses(), first);

  press_on_second_keyboard();
  EXPECT_TRUE(eventually([&] { return platform::x11::read_key_presses() == *first + 1; }))
      << platform::x11::read_key_presses().value_or(0);

  // Without readings the listener ends, and the next reading starts it again.
  EXPECT_TRUE(eventually([] { return !platform::x11::key_listener_running(); }, std::chrono::seconds(20)));
  EXPECT_EQ(platform::x11::read_key_presses(), *first + 1);
  EXPECT_TRUE(platform::x11::key_listener_running());
  platform::x11::set_key_listener_timing({});
}

}  // namespace
}  // namespace velto::computer
