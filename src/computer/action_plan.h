// ActionPlan: the input steps of one action with their fixed pauses, and the
// sentence the reply carries when every step ran. The builders are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desk_platform.h"
#include "platform/input_step.h"

namespace velto::computer {

using platform::InputStep;

struct ActionPlan {
  std::vector<InputStep> steps;
  std::string performed;
  std::optional<std::string> confirmation_reason;
  std::string app;  // the target app's label
};

std::vector<InputStep> click_steps(platform::DeskPoint at, platform::MouseButton button);
std::vector<InputStep> double_click_steps(platform::DeskPoint at);
std::vector<InputStep> drag_steps(platform::DeskPoint start, platform::DeskPoint end);
std::vector<InputStep> scroll_steps(std::optional<platform::DeskPoint> at, int32_t dx, int32_t dy);
// Text steps of at most 24 characters; a CheckFocus before every segment
// that follows a tab, line feed or carriage return.
std::vector<InputStep> typing_steps(std::u32string_view text);
std::vector<InputStep> key_steps(const std::vector<platform::Modifier>& modifiers, platform::MainKey key,
                                 uint32_t repeat);

inline constexpr size_t kTextStepLength = 24;

}  // namespace velto::computer
