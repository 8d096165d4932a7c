#include "platform/x11/x11_input.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace velto::platform::x11 {
namespace {

constexpr const char* kPointerRefused =
    "The desktop did not accept the pointer move. Another program may be holding the pointer.";

core::Status refused(const std::string& what) {
  return std::unexpected(core::Error::make(core::ErrorKind::kOther, "The system did not accept the simulated " + what + "."));
}

bool pointer_at(Display* display, int x, int y) {
  Window root = 0, child = 0;
  int px = 0, py = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  return XQueryPointer(display, DefaultRootWindow(display), &root, &child, &px, &py, &wx, &wy, &mask) && px == x &&
         py == y;
}

core::Status move_to(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  if (pointer_at(display, x, y)) return {};
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  XSync(display, False);
  if (pointer_at(display, x, y)) return {};
  return std::unexpected(core::Error::make(core::ErrorKind::kOther, kPointerRefused));
}

bool click_button(Display* display, unsigned button, int times) {
  for (int i = 0; i < times; ++i) {
    if (!XTestFakeButtonEvent(display, button, True, CurrentTime)) return false;
    if (!XTestFakeButtonEvent(display, button, False, CurrentTime)) return false;
  }
  return true;
}

KeySym modifier_sym(Modifier modifier) {
  switch (modifier) {
    case Modifier::kCtrl: return XK_Control_L;
    case Modifier::kShift: return XK_Shift_L;
    case Modifier::kAlt: return XK_Alt_L;
    case Modifier::kMeta: return XK_Super_L;
  }
  return XK_Control_L;
}

bool key_event(Display* display, KeySym sym, bool down) {
  const KeyCode code = XKeysymToKeycode(display, sym);
  if (code == 0) return false;
  return XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime) != 0;
}

bool tap_sym(Display* display, KeySym sym) { return key_event(display, sym, true) && key_event(display, sym, false); }

KeySym character_sym(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000 + c);
}

// A key code the keymap leaves empty, for characters without a key.
std::optional<KeyCode> spare_key_code(Display* display) {
  int low = 0, high = 0;
  XDisplayKeycodes(display, &low, &high);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per);
  if (map == nullptr) return std::nullopt;
  std::optional<KeyCode> spare;
  for (int code = high; code >= low && !spare; --code) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && map[(code - low) * per + i] == NoSymbol;
    if (empty) spare = static_cast<KeyCode>(code);
  }
  XFree(map);
  return spare;
}

// Maps a spare key code to the symbol for one press and release; the empty
// mapping is back before this answers, whatever happened. Clients read the
// new mapping when its notice arrives, so the key waits for it, and the
// restore waits for the key to be read.
bool type_through_spare_key(Display* display, KeySym sym) {
  const auto code = spare_key_code(display);
  if (!code) return false;
  KeySym mapped[2] = {sym, sym};
  XChangeKeyboardMapping(display, *code, 2, mapped, 1);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const bool sent = XTestFakeKeyEvent(display, *code, True, CurrentTime) != 0 &&
                    XTestFakeKeyEvent(display, *code, False, CurrentTime) != 0;
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  KeySym empty[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(display, *code, 2, empty, 1);
  XSync(display, False);
  return sent;
}

bool type_character(Display* display, char32_t c) {
  if (c == U'\t') return tap_sym(display, XK_Tab);
  if (c == U'\n' || c == U'\r') return tap_sym(display, XK_Return);
  const KeySym sym = character_sym(c);
  const KeyCode code = XKeysymToKeycode(display, sym);
  if (code != 0) {
    if (XkbKeycodeToKeysym(display, code, 0, 0) == sym) {
      return XTestFakeKeyEvent(display, code, True, CurrentTime) && XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    if (XkbKeycodeToKeysym(display, code, 0, 1) == sym) {
      return key_event(display, XK_Shift_L, true) && XTestFakeKeyEvent(display, code, True, CurrentTime) &&
             XTestFakeKeyEvent(display, code, False, CurrentTime) && key_event(display, XK_Shift_L, false);
    }
  }
  XFlush(display);
  return type_through_spare_key(display, sym);
}

std::optional<KeySym> named_key(const MainKey& key) {
  switch (key.kind) {
    case KeyKind::kEnter: return XK_Return;
    case KeyKind::kTab: return XK_Tab;
    case KeyKind::kEscape: return XK_Escape;
    case KeyKind::kBackspace: return XK_BackSpace;
    case KeyKind::kDelete: return XK_Delete;
    case KeyKind::kSpace: return XK_space;
    case KeyKind::kUp: return XK_Up;
    case KeyKind::kDown: return XK_Down;
    case KeyKind::kLeft: return XK_Left;
    case KeyKind::kRight: return XK_Right;
    case KeyKind::kHome: return XK_Home;
    case KeyKind::kEnd: return XK_End;
    case KeyKind::kPageUp: return XK_Prior;
    case KeyKind::kPageDown: return XK_Next;
    case KeyKind::kFunction: return XK_F1 + (key.number - 1);
    case KeyKind::kCharacter: return std::nullopt;
  }
  return std::nullopt;
}

core::Status finish(Display* display, bool ok, const char* what) {
  XFlush(display);
  if (!ok) return refused(what);
  return {};
}

}  // namespace

core::Status inject_input(Display* display, const InputStep& input) {
  return std::visit(
      [&](const auto& s) -> core::Status {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, step::MoveTo>) {
          return move_to(display, s.x, s.y);
        } else if constexpr (std::is_same_v<T, step::Button>) {
          const unsigned button = s.button == MouseButton::kLeft ? 1 : 3;
          return finish(display, XTestFakeButtonEvent(display, button, s.down ? True : False, CurrentTime) != 0,
                        "mouse button");
        } else if constexpr (std::is_same_v<T, step::Scroll>) {
          bool ok = s.dy == 0 || click_button(display, s.dy > 0 ? 5 : 4, s.dy > 0 ? s.dy : -s.dy);
          if (ok && s.dx != 0) ok = click_button(display, s.dx > 0 ? 7 : 6, s.dx > 0 ? s.dx : -s.dx);
          return finish(display, ok, "scroll");
        } else if constexpr (std::is_same_v<T, step::Text>) {
          if (s.text().find(U'\0') != std::u32string_view::npos) return refused("text");
          bool ok = true;
          for (const char32_t c : s.text()) {
            if (!(ok = type_character(display, c))) break;
          }
          return finish(display, ok, "text");
        } else if constexpr (std::is_same_v<T, step::Key>) {
          return finish(display, key_event(display, modifier_sym(s.modifier), s.down), "key");
        } else if constexpr (std::is_same_v<T, step::Tap>) {
          if (s.key.kind == KeyKind::kFunction && (s.key.number < 1 || s.key.number > 20)) {
            return std::unexpected(core::Error::make(core::ErrorKind::kOther, "That function key does not exist."));
          }
          if (auto sym = named_key(s.key)) return finish(display, tap_sym(display, *sym), "key");
          return finish(display, type_character(display, s.key.character), "key");
        } else {
          return {};
        }
      },
      input.kind);
}

void release_held_inputs(Display* display) {
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XTestFakeButtonEvent(display, 3, False, CurrentTime);
  for (const KeySym sym : {XK_Control_L, XK_Shift_L, XK_Alt_L, XK_Super_L}) key_event(display, sym, false);
  XSync(display, False);
}

}  // namespace velto::platform::x11
