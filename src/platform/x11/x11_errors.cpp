#include "platform/x11/x11_errors.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace velto::platform::x11 {
namespace {

struct ConnectionState {
  bool error = false;
  bool lost = false;
};

std::mutex& table_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_map<Display*, ConnectionState>& table() {
  static auto* connections = new std::unordered_map<Display*, ConnectionState>();
  return *connections;
}

XErrorHandler previous_error_handler = nullptr;

int on_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(table_mutex());
    auto found = table().find(display);
    if (found != table().end()) {
      found->second.error = true;
      return 0;
    }
  }
  return previous_error_handler != nullptr ? previous_error_handler(display, event) : 0;
}

XIOErrorHandler previous_io_handler = nullptr;

int on_io_error(Display* display) {
  bool ours = false;
  {
    std::lock_guard lock(table_mutex());
    auto found = table().find(display);
    if (found != table().end()) {
      found->second.lost = true;
      ours = true;
    }
  }
  if (!ours && previous_io_handler != nullptr) return previous_io_handler(display);
  return 0;
}

// Called instead of exit() when the connection's server went away: our
// connections only mark themselves lost; the next request fails.
void on_io_exit(Display* display, void*) {
  std::lock_guard lock(table_mutex());
  table()[display].lost = true;
}

void install_handlers_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    previous_error_handler = XSetErrorHandler(on_error);
    previous_io_handler = XSetIOErrorHandler(on_io_error);
  });
}

}  // namespace

Display* open_connection() {
  install_handlers_once();
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return nullptr;
  {
    std::lock_guard lock(table_mutex());
    table()[display] = {};
  }
  XSetIOErrorExitHandler(display, on_io_exit, nullptr);
  return display;
}

void close_connection(Display* display) {
  if (display == nullptr) return;
  bool lost = false;
  {
    std::lock_guard lock(table_mutex());
    lost = table()[display].lost;
    table().erase(display);
  }
  if (!lost) XCloseDisplay(display);
}

bool take_error(Display* display) {
  std::lock_guard lock(table_mutex());
  auto& entry = table()[display];
  const bool had = entry.error;
  entry.error = false;
  return had;
}

bool connection_lost(Display* display) {
  std::lock_guard lock(table_mutex());
  auto found = table().find(display);
  return found != table().end() && found->second.lost;
}

}  // namespace velto::platform::x11
