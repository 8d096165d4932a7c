// The X11 global-shortcut facility: a grabber thread with its own connection
// grabs each chord on the root window (once for every combination of Caps
// Lock and Num Lock) and reports its presses and releases.
#include <poll.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/global_shortcuts.h"
#include "platform/x11/x11_errors.h"

// Xlib last: its macros (Status, None, Bool) would rename our names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace velto::platform {
namespace {

struct ChordSpec {
  unsigned modifiers = 0;
  KeySym key = NoSymbol;
};

std::optional<ChordSpec> parse(std::string_view chord) {
  ChordSpec spec;
  size_t start = 0;
  for (;;) {
    const size_t plus = chord.find('+', start);
    const std::string part(chord.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    const bool last = plus == std::string_view::npos;
    if (!last) {
      if (part == "ctrl" || part == "control") spec.modifiers |= ControlMask;
      else if (part == "shift") spec.modifiers |= ShiftMask;
      else if (part == "alt") spec.modifiers |= Mod1Mask;
      else if (part == "super" || part == "meta") spec.modifiers |= Mod4Mask;
      else return std::nullopt;
      start = plus + 1;
      continue;
    }
    if (part == "escape" || part == "esc") spec.key = XK_Escape;
    else if (part == "space") spec.key = XK_space;
    else spec.key = XStringToKeysym(part.c_str());
    if (spec.key == NoSymbol) return std::nullopt;
    return spec;
  }
}

class X11Shortcuts final : public GlobalShortcuts {
 public:
  explicit X11Shortcuts(Display* display) : display_(display) {
    thread_ = std::thread([this] { loop(); });
  }
  ~X11Shortcuts() override {
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    x11::close_connection(display_);
  }

  core::Status register_chord(std::string_view chord, Handler handler) override {
    return call([&, text = std::string(chord), handler = std::move(handler)]() mutable -> core::Status {
      auto spec = parse(text);
      if (!spec) return core::fail(core::ErrorKind::kInvalidArgument, "That shortcut cannot be registered.");
      const KeyCode code = XKeysymToKeycode(display_, spec->key);
      if (code == 0) return core::fail(core::ErrorKind::kUnavailable, "That shortcut has no key here.");
      const Window root = DefaultRootWindow(display_);
      x11::take_error(display_);
      for (unsigned extra : lock_combinations()) XGrabKey(display_, code, spec->modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
      XSync(display_, False);
      if (x11::take_error(display_)) {
        for (unsigned extra : lock_combinations()) XUngrabKey(display_, code, spec->modifiers | extra, root);
        XSync(display_, False);
        x11::take_error(display_);
        return core::fail(core::ErrorKind::kOther, "Another program holds that shortcut.");
      }
      grabs_[text] = Grab{code, spec->modifiers, std::move(handler)};
      return {};
    });
  }

  void unregister_chord(std::string_view chord) override {
    (void)call([&, text = std::string(chord)]() -> core::Status {
      auto found = grabs_.find(text);
      if (found == grabs_.end()) return {};
      const Window root = DefaultRootWindow(display_);
      for (unsigned extra : lock_combinations()) XUngrabKey(display_, found->second.code, found->second.modifiers | extra, root);
      XSync(display_, False);
      x11::take_error(display_);
      grabs_.erase(found);
      return {};
    });
  }

 private:
  struct Grab {
    KeyCode code;
    unsigned modifiers;
    Handler handler;
  };

  std::vector<unsigned> lock_combinations() const {
    const unsigned num_lock = num_lock_mask();
    return {0, LockMask, num_lock, LockMask | num_lock};
  }

  unsigned num_lock_mask() const {
    unsigned mask = Mod2Mask;
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map == nullptr) return mask;
    const KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
    for (int m = 0; m < 8; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (num_lock != 0 && map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1U << m;
      }
    }
    XFreeModifiermap(map);
    return mask;
  }

  // Runs `work` on the grabber thread and answers its result.
  core::Status call(std::function<core::Status()> work) {
    auto done = std::make_shared<std::promise<core::Status>>();
    auto future = done->get_future();
    {
      std::lock_guard lock(mutex_);
      if (ended_) return core::fail(core::ErrorKind::kUnavailable, "The desktop's shortcut service has ended.");
      calls_.push_back([work = std::move(work), done] { done->set_value(work()); });
    }
    wake();
    return future.get();
  }

  void wake() {
    // A client message to ourselves wakes the event wait.
    std::lock_guard lock(wake_mutex_);
    if (wake_display_ == nullptr) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = wake_window_;
    event.xclient.format = 32;
    XSendEvent(wake_display_, wake_window_, False, NoEventMask, &event);
    XFlush(wake_display_);
  }

  void loop() {
    {
      std::lock_guard lock(wake_mutex_);
      wake_display_ = x11::open_connection();
      wake_window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
      XSelectInput(display_, wake_window_, StructureNotifyMask);
      XSync(display_, False);
    }
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    const int fd = ConnectionNumber(display_);
    while (!stopping_) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(mutex_);
        work.swap(calls_);
      }
      for (auto& item : work) item();
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const unsigned relevant = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        for (auto& [name, grab] : grabs_) {
          if (grab.code == event.xkey.keycode && grab.modifiers == relevant) {
            grab.handler(event.type == KeyPress);
          }
        }
      }
      if (x11::connection_lost(display_)) break;
      pollfd poll_fd{fd, POLLIN, 0};
      ::poll(&poll_fd, 1, 100);
    }
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      left.swap(calls_);
    }
    for (auto& item : left) item();
    std::lock_guard lock(wake_mutex_);
    if (wake_display_ != nullptr) x11::close_connection(wake_display_);
    wake_display_ = nullptr;
  }

  Display* display_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
  bool ended_ = false;  // under mutex_
  std::map<std::string, Grab> grabs_;  // the grabber thread's own
  std::mutex wake_mutex_;
  Display* wake_display_ = nullptr;
  Window wake_window_ = 0;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_shortcuts() {
  Display* display = x11::open_connection();
  if (display == nullptr) return nullptr;
  return std::make_unique<X11Shortcuts>(display);
}

}  // namespace velto::platform
