// The AT-SPI client of the computer control worker: the interface tree of a
// window, the element under a point and the focused element, read from the
// accessibility bus. libatspi keeps process-wide state, so every call is
// serialised here; the client connects on first use and again after a
// failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/desk_platform.h"

namespace velto::platform::x11 {

// What identifies a top-level window among the accessibility bus's
// applications.
struct AccessibleWindow {
  uint32_t pid = 0;
  std::string title;
  DeskRect rect;
};

inline constexpr const char* kNoAccessibility = "The accessibility service did not answer for this window.";

// True when the accessibility registry answers.
bool accessibility_available();

// The window's elements depth-first, each before its descendants, bounded by
// `node_limit` elements, four seconds and depth 40.
core::Result<std::vector<RawNode>> read_accessible_tree(const AccessibleWindow& window, uint64_t node_limit);

// The deepest element of `window` under the screen point; none when nothing
// answers.
std::optional<ElementFacts> accessible_at(const AccessibleWindow& window, int32_t x, int32_t y);

// The element of `window` that has the keyboard focus.
core::Result<ElementFacts> focused_accessible(const AccessibleWindow& window);

// The control type name of an AT-SPI role ("Button", "Edit" ...), empty when
// it has none. Exposed for tests.
std::string control_type_of_role(int atspi_role);

}  // namespace velto::platform::x11
