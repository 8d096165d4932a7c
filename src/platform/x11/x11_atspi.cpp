/*
 * Reads the accessibility elements of one window through libatspi. Each public query locks the
 * process-wide client, connects if needed, drains waiting bus events and then finds the window's
 * accessible by process id, title and position. From there it walks the tree, descends to a screen
 * point or searches for the focused element, and turns what it finds into plain values before the
 * lock is released. A failure at the bus level resets the client, so that the next query connects
 * again, while a window that is merely not found leaves the connection alone. Depth, time and
 * element limits keep large or slow applications from holding the lock for long.
 */
#include "platform/x11/x11_atspi.h"

#include <chrono>
#include <cstdlib>
#include <charconv>
#include <memory>
#include <mutex>

#include "platform/x11/utf16_cut.h"

#include <atspi/atspi.h>

namespace velto::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// The root has depth 0 and elements at depth 40 are still read, but not their children. The limit
// also bounds the recursion.
constexpr uint32_t kDepthLimit = 40;
constexpr auto kTreeTime = std::chrono::seconds(4);
constexpr uint64_t kFocusSearchLimit = 4000;
constexpr auto kFocusSearchTime = std::chrono::seconds(2);

struct Unref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
template <typename T>
using Owned = std::unique_ptr<T, GFree>;

// A GError slot that frees what it received.
struct ErrorSlot {
  GError* error = nullptr;
  ~ErrorSlot() { clear(); }
  // Clears first, because GLib expects an empty slot; this lets one slot serve several calls in a
  // row, as in value_of.
  GError** out() {
    clear();
    return &error;
  }
  bool failed() const { return error != nullptr; }
  void clear() {
    if (error != nullptr) g_error_free(error);
    error = nullptr;
  }
};

// libatspi's state is process-wide and not thread-safe: every use holds this
// lock. Unless a toolkit loop already dispatches it, its bus connection is
// dispatched on a context of our own, drained at the start of each use, so
// that no other thread runs libatspi's handlers meanwhile.
class Client {
 public:
  std::mutex mutex;

  // Must be called with the mutex held, like drain and reset. Returns at once while connected, so
  // it is cheap to call before every query.
  bool connect() {
    if (connected_) return true;
    // A toolkit main loop running on another thread (the window host's GTK,
    // whose accessibility bridge shares libatspi's bus connection) keeps
    // the dispatch: moving it here would run the bridge's handlers on this
    // thread.
    GMainContext* shared_loop = g_main_context_default();
    // Acquiring fails when another thread owns the default context, which means a loop is running
    // there. The context is released again straight away, since this is just a probe.
    const bool toolkit_loop = !g_main_context_acquire(shared_loop);
    if (!toolkit_loop) g_main_context_release(shared_loop);
    const int answer = atspi_init();
    // atspi_init answers 0 when it initialised the library and 1 when that had been done before;
    // other values are failures.
    if (answer != 0 && answer != 1) {
      if (!toolkit_loop) atspi_exit();
      return false;
    }
    // An answer of 1 without an earlier start of ours means that other code in this process set
    // libatspi up, so its dispatch is left as it is.
    shared_ = toolkit_loop || (answer == 1 && !ours_);
    ours_ = !shared_;
    if (ours_) {
      // The context outlives a reset and is used again by the next connection.
      if (context_ == nullptr) context_ = g_main_context_new();
      atspi_set_main_context(context_);
    }
    // Milliseconds: a call to a hung application gives up after 1.5 seconds; the second value is
    // the allowance for applications that are still starting.
    atspi_set_timeout(1500, 5000);
    connected_ = true;
    return true;
  }

  void drain() {
    if (context_ == nullptr || shared_) return;
    // Handles what is already waiting without blocking. The cap ends the loop even if events
    // arrive as fast as they are handled.
    for (int i = 0; i < 10000 && g_main_context_iteration(context_, FALSE); ++i) {
    }
  }

  // After a failure at the bus level: the next use connects again.
  void reset() {
    if (!connected_) return;
    connected_ = false;
    // A shared library state is not shut down, since other code in the process still uses it; then
    // just the connected flag is cleared.
    if (ours_ && !shared_) {
      atspi_exit();
      ours_ = false;
    }
  }

 private:
  bool connected_ = false;
  bool ours_ = false;
  bool shared_ = false;
  GMainContext* context_ = nullptr;
};

Client& client() {
  static Client* instance = new Client();  // lives as long as the process
  return *instance;
}

// Takes ownership of the GLib string and frees it after copying; null becomes an empty string.
std::string text_of(gchar* raw) {
  Owned<gchar> owned(raw);
  return raw == nullptr ? std::string() : std::string(raw);
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

struct Extents {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Screen coordinates, or all zeros when the element has no component interface or the call fails.
// Callers therefore read a zero size as no known area.
Extents extents_of(AtspiAccessible* element) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(element));
  if (!component) return {};
  ErrorSlot error;
  Owned<AtspiRect> rect(atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out()));
  if (error.failed() || !rect) return {};
  return {rect->x, rect->y, rect->width, rect->height};
}

std::optional<AtspiRole> role_of(AtspiAccessible* element) {
  ErrorSlot error;
  const AtspiRole role = atspi_accessible_get_role(element, error.out());
  if (error.failed()) return std::nullopt;
  return role;
}

std::string name_of(AtspiAccessible* element) {
  ErrorSlot error;
  std::string name = text_of(atspi_accessible_get_name(element, error.out()));
  return error.failed() ? std::string() : name;
}

// The states an element reports; empty when they cannot be read.
struct States {
  Ref<AtspiStateSet> set;
  bool has(AtspiStateType state) const { return set && atspi_state_set_contains(set.get(), state); }
};

States states_of(AtspiAccessible* element) { return {Ref<AtspiStateSet>(atspi_accessible_get_state_set(element))}; }

// Answers -1 on failure, which differs from an element without children. Loops that count up to it
// simply do not run.
int child_count(AtspiAccessible* element) {
  ErrorSlot error;
  const int count = atspi_accessible_get_child_count(element, error.out());
  return error.failed() ? -1 : count;
}

Ref<AtspiAccessible> child_at(AtspiAccessible* element, int index) {
  ErrorSlot error;
  Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(element, index, error.out()));
  if (error.failed()) return nullptr;
  return child;
}

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The text of an edit field or combo box, the current value of a spin
// button; none when it cannot be read or holds only white space.
std::optional<std::string> value_of(AtspiAccessible* element, AtspiRole role) {
  std::string value;
  if (role == ATSPI_ROLE_SPIN_BUTTON) {
    Ref<AtspiValue> numeric(atspi_accessible_get_value_iface(element));
    if (numeric) {
      ErrorSlot error;
      const double current = atspi_value_get_current_value(numeric.get(), error.out());
      char digits[32];
      // Writes the shortest form that reads back as the same number, with a point whatever the
      // locale: 5.0 gives "5" and 0.25 gives "0.25". Such a form fits well within 32 characters.
      auto written = std::to_chars(digits, digits + sizeof digits, current);
      if (!error.failed() && written.ec == std::errc()) value.assign(digits, written.ptr);
    }
  }
  // Reached by edit fields and combo boxes, and by spin buttons whose number could not be read.
  if (value.empty()) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(element));
    if (!text) return std::nullopt;
    ErrorSlot error;
    const int count = atspi_text_get_character_count(text.get(), error.out());
    if (error.failed() || count <= 0) return std::nullopt;
    value = text_of(atspi_text_get_text(text.get(), 0, count, error.out()));
    if (error.failed()) return std::nullopt;
  }
  // At most 80 UTF-16 units are kept, without splitting a character.
  value = cut_utf16(value, 80);
  if (blank(value)) return std::nullopt;
  return value;
}

// Builds one element's record by several separate bus calls. A call that fails leaves its field at
// an empty or default value instead of failing the whole node.
RawNode read_node(AtspiAccessible* element, uint32_t depth) {
  RawNode node;
  node.depth = depth;
  const Extents box = extents_of(element);
  node.x = box.x;
  node.y = box.y;
  node.width = box.width;
  node.height = box.height;
  const auto role = role_of(element);
  // Lower case here, while facts_of keeps the capitals; the comparisons below rely on the
  // lower-case names.
  if (role) node.role = lower(control_type_of_role(*role));
  node.password = role == ATSPI_ROLE_PASSWORD_TEXT;
  const States states = states_of(element);
  if (node.role == "checkbox") {
    // A check box gets a state either way; the other kinds get one when they are selected and are
    // otherwise left without.
    node.state = states.has(ATSPI_STATE_CHECKED) ? "checked" : "unchecked";
  } else if (node.role == "tabitem" || node.role == "listitem" || node.role == "treeitem") {
    if (states.has(ATSPI_STATE_SELECTED)) node.state = "selected";
  } else if (node.role == "radiobutton") {
    if (states.has(ATSPI_STATE_CHECKED)) node.state = "selected";
  }
  // Password fields also map to "edit", so they are excluded by name. An unreadable role leaves
  // `password` false, but then the missing role keeps the value from being read.
  if (!node.password && role && (node.role == "edit" || node.role == "combobox" || node.role == "spinner")) {
    node.value = value_of(element, *role);
  }
  node.name = name_of(element);
  // Either state is enough, as toolkits differ in which of the two they report.
  node.enabled = states.has(ATSPI_STATE_ENABLED) || states.has(ATSPI_STATE_SENSITIVE);
  // Without a state set nothing is known, and the element counts as visible.
  node.offscreen = states.set != nullptr && !states.has(ATSPI_STATE_SHOWING);
  node.focused = states.has(ATSPI_STATE_FOCUSED);
  return node;
}

struct Walk {
  std::vector<RawNode> nodes;
  Clock::time_point deadline;
  uint64_t limit = 0;
  // Asked between elements, so one slow element can overrun the deadline. A limit of 0 gives an
  // empty tree.
  bool done() const { return nodes.size() >= limit || Clock::now() >= deadline; }
};

void walk_element(Walk& walk, AtspiAccessible* element, uint32_t depth) {
  if (walk.done()) return;
  RawNode node = read_node(element, depth);
  // An element that is not showing is still entered when it has an area, since children of such a
  // container may be visible; one without an area is recorded but its subtree is skipped.
  const bool descend = depth < kDepthLimit && (!node.offscreen || (node.width > 0 && node.height > 0));
  walk.nodes.push_back(std::move(node));
  if (!descend) return;
  const int count = child_count(element);
  for (int i = 0; i < count; ++i) {
    if (walk.done()) return;
    auto child = child_at(element, i);
    // A child that cannot be fetched ends this level, and siblings after it are not read. The
    // elements collected so far are kept.
    if (!child) return;
    walk_element(walk, child.get(), depth + 1);
  }
}

bool is_top_level(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_WINDOW;
}

// The window's accessible: among the top-level children of the application
// with the window's process id, the one named as the window, nearest to its
// rectangle, an active one first when two are as near. A failure at the
// bus level is answered as an error; a window that is not found as none.
core::Result<Ref<AtspiAccessible>> find_window(const AccessibleWindow& window) {
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return std::unexpected(core::Error::make(core::ErrorKind::kOther, kNoAccessibility));
  const int apps = child_count(desktop.get());
  if (apps < 0) return std::unexpected(core::Error::make(core::ErrorKind::kOther, kNoAccessibility));
  Ref<AtspiAccessible> best;
  int64_t best_distance = 0;
  bool best_active = false;
  for (int i = 0; i < apps; ++i) {
    auto app = child_at(desktop.get(), i);
    if (!app) continue;
    ErrorSlot error;
    const guint pid = atspi_accessible_get_process_id(app.get(), error.out());
    // Filtering by process first avoids reading names and rectangles from unrelated applications.
    if (error.failed() || pid != window.pid) continue;
    const int count = child_count(app.get());
    for (int j = 0; j < count; ++j) {
      auto child = child_at(app.get(), j);
      if (!child) continue;
      const auto role = role_of(child.get());
      if (!role || !is_top_level(*role)) continue;
      // The desk side cuts window titles to 512 units as well, so both have to be cut alike for a
      // long title to match.
      if (cut_utf16(name_of(child.get()), 512) != window.title) continue;
      const Extents box = extents_of(child.get());
      // Sum of the four differences. A box of (100, 100, 800, 600) against a window of (100, 72,
      // 800, 628) gives 0 + 28 + 0 + 28 = 56. The 64-bit type keeps the subtraction from
      // overflowing.
      const int64_t distance = std::abs(int64_t{box.x} - window.rect.x) + std::abs(int64_t{box.y} - window.rect.y) +
                               std::abs(int64_t{box.width} - window.rect.width) +
                               std::abs(int64_t{box.height} - window.rect.height);
      const bool active = states_of(child.get()).has(ATSPI_STATE_ACTIVE);
      // The first match is taken as it is; later ones must be nearer, or equally near and active
      // where the best so far is not.
      if (!best || distance < best_distance || (distance == best_distance && active && !best_active)) {
        best = std::move(child);
        best_distance = distance;
        best_active = active;
      }
    }
  }
  return best;
}

ElementFacts facts_of(AtspiAccessible* element) {
  ElementFacts facts;
  const auto role = role_of(element);
  if (role) facts.role = control_type_of_role(*role);
  facts.name = name_of(element);
  facts.password = role == ATSPI_ROLE_PASSWORD_TEXT;
  return facts;
}

// Depth-first search for the element with the focused state, skipping what
// is not showing.
Ref<AtspiAccessible> find_focused(AtspiAccessible* element, uint64_t& visited, Clock::time_point deadline,
                                  uint32_t depth) {
  // The counter is shared by the whole recursion, so the limit holds for the search and not for
  // each branch.
  if (++visited > kFocusSearchLimit || Clock::now() >= deadline) return nullptr;
  const States states = states_of(element);
  // Tested before the showing state, so a focused element is found even if it does not report that
  // it shows. The extra reference makes the result independent of the caller's.
  if (states.has(ATSPI_STATE_FOCUSED)) return Ref<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(element)));
  // The window itself is exempt, so that a root without the showing state does not end the search
  // at once.
  if (depth > 0 && !states.has(ATSPI_STATE_SHOWING)) return nullptr;
  if (depth >= kDepthLimit) return nullptr;
  const int count = child_count(element);
  for (int i = 0; i < count; ++i) {
    auto child = child_at(element, i);
    if (!child) return nullptr;
    if (auto found = find_focused(child.get(), visited, deadline, depth + 1)) return found;
    // After a limit is hit, each level returns here without fetching more siblings.
    if (visited > kFocusSearchLimit || Clock::now() >= deadline) return nullptr;
  }
  return nullptr;
}

core::Error no_answer() { return core::Error::make(core::ErrorKind::kOther, kNoAccessibility); }

}  // namespace

// Related roles share one name, such as push and toggle buttons. Password fields are plain "Edit"
// here, so callers mark them from the role itself.
std::string control_type_of_role(int atspi_role) {
  switch (static_cast<AtspiRole>(atspi_role)) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return "Button";
    case ATSPI_ROLE_CHECK_BOX:
      return "CheckBox";
    case ATSPI_ROLE_RADIO_BUTTON:
      return "RadioButton";
    case ATSPI_ROLE_COMBO_BOX:
      return "ComboBox";
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PASSWORD_TEXT:
      return "Edit";
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
      return "Document";
    case ATSPI_ROLE_LINK:
      return "Hyperlink";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
      return "Image";
    case ATSPI_ROLE_LIST_ITEM:
      return "ListItem";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return "List";
    case ATSPI_ROLE_MENU:
      return "Menu";
    case ATSPI_ROLE_MENU_BAR:
      return "MenuBar";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
      return "MenuItem";
    case ATSPI_ROLE_PROGRESS_BAR:
      return "ProgressBar";
    case ATSPI_ROLE_SCROLL_BAR:
      return "ScrollBar";
    case ATSPI_ROLE_SLIDER:
      return "Slider";
    case ATSPI_ROLE_SPIN_BUTTON:
      return "Spinner";
    case ATSPI_ROLE_STATUS_BAR:
      return "StatusBar";
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return "Tab";
    case ATSPI_ROLE_PAGE_TAB:
      return "TabItem";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
      return "Text";
    case ATSPI_ROLE_TOOL_BAR:
      return "ToolBar";
    case ATSPI_ROLE_TOOL_TIP:
      return "ToolTip";
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return "Tree";
    case ATSPI_ROLE_TREE_ITEM:
      return "TreeItem";
    case ATSPI_ROLE_TABLE_ROW:
      return "DataItem";
    case ATSPI_ROLE_TABLE:
      return "Table";
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
      return "HeaderItem";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
      return "Window";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_SCROLL_PANE:
      return "Pane";
    case ATSPI_ROLE_GROUPING:
      return "Group";
    case ATSPI_ROLE_SEPARATOR:
      return "Separator";
    default:
      return "";
  }
}

bool accessibility_available() {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  if (!c.connect()) return false;
  c.drain();
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  // Getting the desktop object is not proof enough; counting its children makes the registry
  // answer.
  if (!desktop || child_count(desktop.get()) < 0) {
    c.reset();
    return false;
  }
  return true;
}

core::Result<std::vector<RawNode>> read_accessible_tree(const AccessibleWindow& window, uint64_t node_limit) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  if (!c.connect()) return std::unexpected(no_answer());
  c.drain();
  auto root = find_window(window);
  if (!root) {
    c.reset();
    return std::unexpected(root.error());
  }
  // The bus answered but has no such window, so the connection is kept.
  if (!*root) return std::unexpected(no_answer());
  Walk walk;
  // The clock starts after the window was found, so a slow search does not shorten the walk.
  walk.deadline = Clock::now() + kTreeTime;
  walk.limit = node_limit;
  walk_element(walk, root->get(), 0);
  return std::move(walk.nodes);
}

std::optional<ElementFacts> accessible_at(const AccessibleWindow& window, int32_t x, int32_t y) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  if (!c.connect()) return std::nullopt;
  c.drain();
  auto root = find_window(window);
  if (!root) {
    c.reset();
    return std::nullopt;
  }
  if (!*root) return std::nullopt;
  Ref<AtspiAccessible> current = std::move(*root);
  for (uint32_t depth = 0; depth < kDepthLimit; ++depth) {
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(current.get()));
    if (!component) break;
    ErrorSlot error;
    Ref<AtspiAccessible> below(
        atspi_component_get_accessible_at_point(component.get(), x, y, ATSPI_COORD_TYPE_SCREEN, error.out()));
    // Ends at the deepest element that answers: a failure, no child at the point or the element
    // naming itself all keep the current one. The loop bound stops a chain of answers that goes
    // round in circles.
    if (error.failed() || !below || below.get() == current.get()) break;
    current = std::move(below);
  }
  return facts_of(current.get());
}

core::Result<ElementFacts> focused_accessible(const AccessibleWindow& window) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  if (!c.connect()) return std::unexpected(no_answer());
  c.drain();
  auto root = find_window(window);
  if (!root) {
    c.reset();
    return std::unexpected(root.error());
  }
  if (!*root) return std::unexpected(no_answer());
  // No focused element within the limits gives the same error as a window that is not found.
  uint64_t visited = 0;
  auto focused = find_focused(root->get(), visited, Clock::now() + kFocusSearchTime, 0);
  if (!focused) return std::unexpected(no_answer());
  return facts_of(focused.get());
}

}  // namespace velto::platform::x11
