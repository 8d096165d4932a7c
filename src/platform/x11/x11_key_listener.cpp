#include "platform/x11/x11_key_listener.h"

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/x11/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace velto::platform::x11 {
namespace {

struct Listener {
  std::atomic<uint64_t> count{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> running{false};
  std::atomic<int64_t> last_use_ms{0};
  std::mutex timing_mutex;
  KeyListenerTiming timing;
};

Listener& listener() {
  static Listener* state = new Listener;  // outlives a listener thread at exit
  return *state;
}

int64_t uptime_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The XTEST slave of the core keyboard, or -1.
int core_xtest_keyboard(Display* display) {
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  if (devices == nullptr) return -1;
  int core = -1;
  for (int i = 0; i < count; ++i) {
    if (devices[i].use == XIMasterKeyboard && std::strcmp(devices[i].name, "Virtual core keyboard") == 0) {
      core = devices[i].deviceid;
    }
  }
  int xtest = -1;
  for (int i = 0; i < count && core >= 0; ++i) {
    if (devices[i].use == XISlaveKeyboard && devices[i].attachment == core &&
        std::strstr(devices[i].name, "XTEST") != nullptr) {
      xtest = devices[i].deviceid;
    }
  }
  XIFreeDeviceInfo(devices);
  return xtest;
}

void give_up(Listener& state) {
  state.failed.store(true);
  state.running.store(false);
}

void listen() {
  pthread_setname_np(pthread_self(), "kh-computer-key");
  Listener& state = listener();
  const auto timing = [&state] {
    std::lock_guard lock(state.timing_mutex);
    return state.timing;
  };
  Display* display = open_connection();
  if (display == nullptr) return give_up(state);
  int opcode = 0, event = 0, error = 0;
  int major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success || major < 2) {
    close_connection(display);
    return give_up(state);
  }
  int xtest = core_xtest_keyboard(display);
  unsigned char keys[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(keys, XI_RawKeyPress);
  unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(hierarchy, XI_HierarchyChanged);
  // Masters only: a slave's press arrives once, through its master, with the
  // slave as its source.
  XIEventMask masks[2] = {{XIAllMasterDevices, sizeof keys, keys}, {XIAllDevices, sizeof hierarchy, hierarchy}};
  XISelectEvents(display, DefaultRootWindow(display), masks, 2);
  XSync(display, False);

  const int fd = ConnectionNumber(display);
  int64_t next_tick = uptime_ms() + timing().tick.count();
  while (!connection_lost(display)) {
    while (XPending(display) > 0) {
      XEvent xevent;
      XNextEvent(display, &xevent);
      XGenericEventCookie* cookie = &xevent.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie)) continue;
      if (cookie->evtype == XI_RawKeyPress) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        if (raw->sourceid != xtest) state.count.fetch_add(1);
      } else if (cookie->evtype == XI_HierarchyChanged) {
        xtest = core_xtest_keyboard(display);
      }
      XFreeEventData(display, cookie);
    }
    const int64_t now = uptime_ms();
    if (now >= next_tick) {
      const KeyListenerTiming current = timing();
      next_tick = now + current.tick.count();
      if (now - state.last_use_ms.load() > current.idle.count()) break;
      continue;
    }
    pollfd wait{fd, POLLIN, 0};
    poll(&wait, 1, static_cast<int>(next_tick - now));
  }
  close_connection(display);
  state.running.exchange(false);
}

}  // namespace

std::optional<uint64_t> read_key_presses() {
  Listener& state = listener();
  if (state.failed.load()) return std::nullopt;
  state.last_use_ms.store(uptime_ms());
  if (!state.running.exchange(true)) std::thread(listen).detach();
  return state.count.load();
}

bool key_listener_running() { return listener().running.load(); }

void set_key_listener_timing(KeyListenerTiming timing) {
  Listener& state = listener();
  std::lock_guard lock(state.timing_mutex);
  state.timing = timing;
}

}  // namespace velto::platform::x11
