// The status surface with the real GTK window host, run in this process on
// the private desktop: the main window becomes the panel in a corner and
// hands the foreground away, the glow frames the monitor without taking a
// click, and both go back when the surface's time is up.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <boost/asio/thread_pool.hpp>
#include <future>
#include <sstream>

#include "computer/offlimits.h"
#include "computer_display/desktop_fixture.h"
#include "desktop/app_context.h"
#include "desktop/window_host.h"
#include "desktop/window_surface.h"
#include "support/child_process.h"

#include <X11/Xlib.h>
#undef Status

namespace velto::computer {
namespace {

using namespace std::chrono_literals;

struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& out, const std::optional<Frame>& f) {
  if (!f) return out << "no window";
  return out << f->width << "x" << f->height << "+" << f->x << "+" << f->y;
}

// The managed window whose title is exactly `title`, or 0.
unsigned long window_named(const std::string& title) {
  std::istringstream lines(shell("wmctrl -l"));
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with(" " + title)) return std::stoul(line.substr(0, line.find(' ')), nullptr, 16);
  }
  return 0;
}

// A window's inside, in root coordinates.
std::optional<Frame> frame_of(Display* display, unsigned long window) {
  XWindowAttributes attributes{};
  if (window == 0 || XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return Frame{x, y, attributes.width, attributes.height};
}

std::array<int, 3> root_pixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return {-1, -1, -1};
  const unsigned long pixel = image->f.get_pixel(image, 0, 0);
  image->f.destroy_image(image);
  return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
          static_cast<int>(pixel & 0xff)};
}

std::string wm_state(unsigned long window) { return shell("xprop -id " + std::to_string(window) + " _NET_WM_STATE"); }

// The window host on a GTK thread of its own, its main window showing an
// empty page.
class HostThread {
 public:
  HostThread() {
    auto ready = started_.get_future();
    thread_ = std::thread([this] { run(); });
    host_ = ready.get();
  }
  ~HostThread() {
    // Its windows go with it: the next tests' desktop holds none of ours.
    if (host_ != nullptr) {
      for (const char* label : {"computer-glow", "main"}) host_->destroy(label);
      host_->exit(0);
    }
    thread_.join();
  }
  desktop::WindowHost* host() const { return host_; }

 private:
  void run() {
    if (!gtk_init_check(nullptr, nullptr)) return started_.set_value(nullptr);
    desktop::AppContext context = desktop::build_app_context();
    context.dev_url = "about:blank";
    desktop::WindowHost host(context, pool_, {});
    host.set_dispatch([](desktop::PageCall call) { call.answer(desktop::CallAnswer::failure("not here")); });
    if (!host.create_main_window()) return started_.set_value(nullptr);
    host.show("main");
    started_.set_value(&host);
    host.run();
  }

  boost::asio::thread_pool pool_{1};
  std::promise<desktop::WindowHost*> started_;
  std::thread thread_;
  desktop::WindowHost* host_ = nullptr;
};

class SurfaceWithTheWindowHost : public X11Desktop {
 protected:
  void SetUp() override {
    env.set("NO_AT_BRIDGE", "1");
    env.set("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    use.surface->keep_alive = 60s;
    use.surface->tick = 200ms;
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    gtk.emplace();
    ASSERT_NE(gtk->host(), nullptr);
    install.emplace(*use.surface, *gtk->host());
  }
  void TearDown() override {
    if (install) install->close();
    gtk.reset();
    install.reset();
    if (display != nullptr) XCloseDisplay(display);
  }

  std::optional<Frame> main_frame() { return frame_of(display, window_named("Velto AI")); }

  bool main_at(const Frame& wanted, std::chrono::milliseconds limit = 15s) {
    return eventually([&] { return main_frame() == wanted; }, limit);
  }

  // The surface's deadline, from the next call on.
  void keep_alive(std::chrono::milliseconds time) {
    std::lock_guard lock(use.surface->mutex);
    use.surface->keep_alive = time;
  }

  Display* display = nullptr;
  std::optional<HostThread> gtk;
  std::optional<desktop::SurfaceWindowsInstall> install;
};

TEST_F(SurfaceWithTheWindowHost, PanelGlowCornersAndBackAfterTheDeadline) {
  std::optional<Frame> saved;
  ASSERT_TRUE(eventually([&] { return main_frame().has_value(); }, 60s)) << "the main window never showed";
  test::ChildProcess below({"/usr/bin/python3", VELTO_COMPUTER_DISPLAY_DIR "/event_window.py", "Below", "0", "300",
                            "500", "400"});
  test::ChildProcess corner({"/usr/bin/python3", VELTO_COMPUTER_DISPLAY_DIR "/event_window.py", "Corner probe", "1300",
                             "0", "600", "500"});
  ASSERT_TRUE(below.wait_for_line("mapped", 60s)) << below.output();
  ASSERT_TRUE(corner.wait_for_line("mapped", 60s)) << corner.output();
  const unsigned long corner_id = window_named("Corner probe");
  ASSERT_NE(corner_id, 0u);
  const unsigned long main_id = window_named("Velto AI");
  shell("xdotool windowmove --sync " + std::to_string(main_id) + " 0 200");
  ASSERT_TRUE(eventually([&] { return (saved = main_frame()) && saved->y > 150; })) << main_frame();
  shell("xdotool windowactivate --sync " + std::to_string(corner_id));

  // The main window in front: the panel hands the foreground away, to the
  // topmost window of another program.
  shell("xdotool windowactivate --sync " + std::to_string(main_id));
  ASSERT_TRUE(eventually([&] { return shell("xdotool getactivewindow") == std::to_string(main_id); }));
  auto shown = call("computer_surface", {{"mode", "panel"}, {"active", true}});
  EXPECT_EQ(shown, (json{{"ok", true}, {"mode", "panel"}, {"glow", true}, {"glass", true}, {"corner", "top_right"}}));
  EXPECT_TRUE(main_at({1528, 12, 380, 480})) << main_frame();
  EXPECT_NE(wm_state(main_id).find("_NET_WM_STATE_ABOVE"), std::string::npos) << wm_state(main_id);
  EXPECT_TRUE(eventually([&] { return shell("xdotool getactivewindow") == std::to_string(corner_id); }))
      << shell("xdotool getactivewindow");

  // The glow spans the monitor, one pixel short, drawn only along its edges
  // (its page's inline style shows there), and lets clicks through.
  unsigned long glow = 0;
  ASSERT_TRUE(eventually([&] { return (glow = window_named(std::string(kStatusWindowTitle))) != 0; }));
  EXPECT_TRUE(eventually([&] { return frame_of(display, glow) == Frame{0, 0, 1920, 1079}; }))
      << frame_of(display, glow);
  EXPECT_TRUE(eventually([&] {
    const auto edge = root_pixel(display, 2, 100);
    return edge[0] > 60 && std::abs(edge[0] - edge[1]) < 24 && edge[2] >= edge[0];
  })) << "edge pixel " << root_pixel(display, 2, 100)[0] << "," << root_pixel(display, 2, 100)[1];
  EXPECT_EQ(root_pixel(display, 200, 100), (std::array<int, 3>{0x20, 0x40, 0x60}));
  // A session whose screenshot shows the probe's top right free of the
  // panel (which waits in the bottom left then).
  EXPECT_EQ(call("computer_surface_corner", {{"corner", "bottom_left"}})["corner"], "bottom_left");
  EXPECT_TRUE(main_at({12, 588, 380, 480})) << main_frame();
  const std::string id = begin();
  auto listed = window_titled("Corner probe");
  ASSERT_TRUE(listed) << call("computer_windows").dump();
  call("computer_session_allow_app", {{"sessionId", id}, {"appKey", (*listed)["app"]["key"]}, {"scope", "session"}});
  shell("xdotool windowactivate --sync " + std::to_string(corner_id));
  ASSERT_TRUE(eventually([&] { return call("computer_guard")["foreground"]["title"] == "Corner probe"; }, 30s));
  ASSERT_EQ(call("computer_screen", {{"sessionId", id}, {"options", {{"noImage", true}}}})["ok"], true);
  EXPECT_EQ(call("computer_surface_corner", {{"corner", "top_right"}})["corner"], "top_right");
  EXPECT_TRUE(main_at({1528, 12, 380, 480})) << main_frame();

  // A click into the panel moves it to a free corner and runs at once.
  auto clicked = call("computer_action", {{"sessionId", id},
                                          {"request", {{"action", {{"type", "click"}, {"x", 885}, {"y", 185}}},
                                                       {"confirmed", true}}}});
  EXPECT_EQ(clicked["ok"], true) << clicked.dump();
  EXPECT_TRUE(corner.wait_for_line("press 1", 10s)) << corner.output();
  EXPECT_TRUE(main_at({1528, 588, 380, 480})) << main_frame();

  // The glow lets clicks through.
  shell("xdotool mousemove 10 500 click 1");
  EXPECT_TRUE(below.wait_for_line("press 1", 10s)) << below.output();

  for (const auto& window : call("computer_windows")["windows"]) {
    EXPECT_NE(window["title"], kStatusWindowTitle) << window.dump();
  }

  // Corners: one named, then clockwise.
  EXPECT_EQ(call("computer_surface_corner", {{"corner", "top_left"}})["corner"], "top_left");
  EXPECT_TRUE(main_at({12, 12, 380, 480})) << main_frame();
  EXPECT_EQ(call("computer_surface_corner")["corner"], "top_right");
  EXPECT_TRUE(main_at({1528, 12, 380, 480})) << main_frame();

  // Nothing keeps the surface alive: the window comes back, the glow goes.
  keep_alive(1s);
  call("computer_surface", {{"mode", "panel"}, {"active", true}});
  EXPECT_TRUE(main_at(*saved)) << main_frame() << " instead of " << saved;
  EXPECT_TRUE(eventually([&] { return window_named(std::string(kStatusWindowTitle)) == 0; }));
  EXPECT_EQ(wm_state(main_id).find("_NET_WM_STATE_ABOVE"), std::string::npos) << wm_state(main_id);

  // A maximised window is maximised again.
  shell("wmctrl -i -r " + std::to_string(main_id) + " -b add,maximized_vert,maximized_horz");
  ASSERT_TRUE(eventually([&] { return wm_state(main_id).find("MAXIMIZED_VERT") != std::string::npos; }));

  keep_alive(60s);
  call("computer_surface", {{"mode", "panel"}, {"active", true}, {"still", true}});
  EXPECT_TRUE(main_at({1528, 12, 380, 480})) << main_frame();
  EXPECT_EQ(wm_state(main_id).find("MAXIMIZED_VERT"), std::string::npos);
  keep_alive(1s);
  call("computer_surface", {{"mode", "panel"}, {"active", true}, {"still", true}});
  EXPECT_TRUE(eventually([&] { return wm_state(main_id).find("MAXIMIZED_VERT") != std::string::npos; }, 15s))
      << wm_state(main_id);
}

}  // namespace
}  // namespace velto::computer
