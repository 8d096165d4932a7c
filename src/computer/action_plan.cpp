#include "computer/action_plan.h"

namespace velto::computer {

using platform::DeskPoint;
using platform::MouseButton;
namespace step = platform::step;

namespace {

InputStep move_to(DeskPoint at) { return {step::MoveTo{at.x, at.y}}; }
InputStep button(MouseButton which, bool down) { return {step::Button{which, down}}; }
InputStep pause(uint64_t ms) { return {step::Sleep{ms}}; }

// Built one push at a time: g++ 12 warns falsely about the text member when
// steps are copied out of an initializer list.
template <typename... Steps>
std::vector<InputStep> steps_of(Steps&&... steps) {
  std::vector<InputStep> out;
  out.reserve(sizeof...(steps));
  (out.push_back(std::forward<Steps>(steps)), ...);
  return out;
}

}  // namespace

std::vector<InputStep> click_steps(DeskPoint at, MouseButton which) {
  return steps_of(move_to(at), pause(40), button(which, true), button(which, false));
}

std::vector<InputStep> double_click_steps(DeskPoint at) {
  return steps_of(move_to(at), pause(40), button(MouseButton::kLeft, true), button(MouseButton::kLeft, false),
                  pause(60), button(MouseButton::kLeft, true), button(MouseButton::kLeft, false));
}

std::vector<InputStep> drag_steps(DeskPoint start, DeskPoint end) {
  std::vector<InputStep> steps = steps_of(move_to(start), pause(60), button(MouseButton::kLeft, true), pause(80));
  const int64_t span_x = static_cast<int64_t>(end.x) - start.x;
  const int64_t span_y = static_cast<int64_t>(end.y) - start.y;
  for (int64_t i = 1; i <= 12; ++i) {
    // Integer division truncates toward zero, so the twelfth move lands on the end.
    steps.push_back(move_to({static_cast<int32_t>(start.x + i * span_x / 12),
                             static_cast<int32_t>(start.y + i * span_y / 12)}));
    steps.push_back(pause(15));
  }
  steps.push_back(pause(80));
  steps.push_back(button(MouseButton::kLeft, false));
  return steps;
}

std::vector<InputStep> scroll_steps(std::optional<DeskPoint> at, int32_t dx, int32_t dy) {
  std::vector<InputStep> steps;
  if (at) {
    steps.push_back(move_to(*at));
    steps.push_back(pause(40));
  }
  steps.push_back({step::Scroll{dx, dy}});
  return steps;
}

std::vector<InputStep> typing_steps(std::u32string_view text) {
  std::vector<InputStep> steps;
  const auto add_segment = [&](std::u32string_view segment) {
    if (!steps.empty()) steps.push_back({step::CheckFocus{}});
    for (size_t at = 0; at < segment.size(); at += kTextStepLength) {
      steps.push_back({step::Text::of(segment.substr(at, kTextStepLength))});
    }
  };
  size_t begin = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\t' || text[i] == U'\n' || text[i] == U'\r') {
      add_segment(text.substr(begin, i + 1 - begin));
      begin = i + 1;
    }
  }
  if (begin < text.size()) add_segment(text.substr(begin));
  return steps;
}

std::vector<InputStep> key_steps(const std::vector<platform::Modifier>& modifiers, platform::MainKey key,
                                 uint32_t repeat) {
  std::vector<InputStep> steps;
  for (uint32_t round = 0; round < repeat; ++round) {
    if (round > 0) steps.push_back(pause(30));
    for (const auto modifier : modifiers) steps.push_back({step::Key{true, modifier}});
    steps.push_back({step::Tap{key}});
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) steps.push_back({step::Key{false, *it}});
  }
  return steps;
}

}  // namespace velto::computer
