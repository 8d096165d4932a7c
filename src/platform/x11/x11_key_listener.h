// The desktop's key counter: a thread with its own X connection counts the
// raw key presses of every keyboard except the XTEST keyboard of the core
// keyboard, through which injected keys arrive (ours and every other
// program's). Only the count is kept: no key code, symbol or time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace velto::platform::x11 {

struct KeyListenerTiming {
  std::chrono::milliseconds idle{60'000};  // ends after this long without a reading
  std::chrono::milliseconds tick{5'000};   // how often it looks at the idle time
};

// The count of physical key presses so far; starts the listener when it does
// not run. None once the listener could not be set up (no XInput 2).
std::optional<uint64_t> read_key_presses();

bool key_listener_running();
void set_key_listener_timing(KeyListenerTiming timing);

}  // namespace velto::platform::x11
