// GlobalShortcuts: chords that reach the program from anywhere on the
// desktop. The handler gets each press (true) and release (false) of its
// chord on the facility's own thread. Registering fails when another program
// holds the chord already.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::platform {

class GlobalShortcuts {
 public:
  using Handler = std::function<void(bool pressed)>;
  virtual ~GlobalShortcuts() = default;
  // `chord` as "ctrl+alt+escape": modifiers ctrl, shift, alt, super, then one key name.
  virtual core::Status register_chord(std::string_view chord, Handler handler) = 0;
  virtual void unregister_chord(std::string_view chord) = 0;
};

// The X11 facility (a grabber thread with its own connection), or null when
// no X display can be opened.
std::unique_ptr<GlobalShortcuts> make_x11_shortcuts();

}  // namespace velto::platform
