#include "desktop/window_surface.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "computer/offlimits.h"
#include "computer/status_surface.h"
#include "desktop/gtk_thread.h"
#include "desktop/window_host.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#undef Status  // Xlib's macro; core::Status is meant below

namespace velto::desktop {

namespace {

using computer::WindowFlag;
using platform::DeskPoint;

// The glow's visible band along the monitor's edges, wide enough for its
// shadows: without a compositing manager an RGBA window is drawn opaque, so
// the rest of the window is cut away.
constexpr int kGlowBand = 24;

// Whether the glow's page and shapes are made: set once on the window.
constexpr char kBandKey[] = "velto-glow-band";

int32_t physical(double logical, int scale) { return static_cast<int32_t>(std::lround(logical * scale)); }
int logical(int32_t length, int scale) {
  return static_cast<int>(std::lround(static_cast<double>(length) / std::max(scale, 1)));
}

// ---- EWMH reads on the GTK thread's own X connection.

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::vector<unsigned long> cardinals(Display* display, Window window, const char* name, Atom type) {
  std::vector<unsigned long> out;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom(display, name), 0, 4096, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::string text_property(Display* display, Window window, const char* name, Atom type) {
  std::string out;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom(display, name), 0, 4096, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 8) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

bool holds(const std::vector<unsigned long>& values, Atom wanted) {
  return std::find(values.begin(), values.end(), wanted) != values.end();
}

// A window the foreground may go to: of another process, shown, on this
// desktop, an ordinary kind, not kept above, taking pointer input, with a
// size and a title.
bool takes_foreground(Display* display, Window window, unsigned long current_desktop, bool has_shape) {
  const auto pid = cardinals(display, window, "_NET_WM_PID", XA_CARDINAL);
  if (!pid.empty() && pid.front() == static_cast<unsigned long>(::getpid())) return false;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  if (attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0) return false;
  const auto state = cardinals(display, window, "_NET_WM_STATE", XA_ATOM);
  if (holds(state, atom(display, "_NET_WM_STATE_HIDDEN")) || holds(state, atom(display, "_NET_WM_STATE_ABOVE"))) {
    return false;
  }
  const auto desktop = cardinals(display, window, "_NET_WM_DESKTOP", XA_CARDINAL);
  if (!desktop.empty() && desktop.front() != 0xFFFFFFFFul && desktop.front() != current_desktop) return false;
  const auto types = cardinals(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  for (const char* kind : {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLTIP",
                           "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_SPLASH"}) {
    if (holds(types, atom(display, kind))) return false;
  }
  if (has_shape) {
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
    if (rectangles != nullptr) XFree(rectangles);
    if (count == 0) return false;
  }
  std::string title = text_property(display, window, "_NET_WM_NAME", atom(display, "UTF8_STRING"));
  if (title.empty()) title = text_property(display, window, "WM_NAME", XA_STRING);
  return !title.empty();
}

}  // namespace

class GtkSurfaceWindows : public computer::SurfaceWindows {
 public:
  explicit GtkSurfaceWindows(WindowHost& host) : host_(host) {}

  void close() {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->closed = true;
    }
    gate_->answered.notify_all();
  }

  bool exists(std::string_view label) override { return !gate_closed() && host_.exists(label); }

  std::optional<bool> fullscreen(std::string_view label) override {
    return read<bool>(label, [](GtkWidget* window) -> std::optional<bool> {
      GdkWindow* gdk = gtk_widget_get_window(window);
      return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    });
  }
  void set_fullscreen(std::string_view label, bool on) override {
    change(label, [on](GtkWidget* window) {
      if (on) gtk_window_fullscreen(GTK_WINDOW(window));
      else gtk_window_unfullscreen(GTK_WINDOW(window));
    });
  }
  std::optional<bool> maximized(std::string_view label) override {
    return read<bool>(label, [](GtkWidget* window) -> std::optional<bool> {
      return gtk_window_is_maximized(GTK_WINDOW(window)) != FALSE;
    });
  }
  void set_maximized(std::string_view label, bool on) override {
    change(label, [on](GtkWidget* window) {
      if (on) gtk_window_maximize(GTK_WINDOW(window));
      else gtk_window_unmaximize(GTK_WINDOW(window));
    });
  }

  std::optional<DeskPoint> position(std::string_view label) override {
    return read<DeskPoint>(label, [](GtkWidget* window) -> std::optional<DeskPoint> {
      gint x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(window), &x, &y);
      const int scale = gtk_widget_get_scale_factor(window);
      return DeskPoint{physical(x, scale), physical(y, scale)};
    });
  }
  std::optional<DeskPoint> size(std::string_view label) override {
    return read<DeskPoint>(label, [](GtkWidget* window) -> std::optional<DeskPoint> {
      gint width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(window), &width, &height);
      const int scale = gtk_widget_get_scale_factor(window);
      return DeskPoint{physical(width, scale), physical(height, scale)};
    });
  }
  void set_position(std::string_view label, int32_t x, int32_t y) override {
    change(label, [x, y](GtkWidget* window) {
      const int scale = gtk_widget_get_scale_factor(window);
      gtk_window_move(GTK_WINDOW(window), logical(x, scale), logical(y, scale));
    });
  }
  void set_size(std::string_view label, int32_t width, int32_t height) override {
    change(label, [width, height](GtkWidget* window) {
      const int scale = gtk_widget_get_scale_factor(window);
      const int w = std::max(logical(width, scale), 1), h = std::max(logical(height, scale), 1);
      // A window that is not resizable keeps its default size.
      gtk_window_set_default_size(GTK_WINDOW(window), w, h);
      gtk_window_resize(GTK_WINDOW(window), w, h);
    });
  }

  std::optional<bool> flag(std::string_view label, WindowFlag which) override {
    return read<bool>(label, [which](GtkWidget* widget) -> std::optional<bool> {
      GtkWindow* window = GTK_WINDOW(widget);
      switch (which) {
        case WindowFlag::kDecorated: return gtk_window_get_decorated(window) != FALSE;
        case WindowFlag::kResizable: return gtk_window_get_resizable(window) != FALSE;
        case WindowFlag::kKeepAbove: {
          GdkWindow* gdk = gtk_widget_get_window(widget);
          return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
        }
        case WindowFlag::kSkipTaskbar: return gtk_window_get_skip_taskbar_hint(window) != FALSE;
        case WindowFlag::kFocusable: return gtk_window_get_accept_focus(window) != FALSE;
        // X11 has no way to keep a window out of other programs' captures.
        case WindowFlag::kContentProtected: return false;
      }
      return std::nullopt;
    });
  }
  void set_flag(std::string_view label, WindowFlag which, bool on) override {
    change(label, [which, on](GtkWidget* widget) {
      GtkWindow* window = GTK_WINDOW(widget);
      switch (which) {
        case WindowFlag::kDecorated: gtk_window_set_decorated(window, on); break;
        case WindowFlag::kResizable:
          gtk_window_set_resizable(window, on);
          // The size hints go out now, before any later maximise request:
          // a window manager does not maximise a window of a fixed size.
          gtk_container_check_resize(GTK_CONTAINER(window));
          break;
        case WindowFlag::kKeepAbove: gtk_window_set_keep_above(window, on); break;
        case WindowFlag::kSkipTaskbar:
          gtk_window_set_skip_taskbar_hint(window, on);
          gtk_window_set_skip_pager_hint(window, on);
          break;
        case WindowFlag::kFocusable:
          gtk_window_set_accept_focus(window, on);
          gtk_window_set_focus_on_map(window, on);
          break;
        case WindowFlag::kContentProtected: break;
      }
    });
  }

  void focus(std::string_view label) override {
    change(label, [](GtkWidget* window) {
      GdkWindow* gdk = gtk_widget_get_window(window);
      const guint32 now = gdk != nullptr ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
      gtk_window_present_with_time(GTK_WINDOW(window), now);
    });
  }
  void show(std::string_view label) override {
    change(label, [](GtkWidget* window) { gtk_widget_show(window); });
  }
  void destroy(std::string_view label) override {
    if (!gate_closed()) host_.destroy(label);
  }

  core::Status create_glow_window() override {
    if (gate_closed()) return core::fail(core::ErrorKind::kUnavailable, "The window host has ended.");
    if (auto made = host_.create_page_window(std::string(computer::kGlowWindow),
                                             std::string(computer::kStatusWindowTitle), "computer-glow.html", 1, 1);
        !made) {
      return made;
    }
    const bool ready = read<bool>(computer::kGlowWindow, [](GtkWidget* widget) -> std::optional<bool> {
                         GtkWindow* window = GTK_WINDOW(widget);
                         gtk_window_set_skip_taskbar_hint(window, TRUE);
                         gtk_window_set_skip_pager_hint(window, TRUE);
                         gtk_window_set_keep_above(window, TRUE);
                         gtk_window_set_accept_focus(window, FALSE);
                         gtk_window_set_focus_on_map(window, FALSE);
                         if (g_object_get_data(G_OBJECT(widget), kBandKey) == nullptr) {
                           g_object_set_data(G_OBJECT(widget), kBandKey, GINT_TO_POINTER(1));
                           g_signal_connect(widget, "size-allocate", G_CALLBACK(&GtkSurfaceWindows::cut_to_band),
                                            nullptr);
                         }
                         return true;
                       }).value_or(false);
    if (!ready) return core::fail(core::ErrorKind::kOther, "The status glow window could not be made.");
    return {};
  }

  core::Status set_click_through(std::string_view label) override {
    const bool done = read<bool>(label, [](GtkWidget* widget) -> std::optional<bool> {
                        cairo_region_t* nothing = cairo_region_create();
                        gtk_widget_input_shape_combine_region(widget, nothing);
                        cairo_region_destroy(nothing);
                        return true;
                      }).value_or(false);
    if (!done) return core::fail(core::ErrorKind::kNotFound, "The window \"" + std::string(label) + "\" does not exist.");
    return {};
  }

  std::vector<computer::SurfaceMonitor> monitors() override {
    return ask<std::vector<computer::SurfaceMonitor>>([]() -> std::optional<std::vector<computer::SurfaceMonitor>> {
             std::vector<computer::SurfaceMonitor> out;
             GdkDisplay* display = gdk_display_get_default();
             if (display == nullptr) return out;
             const int count = gdk_display_get_n_monitors(display);
             for (int i = 0; i < count; ++i) {
               GdkMonitor* monitor = gdk_display_get_monitor(display, i);
               GdkRectangle area{};
               gdk_monitor_get_geometry(monitor, &area);
               const int scale = gdk_monitor_get_scale_factor(monitor);
               out.push_back({physical(area.x, scale), physical(area.y, scale), physical(area.width, scale),
                              physical(area.height, scale), static_cast<double>(scale)});
             }
             return out;
           })
        .value_or(std::vector<computer::SurfaceMonitor>{});
  }

  bool main_in_front() override {
    return read<bool>(computer::kMainWindow, [](GtkWidget* widget) -> std::optional<bool> {
             GdkWindow* gdk = gtk_widget_get_window(widget);
             if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return gtk_window_is_active(GTK_WINDOW(widget)) != FALSE;
             Display* display = GDK_WINDOW_XDISPLAY(gdk);
             const auto active = cardinals(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
             if (active.empty()) return gtk_window_is_active(GTK_WINDOW(widget)) != FALSE;
             return active.front() == GDK_WINDOW_XID(gdk);
           })
        .value_or(false);
  }

  void hand_foreground_away() override {
    change(computer::kMainWindow, [](GtkWidget* widget) {
      GdkDisplay* gdk_display = gtk_widget_get_display(widget);
      if (!GDK_IS_X11_DISPLAY(gdk_display)) return;
      Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
      const Window root = DefaultRootWindow(display);
      int shape_event = 0, shape_error = 0;
      const bool has_shape = XShapeQueryExtension(display, &shape_event, &shape_error) != 0;
      gdk_x11_display_error_trap_push(gdk_display);
      const auto stacking = cardinals(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
      const auto current = cardinals(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
      const unsigned long desktop = current.empty() ? 0 : current.front();
      std::optional<Window> chosen;
      for (auto it = stacking.rbegin(); it != stacking.rend() && !chosen; ++it) {
        if (takes_foreground(display, *it, desktop, has_shape)) chosen = *it;
      }
      if (chosen) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *chosen;
        event.xclient.message_type = atom(display, "_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // a pager's request: window managers honour it
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(display);
      }
      gdk_x11_display_error_trap_pop_ignored(gdk_display);
    });
  }

  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  // Shared with the tasks handed to the GTK thread, which may outlive a wait.
  struct Gate {
    std::mutex mutex;
    std::condition_variable answered;
    bool closed = false;
  };

  bool gate_closed() const {
    std::lock_guard lock(gate_->mutex);
    return gate_->closed;
  }

  // Runs `question` on the GTK thread; none once the loop has ended.
  template <typename T>
  std::optional<T> ask(std::function<std::optional<T>()> question) {
    if (g_main_context_is_owner(g_main_context_default())) return question();
    struct Slot {
      bool done = false;
      std::optional<T> value;
    };
    auto slot = std::make_shared<Slot>();
    auto gate = gate_;
    {
      std::lock_guard lock(gate->mutex);
      if (gate->closed) return std::nullopt;
    }
    on_gtk_thread([gate, slot, question = std::move(question)] {
      {
        std::lock_guard lock(gate->mutex);
        if (gate->closed) return;
      }
      auto value = question();
      {
        std::lock_guard lock(gate->mutex);
        slot->value = std::move(value);
        slot->done = true;
      }
      gate->answered.notify_all();
    });
    std::unique_lock lock(gate->mutex);
    gate->answered.wait(lock, [&] { return slot->done || gate->closed; });
    return slot->value;
  }

  template <typename T>
  std::optional<T> read(std::string_view label, std::function<std::optional<T>(GtkWidget*)> question) {
    return ask<T>([this, name = std::string(label), question = std::move(question)]() -> std::optional<T> {
      GtkWidget* window = host_.native_widget(name);
      if (window == nullptr) return std::nullopt;
      return question(window);
    });
  }

  // A change is done in order with every other call, without waiting for it.
  void change(std::string_view label, std::function<void(GtkWidget*)> task) {
    auto gate = gate_;
    {
      std::lock_guard lock(gate->mutex);
      if (gate->closed) return;
    }
    on_gtk_thread([this, gate, name = std::string(label), task = std::move(task)] {
      {
        std::lock_guard lock(gate->mutex);
        if (gate->closed) return;
      }
      if (GtkWidget* window = host_.native_widget(name)) task(window);
    });
  }

  // Cuts the glow window down to a band along its edges.
  static void cut_to_band(GtkWidget* widget, GdkRectangle* allocation, gpointer) {
    const int band = std::min({kGlowBand, allocation->width / 2, allocation->height / 2});
    const cairo_rectangle_int_t whole{0, 0, allocation->width, allocation->height};
    cairo_region_t* region = cairo_region_create_rectangle(&whole);
    if (allocation->width > 2 * band && allocation->height > 2 * band) {
      const cairo_rectangle_int_t inside{band, band, allocation->width - 2 * band, allocation->height - 2 * band};
      cairo_region_subtract_rectangle(region, &inside);
    }
    gtk_widget_shape_combine_region(widget, region);
    cairo_region_destroy(region);
  }

  WindowHost& host_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

SurfaceWindowsInstall::SurfaceWindowsInstall(computer::SurfaceState& surface, WindowHost& host)
    : surface_(surface), windows_(std::make_shared<GtkSurfaceWindows>(host)) {
  std::lock_guard lock(surface_.mutex);
  surface_.windows = windows_;
}

SurfaceWindowsInstall::~SurfaceWindowsInstall() { close(); }

void SurfaceWindowsInstall::close() {
  if (!windows_) return;
  windows_->close();
  std::lock_guard lock(surface_.mutex);
  if (surface_.windows == windows_) surface_.windows.reset();
  windows_.reset();
}

}  // namespace velto::desktop
