/*
 * Implements the desktop control interface on X11. Each operation that needs the X server is
 * packed into a job for one worker thread, where the shared desk object holds the connection; the
 * connection is opened or renewed before the job runs. Window queries combine X properties,
 * process data from /proc and desktop entries into one record per window. Requests to focus or
 * move a window go to the window manager as root messages, and screen capture tries shared memory
 * before a plain image request. Element queries first find the window on the X side and then ask
 * the accessibility client about it.
 */
#include "platform/x11/x11_desk.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/desk_worker.h"
#include "platform/x11/utf16_cut.h"
#include "platform/x11/x11_atspi.h"
#include "platform/x11/x11_desktop_entries.h"
#include "platform/x11/x11_key_listener.h"
#include "platform/x11/x11_input.h"  // before Xlib, whose Status macro it would meet
#include "platform/x11/x11_errors.h"

// Xlib last: its macros (Status, None, Bool) would rename our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#undef Status

namespace velto::platform {
namespace {

// These texts are passed on as error messages, so each is a full sentence that can be shown to a
// user.
constexpr const char* kNoDisplay = "Computer control needs an X11 desktop, and no X display was found.";
constexpr const char* kNoScreen = "The desktop did not hand out the screen. A lock screen may be showing.";
constexpr const char* kDisplayGone = "That display is not connected any more.";
constexpr const char* kNoPointer = "The desktop did not report the pointer position.";
constexpr const char* kNoMove = "The desktop did not let Velto AI move that window.";
constexpr const char* kNoFront =
    "The desktop did not let Velto AI bring that window to the front. Click the window once yourself, then try again.";

// Jobs return a value, so operations without one return a dummy bool; this drops it and keeps the
// error.
core::Status to_status(const core::Result<bool>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

core::Error failure(const char* text) { return core::Error::make(core::ErrorKind::kOther, text); }

// The worker's connection and what it learned about the server. Touched only
// by jobs, which all run on the worker thread.
struct Connection {
  Display* display = nullptr;
  Window root = 0;
  // Caches the numbers of names already interned, saving a round trip to the server for each
  // repeated lookup.
  std::map<std::string, Atom> atoms;

  ~Connection() { x11::close_connection(display); }

  // Opens the connection on first use and again after the server went away.
  bool ready() {
    if (display != nullptr && x11::connection_lost(display)) {
      x11::close_connection(display);
      display = nullptr;
      // Atom numbers belong to one run of the server. Keeping them after a restart could make a
      // name point at a different atom.
      atoms.clear();
    }
    if (display == nullptr) {
      display = x11::open_connection();
      if (display == nullptr) return false;
      root = DefaultRootWindow(display);
    }
    return true;
  }

  Atom atom(const char* name) {
    auto found = atoms.find(name);
    if (found != atoms.end()) return found->second;
    const Atom value = XInternAtom(display, name, False);
    atoms.emplace(name, value);
    return value;
  }

  // The raw bytes of a property (format 8), or its 32-bit items as longs.
  bool property(Window window, Atom name, Atom type, std::vector<unsigned char>& bytes, int& format,
                unsigned long& items) {
    Atom actual_type = None;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Discards what an earlier request may have left, so that the check after the call is about
    // this request. The same pair surrounds other calls that can meet a window closed meanwhile.
    x11::take_error(display);
    // The length is counted in 32-bit units, so up to 4 MiB are read; a longer value is cut there,
    // as `after` is not looked at.
    const int status = XGetWindowProperty(display, window, name, 0, 1 << 20, False, type, &actual_type, &format,
                                          &items, &after, &data);
    const bool error = x11::take_error(display);
    if (status != Success || error || data == nullptr || actual_type == None) {
      if (data != nullptr) XFree(data);
      return false;
    }
    // Xlib hands out format 32 items as C longs, whatever their size: four items take 32 bytes
    // where a long has 8 bytes. Using 4 bytes per item would lose half of them.
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    bytes.assign(data, data + items * unit);
    XFree(data);
    return true;
  }

  // An empty result stands for a missing property, a failed read, another format or a property
  // without items; callers do not tell these apart.
  std::vector<long> longs(Window window, const char* name, Atom type = AnyPropertyType) {
    std::vector<unsigned char> bytes;
    int format = 0;
    unsigned long items = 0;
    if (!property(window, atom(name), type, bytes, format, items) || format != 32) return {};
    std::vector<long> out(items);
    std::memcpy(out.data(), bytes.data(), items * sizeof(long));
    return out;
  }

  // The string keeps every byte, including zero bytes inside or at the end, which callers strip or
  // split on as they need.
  std::optional<std::string> text(Window window, const char* name, Atom type = AnyPropertyType) {
    std::vector<unsigned char> bytes;
    int format = 0;
    unsigned long items = 0;
    if (!property(window, atom(name), type, bytes, format, items) || format != 8) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
  }
};

std::string file_name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct ProcessFacts {
  std::string key;
  std::string name_from_file;
  std::optional<std::string> exe;
  // Starts as true, so a process whose facts cannot be read is treated as out of reach.
  bool elevated = true;
  uint32_t parent = 0;
};

std::optional<uint32_t> parent_of(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name stands in parentheses and may itself contain spaces and a ")", so the last
  // one is searched. In "42 (a) b) S 7 1" the parent starts four characters after it, giving 7.
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return std::nullopt;
  // ") S ppid ..."
  try {
    size_t at = close + 4;
    return static_cast<uint32_t>(std::stoul(line.substr(at)));
  } catch (...) {
    return std::nullopt;
  }
}

// Collects the owner and the program file of a process. The executable, key and file name are
// filled in when the process runs under our own effective user and its link can be read; otherwise
// they stay empty and it counts as elevated.
ProcessFacts read_process(uint32_t pid) {
  ProcessFacts facts;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool uid_read = false;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      unsigned long real = 0;
      unsigned long effective = 0;
      // The line lists the real user id first and the effective one second; the second decides
      // what the process may do.
      if (fields >> real >> effective) {
        uid_read = true;
        facts.elevated = effective != static_cast<unsigned long>(geteuid());
      }
    }
  }
  if (!uid_read) facts.elevated = true;
  std::error_code error;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (!error && !facts.elevated) {
    std::string path = target.string();
    // Linux adds this ten-character suffix when the file was replaced or removed while running, as
    // an update does. "/opt/app/Foo (deleted)" becomes "/opt/app/Foo", with the key "foo".
    if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
    facts.exe = path;
    facts.key = ascii_lower(file_name_of(path));
    facts.name_from_file = file_name_of(path);
  } else {
    // A process we cannot examine counts as one we may not touch.
    facts.elevated = true;
  }
  return facts;
}

// Facts of one query or listing: each process read once.
struct ProcessCache {
  std::map<uint32_t, ProcessFacts> processes;
  // Borrowed, not owned: callers keep the entries object alive next to the cache. Null skips the
  // lookup of desktop entry names.
  DesktopEntries* entries = nullptr;
  // The returned reference stays valid while more processes are added, because a std::map does not
  // move its elements.
  const ProcessFacts& get(uint32_t pid) {
    auto found = processes.find(pid);
    if (found == processes.end()) found = processes.emplace(pid, read_process(pid)).first;
    return found->second;
  }
};

// Holds the X11 operations behind the platform interface. Its methods expect an open connection
// and run on the worker thread; none of them takes a lock.
class Desk {
 public:
  explicit Desk(uint32_t own_pid) : own_pid_(own_pid) {}

  Connection connection;

  // The window manager puts this property on the client windows it manages, which tells them apart
  // from frames and helper windows.
  bool has_wm_state(Window window) {
    std::vector<unsigned char> bytes;
    int format = 0;
    unsigned long items = 0;
    return connection.property(window, connection.atom("WM_STATE"), connection.atom("WM_STATE"), bytes, format,
                               items);
  }

  // Tries the process id the client wrote on its window and then asks the server, which knows the
  // id of local clients. None means that no process on this machine could be found.
  std::optional<uint32_t> window_pid(Window window) {
    // A client on another machine has no process here.
    if (auto machine = connection.text(window, "WM_CLIENT_MACHINE")) {
      // The array is zeroed and its last byte is not offered, so the name ends in a zero byte even
      // when it is cut.
      char host[256] = {};
      gethostname(host, sizeof host - 1);
      std::string name = *machine;
      while (!name.empty() && name.back() == '\0') name.pop_back();
      if (!name.empty() && name != host) return std::nullopt;
    }
    auto pid = connection.longs(window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid.empty() && pid[0] > 0) return static_cast<uint32_t>(pid[0]);
    int event_base = 0;
    int error_base = 0;
    if (!XResQueryExtension(connection.display, &event_base, &error_base)) return std::nullopt;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    x11::take_error(connection.display);
    // Needed for clients that do not set the property. The server answers with a list, and entries
    // without a usable id are passed over.
    if (XResQueryClientIds(connection.display, 1, &spec, &count, &values) != Success ||
        x11::take_error(connection.display)) {
      return std::nullopt;
    }
    std::optional<uint32_t> out;
    for (long i = 0; i < count; ++i) {
      const pid_t value = XResGetClientPid(&values[i]);
      if (value > 0) out = static_cast<uint32_t>(value);
    }
    XResClientIdsDestroy(count, values);
    return out;
  }

  bool is_own_descendant(uint32_t pid) {
    uint32_t current = pid;
    // Climbs from parent to parent and stops at pid 1, at an unreadable process or after 64 steps.
    // The process itself is not compared, so our own pid is not its own descendant.
    for (int depth = 0; depth < 64 && current > 1; ++depth) {
      auto parent = parent_of(current);
      if (!parent) return false;
      if (*parent == own_pid_) return true;
      current = *parent;
    }
    return false;
  }

  // Gives the outer rectangle including the window manager's border. A client at (110, 140) sized
  // 800x600 with extents left 10, right 10, top 40, bottom 10 gives (100, 100) and 820x650.
  DeskRect frame_rect(Window window) {
    XWindowAttributes attributes{};
    x11::take_error(connection.display);
    if (!XGetWindowAttributes(connection.display, window, &attributes) || x11::take_error(connection.display)) {
      // The window is gone; the empty rectangle makes list_windows drop it unless it counts as
      // minimized.
      return {};
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    // The attributes hold a position relative to the parent, often a frame, so the client's corner
    // is translated to root coordinates.
    XTranslateCoordinates(connection.display, window, connection.root, 0, 0, &x, &y, &child);
    auto extents = connection.longs(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    long left = 0, right = 0, top = 0, bottom = 0;
    // The property lists left, right, top, bottom. Without it the client area is taken as the
    // whole window.
    if (extents.size() == 4) {
      left = extents[0];
      right = extents[1];
      top = extents[2];
      bottom = extents[3];
    }
    return {static_cast<int32_t>(x - left), static_cast<int32_t>(y - top),
            static_cast<int32_t>(attributes.width + left + right),
            static_cast<int32_t>(attributes.height + top + bottom)};
  }

  bool minimized(Window window) {
    // Two sources are checked: the state list of newer window managers and then the older
    // WM_STATE, whose first item is the iconic state.
    const Atom hidden = connection.atom("_NET_WM_STATE_HIDDEN");
    for (long state : connection.longs(window, "_NET_WM_STATE", XA_ATOM)) {
      if (static_cast<Atom>(state) == hidden) return true;
    }
    auto wm_state = connection.longs(window, "WM_STATE", connection.atom("WM_STATE"));
    return !wm_state.empty() && wm_state[0] == IconicState;
  }

  // Builds the full record of a window. Without a process id it returns early, marked as elevated
  // and without key or name.
  WindowFacts facts(Window window, ProcessCache& cache) {
    WindowFacts out;
    out.handle = window;
    if (auto wm_class = connection.text(window, "WM_CLASS", XA_STRING)) {
      std::string raw = *wm_class;
      while (!raw.empty() && raw.back() == '\0') raw.pop_back();
      out.class_name = raw;
    }
    auto title = connection.text(window, "_NET_WM_NAME", connection.atom("UTF8_STRING"));
    if (!title) title = connection.text(window, "WM_NAME");
    // The accessibility client finds the window by this very title, so its cut at 512 units has to
    // stay the same as this one.
    out.title = x11::cut_utf16(title.value_or(""), 512);
    out.rect = frame_rect(window);
    out.minimized = minimized(window);
    auto pid = window_pid(window);
    if (!pid) {
      out.elevated = true;  // no usable process: treated as one that cannot be opened
      return out;
    }
    out.pid = *pid;
    const ProcessFacts& process = cache.get(*pid);
    out.elevated = process.elevated;
    out.exe = process.exe;
    out.key = process.key;
    if (!process.key.empty()) {
      // The property holds the instance and then the class, separated by a zero byte:
      // "term\0Term\0" gives "Term". With a single part, that part is used.
      const size_t nul = out.class_name.find('\0');
      const std::string class_part = nul == std::string::npos ? out.class_name : out.class_name.substr(nul + 1);
      std::optional<std::string> entry_name;
      if (cache.entries != nullptr) entry_name = cache.entries->name_for(class_part, process.key);
      // The desktop entry's name comes first, then the class and last the program's file name.
      out.name = entry_name ? *entry_name : !class_part.empty() ? class_part : process.name_from_file;
    }
    // The web view draws in helper processes with pids of their own. The parent chain is read for
    // these three names alone, because other programs may use the same engine and just our
    // descendants count as us.
    out.is_self = *pid == own_pid_ ||
                  ((out.key == "webkitwebprocess" || out.key == "webkitnetworkprocess" ||
                    out.key == "webkitgpuprocess") &&
                   is_own_descendant(*pid));
    return out;
  }

  // Click-through windows have an empty input shape.
  bool click_through(Window window) {
    int event_base = 0;
    int error_base = 0;
    // Without the extension no window can have an input shape, so none is click-through.
    if (!XShapeQueryExtension(connection.display, &event_base, &error_base)) return false;
    int count = 0;
    int ordering = 0;
    x11::take_error(connection.display);
    XRectangle* rects = XShapeGetRectangles(connection.display, window, ShapeInput, &count, &ordering);
    const bool error = x11::take_error(connection.display);
    if (rects != nullptr) XFree(rects);
    // No rectangle without an error means that the window takes no input anywhere; an error leaves
    // it counted as a normal window.
    return !error && count == 0;
  }

  std::optional<long> current_desktop() {
    auto value = connection.longs(connection.root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    if (value.empty()) return std::nullopt;
    return value[0];
  }

  std::vector<WindowFacts> list_windows() {
    std::vector<Window> order;  // front to back
    auto stacking = connection.longs(connection.root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (!stacking.empty()) {
      // The property lists windows from bottom to top, so it is read backwards.
      for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) order.push_back(static_cast<Window>(*it));
    } else {
      Window root_return = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(connection.display, connection.root, &root_return, &parent, &children, &count)) {
        // Also bottom to top, hence the countdown. The index runs one ahead, because an unsigned
        // counter cannot go below 0.
        for (unsigned i = count; i > 0; --i) {
          if (has_wm_state(children[i - 1])) order.push_back(children[i - 1]);
        }
        if (children != nullptr) XFree(children);
      }
    }
    DesktopEntries entries;
    // Shared by the whole listing, so several windows of one program cost one look into /proc.
    ProcessCache cache;
    cache.entries = &entries;
    const auto desktop = current_desktop();
    std::vector<WindowFacts> out;
    for (Window window : order) {
      XWindowAttributes attributes{};
      x11::take_error(connection.display);
      if (!XGetWindowAttributes(connection.display, window, &attributes) || x11::take_error(connection.display)) {
        continue;  // closed meanwhile
      }
      const bool is_minimized = minimized(window);
      // A minimized window is normally unmapped, so it would be lost here without the exception.
      if (attributes.map_state != IsViewable && !is_minimized) continue;
      // When the current desktop or the window's own is unknown, the window is not filtered by
      // desktop.
      auto on_desktop = connection.longs(window, "_NET_WM_DESKTOP", XA_CARDINAL);
      if (desktop && !on_desktop.empty() && static_cast<unsigned long>(on_desktop[0]) != 0xFFFFFFFFUL &&
          on_desktop[0] != *desktop) {
        continue;
      }
      if (click_through(window)) continue;
      WindowFacts facts = this->facts(window, cache);
      // A minimized window stays in the list even if no rectangle could be read for it.
      if ((facts.rect.width > 0 && facts.rect.height > 0) || facts.minimized) out.push_back(std::move(facts));
    }
    return out;
  }

  // The top-level client window (the one with WM_STATE) holding `window`.
  std::optional<Window> client_of(Window window) {
    // At each level the window itself is tested, then its direct children, then the search moves
    // to the parent. A point inside a client is thus resolved by climbing, and a frame by looking
    // one level down. Reaching the root gives none.
    for (int depth = 0; depth < 32 && window != 0 && window != connection.root; ++depth) {
      if (has_wm_state(window)) return window;
      // A frame holds its client below it.
      Window root_return = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(connection.display, window, &root_return, &parent, &children, &count)) return std::nullopt;
      std::optional<Window> below;
      for (unsigned i = 0; i < count && !below; ++i) {
        if (has_wm_state(children[i])) below = children[i];
      }
      if (children != nullptr) XFree(children);
      if (below) return below;
      window = parent;
    }
    return std::nullopt;
  }

  std::optional<Window> active_window() {
    auto active = connection.longs(connection.root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active.empty()) {
      // The property is there but holds 0: the window manager says that nothing is active, so the
      // input focus is not consulted.
      if (active[0] == 0) return std::nullopt;
      return static_cast<Window>(active[0]);
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(connection.display, &focus, &revert);
    // These two values are not windows: no focus at all, or focus that follows the pointer.
    if (focus == None || focus == PointerRoot) return std::nullopt;
    // The focus often sits on a window deep inside the application, so its managed top-level
    // window is looked up.
    return client_of(focus);
  }

  std::optional<WindowFacts> foreground() {
    auto window = active_window();
    if (!window) return std::nullopt;
    XWindowAttributes attributes{};
    x11::take_error(connection.display);
    // The property may still name a window that has just closed.
    if (!XGetWindowAttributes(connection.display, *window, &attributes) || x11::take_error(connection.display)) {
      return std::nullopt;
    }
    DesktopEntries entries;
    ProcessCache cache;
    cache.entries = &entries;
    return facts(*window, cache);
  }

  std::optional<WindowFacts> window_at(int32_t x, int32_t y) {
    Window current = connection.root;
    int local_x = x;
    int local_y = y;
    // Starts at the root and follows the child that contains the point, one level per step. It
    // stops at a managed client or where no child is left, at most 32 levels down.
    for (int depth = 0; depth < 32; ++depth) {
      Window child = 0;
      int child_x = 0;
      int child_y = 0;
      if (!XTranslateCoordinates(connection.display, connection.root, current, x, y, &local_x, &local_y, &child)) {
        return std::nullopt;
      }
      (void)child_x;
      (void)child_y;
      if (child == None) break;
      if (has_wm_state(child)) {
        current = child;
        break;
      }
      current = child;
    }
    // Nothing but the desktop background is at this point.
    if (current == connection.root) return std::nullopt;
    // Returns the window itself if it is managed; otherwise climbs from the frame or inner window
    // where the descent ended.
    auto client = client_of(current);
    if (!client) return std::nullopt;
    DesktopEntries entries;
    ProcessCache cache;
    cache.entries = &entries;
    return facts(*client, cache);
  }

  // Sends a request in the form window managers listen for: a message about `window`, delivered to
  // the root with the substructure masks. The five values depend on the message type.
  void send_root_message(Window window, const char* type, long a, long b, long c, long d, long e) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = connection.atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = a;
    event.xclient.data.l[1] = b;
    event.xclient.data.l[2] = c;
    event.xclient.data.l[3] = d;
    event.xclient.data.l[4] = e;
    XSendEvent(connection.display, connection.root, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    // No reply is awaited, so without the flush the message could sit in Xlib's buffer.
    XFlush(connection.display);
  }

  core::Status bring_to_front(Window window) {
    // Mapping an iconified window asks the window manager to restore it; activating it alone may
    // not be enough.
    if (minimized(window)) {
      XMapRaised(connection.display, window);
      XFlush(connection.display);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      // A window that is already active gets no message at all.
      if (active_window() == window) return {};
      // The 2 says that the request comes from a pager, meaning a direct user action, which window
      // managers are less likely to refuse than a request from a normal application.
      send_root_message(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0, 0, 0);
      // Eleven waits of 15 ms, about 165 ms per attempt, so a refusal is reported after roughly
      // half a second. The check after each wait returns as soon as the window is active.
      for (int waited = 0; waited <= 150; waited += 15) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        if (active_window() == window) return {};
      }
    }
    return std::unexpected(failure(kNoFront));
  }

  // Takes the wanted rectangle of the outer frame, the same kind that frame_rect reports. Success
  // means that the server raised no error; whether the window manager followed the request is not
  // checked.
  core::Status move(Window window, int32_t x, int32_t y, int32_t width, int32_t height) {
    x11::take_error(connection.display);
    // Action 0 removes both maximized states in one message. This comes first, since window
    // managers tend to ignore a new size for a maximized window.
    send_root_message(window, "_NET_WM_STATE", 0, static_cast<long>(connection.atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                      static_cast<long>(connection.atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 2, 0);
    if (minimized(window)) XMapWindow(connection.display, window);
    auto extents = connection.longs(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    long left = 0, right = 0, top = 0, bottom = 0;
    if (extents.size() == 4) {
      left = extents[0];
      right = extents[1];
      top = extents[2];
      bottom = extents[3];
    }
    // Position and size are treated differently: the size sent is that of the client area. A frame
    // of 820x650 with extents 10, 10, 40, 10 gives 800x600. At least 1 is sent, because X does not
    // allow an empty window.
    const long client_width = std::max<long>(1, width - left - right);
    const long client_height = std::max<long>(1, height - top - bottom);
    // North-west gravity (1), x, y, width and height given, from a pager (2).
    const long flags = 1 | (1 << 8) | (1 << 9) | (1 << 10) | (1 << 11) | (2 << 12);
    // With north-west gravity, x and y name the outer corner of the frame, so no extents are
    // subtracted from them.
    send_root_message(window, "_NET_MOVERESIZE_WINDOW", flags, x, y, client_width, client_height);
    // Errors arrive later than the requests that cause them; the sync brings them in before the
    // check.
    XSync(connection.display, False);
    if (x11::take_error(connection.display)) return std::unexpected(failure(kNoMove));
    return {};
  }

  core::Result<std::vector<MonitorInfo>> monitors() {
    std::vector<MonitorInfo> out;
    // One desktop-wide setting, so all monitors report the same scale.
    const float scale = dpi_scale();
    int event_base = 0;
    int error_base = 0;
    if (XRRQueryExtension(connection.display, &event_base, &error_base)) {
      int count = 0;
      XRRMonitorInfo* list = XRRGetMonitors(connection.display, connection.root, True, &count);
      if (list != nullptr) {
        for (int i = 0; i < count; ++i) {
          MonitorInfo info;
          // The id is the atom of the monitor's name. A capture looks it up again in a fresh list.
          info.id = static_cast<uint32_t>(list[i].name);
          if (char* name = XGetAtomName(connection.display, list[i].name)) {
            info.name = name;
            XFree(name);
          }
          info.x = list[i].x;
          info.y = list[i].y;
          info.width = static_cast<uint32_t>(std::max(0, list[i].width));
          info.height = static_cast<uint32_t>(std::max(0, list[i].height));
          // X11 positions are already in pixels, so both sizes are equal.
          info.pixel_width = info.width;
          info.pixel_height = info.height;
          info.scale = scale;
          info.primary = list[i].primary != 0;
          out.push_back(std::move(info));
        }
        XRRFreeMonitors(list);
      }
    }
    // Without RandR, or when it lists nothing, the whole root window is offered as a single
    // primary monitor with id 0.
    if (out.empty()) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(connection.display, connection.root, &attributes)) {
        MonitorInfo info;
        info.id = 0;
        info.width = static_cast<uint32_t>(attributes.width);
        info.height = static_cast<uint32_t>(attributes.height);
        info.pixel_width = info.width;
        info.pixel_height = info.height;
        info.scale = scale;
        info.primary = true;
        out.push_back(std::move(info));
      }
    }
    // An empty list fails this test too, so success means at least one monitor with an area.
    if (std::none_of(out.begin(), out.end(), [](const MonitorInfo& m) { return m.width > 0 && m.height > 0; })) {
      return std::unexpected(failure(kNoScreen));
    }
    return out;
  }

  // The ratio of the desktop's font resolution to the usual 96: a value of 144 gives 1.5. A
  // missing, unreadable or non-positive setting gives 1.
  float dpi_scale() {
    // Read afresh: the copy Xlib keeps is the one from when the connection opened.
    auto resources = connection.text(connection.root, "RESOURCE_MANAGER", XA_STRING);
    if (!resources) return 1.0F;
    static std::once_flag once;
    // The resource manager has to be initialised before a database is made, and once per process
    // is enough.
    std::call_once(once, [] { XrmInitialize(); });
    XrmDatabase database = XrmGetStringDatabase(resources->c_str());
    if (database == nullptr) return 1.0F;
    char* type = nullptr;
    XrmValue value{};
    float scale = 1.0F;
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
      try {
        // The size counts the closing zero byte, which is left out of the string. Text that is not
        // a number throws, and the scale then stays 1.
        const float dpi = std::stof(std::string(value.addr, value.size > 0 ? value.size - 1 : 0));
        if (dpi > 0) scale = dpi / 96.0F;
      } catch (...) {
      }
    }
    // The value points into the database, so it is destroyed after the number has been read.
    XrmDestroyDatabase(database);
    return scale;
  }

  core::Result<RgbaImage> capture(uint32_t id) {
    // Read again for each capture, so that a monitor that moved or changed its mode is taken at
    // its present place, and one that was unplugged is reported as gone.
    auto list = monitors();
    if (!list) return std::unexpected(failure(kNoScreen));
    auto found = std::find_if(list->begin(), list->end(), [&](const MonitorInfo& m) { return m.id == id; });
    if (found == list->end()) return std::unexpected(failure(kDisplayGone));
    if (auto shared = capture_shared(*found)) return std::move(*shared);
    x11::take_error(connection.display);
    XImage* image = XGetImage(connection.display, connection.root, found->x, found->y, found->width, found->height,
                              AllPlanes, ZPixmap);
    if (image == nullptr || x11::take_error(connection.display)) {
      if (image != nullptr) XDestroyImage(image);
      return std::unexpected(failure(kNoScreen));
    }
    RgbaImage out = to_rgba(image);
    XDestroyImage(image);
    return out;
  }

  // The monitor's area through a shared memory segment (MIT-SHM); none when
  // the server cannot share memory with us (another machine, another IPC
  // namespace), and the plain copy is used instead.
  std::optional<RgbaImage> capture_shared(const MonitorInfo& monitor) {
    if (!XShmQueryExtension(connection.display)) return std::nullopt;
    const int screen = DefaultScreen(connection.display);
    XShmSegmentInfo segment{};
    // 0 is a valid segment id, so -1 marks that there is none.
    segment.shmid = -1;
    XImage* image = XShmCreateImage(connection.display, DefaultVisual(connection.display, screen),
                                    static_cast<unsigned>(DefaultDepth(connection.display, screen)), ZPixmap, nullptr,
                                    &segment, monitor.width, monitor.height);
    if (image == nullptr) return std::nullopt;
    // The one way out for each stage after the image is made. The server detaches first and the
    // sync waits for it; then our mapping and, if still ours to remove, the segment go.
    const auto release = [&](bool attached) {
      if (attached) {
        XShmDetach(connection.display, &segment);
        XSync(connection.display, False);
        x11::take_error(connection.display);
      }
      if (segment.shmaddr != nullptr && segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
      if (segment.shmid >= 0) shmctl(segment.shmid, IPC_RMID, nullptr);
      // The data pointed into the segment that was just unmapped, so it is cleared before the
      // image structure is destroyed.
      image->data = nullptr;
      XDestroyImage(image);
    };
    // The row length comes from the image, since rows may be padded: 1920x1080 with 7680 bytes per
    // row needs 8,294,400 bytes.
    segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
      release(false);
      return std::nullopt;
    }
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
      // Cleared so that the failure value is not taken for a mapping.
      segment.shmaddr = nullptr;
      release(false);
      return std::nullopt;
    }
    // The server writes the pixels into the segment, so it needs write access.
    segment.readOnly = False;
    x11::take_error(connection.display);
    const bool attached = XShmAttach(connection.display, &segment) != 0;
    // A server that cannot reach the segment reports this as a later error, not through the return
    // value, so the sync is needed before the check.
    XSync(connection.display, False);
    if (!attached || x11::take_error(connection.display)) {
      release(false);
      return std::nullopt;
    }
    // Marked for removal now: the segment goes away with the last detach,
    // whatever happens to this process.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    // Already marked, so the release must not remove it a second time.
    segment.shmid = -1;
    const bool got = XShmGetImage(connection.display, connection.root, image, monitor.x, monitor.y, AllPlanes) != 0;
    const bool error = x11::take_error(connection.display);
    std::optional<RgbaImage> out;
    if (got && !error) out = to_rgba(image);
    release(true);
    return out;
  }

  // Converts to tightly packed rows of red, green, blue and alpha, four bytes per pixel. Padding
  // at the end of the source rows is dropped. The image stays the caller's.
  static RgbaImage to_rgba(XImage* image) {
    RgbaImage out;
    out.width = static_cast<uint32_t>(image->width);
    out.height = static_cast<uint32_t>(image->height);
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
    // Counts the zero bits below the mask: 0xFF00 gives 8. An empty mask gives 0 instead of
    // looping for ever.
    const auto shift_of = [](unsigned long mask) {
      int shift = 0;
      while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
      }
      return shift;
    };
    const int rs = shift_of(image->red_mask);
    const int gs = shift_of(image->green_mask);
    const int bs = shift_of(image->blue_mask);
    const auto channel = [](unsigned long pixel, unsigned long mask, int shift) {
      const unsigned long max = mask >> shift;
      // Scales any channel width to 0 to 255. With the 5-bit mask 0xF800 the shift is 11 and the
      // maximum 31, so 31 becomes 255 and 16 becomes 131. An empty mask gives 0.
      return static_cast<uint8_t>(max == 0 ? 0 : ((pixel & mask) >> shift) * 255 / max);
    };
    // The common layout stores each pixel as blue, green, red and a spare byte, so it can be
    // copied without a call per pixel.
    const bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                      image->blue_mask == 0xFF && image->byte_order == LSBFirst;
    size_t at = 0;
    for (int y = 0; y < image->height; ++y) {
      const auto* row = reinterpret_cast<const uint8_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
      for (int x = 0; x < image->width; ++x) {
        if (fast) {
          out.pixels[at++] = row[x * 4 + 2];
          out.pixels[at++] = row[x * 4 + 1];
          out.pixels[at++] = row[x * 4];
        } else {
          const unsigned long pixel = XGetPixel(image, x, y);
          out.pixels[at++] = channel(pixel, image->red_mask, rs);
          out.pixels[at++] = channel(pixel, image->green_mask, gs);
          out.pixels[at++] = channel(pixel, image->blue_mask, bs);
        }
        // The screen has no transparency, and the spare byte may hold anything, so each pixel is
        // made opaque.
        out.pixels[at++] = 255;
      }
    }
    return out;
  }

  // X11 title bars belong to the window manager, which AT-SPI does not see:
  // a point in the top band of a managed window's frame is its title bar.
  std::optional<ElementFacts> title_bar_at(const WindowFacts& window, int32_t x, int32_t y) {
    auto extents = connection.longs(static_cast<Window>(window.handle), "_NET_FRAME_EXTENTS", XA_CARDINAL);
    // A window without a top border has no title bar to hit, and the point is left to the
    // accessibility client.
    if (extents.size() != 4 || extents[2] <= 0) return std::nullopt;
    const DeskRect& frame = window.rect;
    // The lower edges belong to the bar and the upper ones do not: a frame at y 100 with a top
    // border of 40 covers rows 100 to 139.
    if (x < frame.x || x >= frame.x + frame.width || y < frame.y || y >= frame.y + extents[2]) return std::nullopt;
    return ElementFacts{"TitleBar", window.title, false};
  }

 private:
  uint32_t own_pid_;
};

// The three values by which the accessibility client recognises the window; the X window id means
// nothing there.
x11::AccessibleWindow accessible_window(const WindowFacts& window) {
  return {window.pid, window.title, window.rect};
}

// Wraps each call of the interface in a job and returns its result. Jobs capture copies of the
// arguments and not `this`, so they do not depend on the caller's objects.
class X11Desk final : public DeskPlatform {
 public:
  X11Desk() : desk_(std::make_shared<Desk>(static_cast<uint32_t>(getpid()))) {}

  PlatformKind platform_kind() const override { return PlatformKind::kLinux; }

  core::Status check_input() override {
    return to_status(run<bool>([](Desk& desk) -> core::Result<bool> {
             int event = 0, error = 0, major = 0, minor = 0;
             if (!XTestQueryExtension(desk.connection.display, &event, &error, &major, &minor)) {
               return std::unexpected(
                   core::Error::make(core::ErrorKind::kUnavailable, "The desktop does not accept input from Velto AI."));
             }
             return true;
           }));
  }
  core::Result<std::vector<MonitorInfo>> list_monitors() override {
    return run<std::vector<MonitorInfo>>([](Desk& desk) { return desk.monitors(); });
  }
  core::Result<RgbaImage> capture_monitor(uint32_t id) override {
    return run<RgbaImage>([id](Desk& desk) { return desk.capture(id); });
  }
  core::Result<DeskPoint> pointer_position() override {
    return run<DeskPoint>([](Desk& desk) -> core::Result<DeskPoint> {
      Window root = 0, child = 0;
      int x = 0, y = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      // The call answers false when the pointer is on another X screen than this root, which is
      // reported as an error.
      if (!XQueryPointer(desk.connection.display, desk.connection.root, &root, &child, &x, &y, &wx, &wy, &mask)) {
        return std::unexpected(failure(kNoPointer));
      }
      return DeskPoint{x, y};
    });
  }
  // Comes from the key listener and not from a job, so no display connection of the desk is
  // involved.
  std::optional<uint64_t> key_presses() override { return x11::read_key_presses(); }
  core::Result<std::vector<WindowFacts>> list_windows() override {
    return run<std::vector<WindowFacts>>([](Desk& desk) -> core::Result<std::vector<WindowFacts>> {
      return desk.list_windows();
    });
  }
  core::Result<std::optional<WindowFacts>> foreground_window() override {
    return run<std::optional<WindowFacts>>(
        [](Desk& desk) -> core::Result<std::optional<WindowFacts>> { return desk.foreground(); });
  }
  core::Result<std::optional<WindowFacts>> window_at(int32_t x, int32_t y) override {
    return run<std::optional<WindowFacts>>(
        [x, y](Desk& desk) -> core::Result<std::optional<WindowFacts>> { return desk.window_at(x, y); });
  }
  core::Status focus_window(const WindowFacts& window) override {
    const Window handle = window.handle;
    return to_status(run<bool>([handle](Desk& desk) -> core::Result<bool> {
             TRY(desk.bring_to_front(handle));
             return true;
           }));
  }
  core::Status move_window(const WindowFacts& window, int32_t x, int32_t y, int32_t width, int32_t height) override {
    const Window handle = window.handle;
    return to_status(run<bool>([=](Desk& desk) -> core::Result<bool> {
             TRY(desk.move(handle, x, y, width, height));
             return true;
           }));
  }
  core::Status send_input(const InputStep& step) override {
    // The step is copied, as the reference belongs to the caller.
    return to_status(run<bool>([step](Desk& desk) -> core::Result<bool> {
      TRY(x11::inject_input(desk.connection.display, step));
      return true;
    }));
  }
  void release_inputs() override {
    (void)run<bool>([](Desk& desk) -> core::Result<bool> {
      x11::release_held_inputs(desk.connection.display);
      return true;
    });
  }
  // Asked on the calling thread: the AT-SPI client serialises itself. A
  // registry that answered once is not asked again until a job fails.
  bool tree_available() override {
    if (tree_known_->load()) return true;
    const bool available = x11::accessibility_available();
    tree_known_->store(available);
    return available;
  }
  core::Result<std::vector<RawNode>> read_tree(const WindowFacts& window, uint64_t node_limit) override {
    auto target = accessible_window(window);
    auto known = tree_known_;
    return run<std::vector<RawNode>>([target, node_limit, known](Desk&) {
      auto nodes = x11::read_accessible_tree(target, node_limit);
      // Makes tree_available ask the registry again next time. A window that is not found has the
      // same effect and costs one extra question.
      if (!nodes) known->store(false);
      return nodes;
    });
  }
  std::optional<ElementFacts> element_at(int32_t x, int32_t y) override {
    auto found = run<std::optional<ElementFacts>>([x, y](Desk& desk) -> core::Result<std::optional<ElementFacts>> {
      auto window = desk.window_at(x, y);
      if (!window) return std::optional<ElementFacts>();
      // Asked before the accessibility client, which would answer with some element of the window
      // or none for a point on the title bar.
      if (auto bar = desk.title_bar_at(*window, x, y)) return bar;
      return x11::accessible_at(accessible_window(*window), x, y);
    });
    // A failed job and a point without an element look the same to the caller.
    if (!found) return std::nullopt;
    return *found;
  }
  core::Result<ElementFacts> focused_element() override {
    auto known = tree_known_;
    return run<ElementFacts>([known](Desk& desk) -> core::Result<ElementFacts> {
      auto front = desk.foreground();
      // No active window says nothing about the registry, so the known flag is left as it is.
      if (!front) return std::unexpected(failure(x11::kNoAccessibility));
      auto focused = x11::focused_accessible(accessible_window(*front));
      if (!focused) known->store(false);
      return focused;
    });
  }
  // Waits on the calling thread, so the worker stays free for jobs from other threads.
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  template <typename T, typename Job>
  core::Result<T> run(Job job) {
    // The job holds its own reference, so the desk and its connection last until the job is
    // finished with them.
    auto desk = desk_;
    return worker_.run<T>([desk, job = std::move(job)]() -> core::Result<T> {
      // Checked before every job, so after a server restart the next call reconnects, and the
      // methods of the desk can rely on an open display.
      if (!desk->connection.ready()) {
        return std::unexpected(core::Error::make(core::ErrorKind::kUnavailable, kNoDisplay));
      }
      return job(*desk);
    });
  }

  std::shared_ptr<Desk> desk_;  // used only by jobs, on the worker thread
  // Shared for the same reason as the desk: jobs on the worker thread clear it while the calling
  // thread reads it, hence also the atomic.
  std::shared_ptr<std::atomic<bool>> tree_known_ = std::make_shared<std::atomic<bool>>(false);
  // Declared last, so it is the first member to be destroyed, while the two above still exist.
  DeskWorker worker_;
};

}  // namespace

std::shared_ptr<DeskPlatform> make_x11_desk() { return std::make_shared<X11Desk>(); }

}  // namespace velto::platform
