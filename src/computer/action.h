// ActionRequest: the one input action that computer_action carries, read from
// JSON as an object or as the array [action, frameId, confirmed,
// refocusWindow]. An Action is an object tagged by its `type`; unknown keys
// are ignored. This header depends only on the standard library and
// nlohmann/json, so the reader can be fuzzed on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/command_args.h"

namespace velto::computer {

enum class ActionType {
  kClick, kDoubleClick, kRightClick, kMove, kDrag, kScroll, kType, kKey, kWait, kFocusWindow, kMoveWindow
};

std::string_view action_type_text(ActionType type);

// click, double_click, right_click, move
struct PointAction {
  uint32_t x = 0;
  uint32_t y = 0;
};
struct DragAction {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t to_x = 0;
  uint32_t to_y = 0;
};
struct ScrollAction {
  std::optional<uint32_t> x;
  std::optional<uint32_t> y;
  int32_t dx = 0;
  int32_t dy = 0;
};
struct TypeAction {
  std::string text;
};
struct KeyAction {
  std::string keys;
  std::optional<uint32_t> repeat;
};
struct WaitAction {
  uint64_t ms = 0;
};
struct FocusWindowAction {
  uint64_t window_id = 0;
};
struct MoveWindowAction {
  uint64_t window_id = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  std::optional<int32_t> dx;
  std::optional<int32_t> dy;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
};

struct Action {
  ActionType type = ActionType::kClick;
  std::variant<PointAction, DragAction, ScrollAction, TypeAction, KeyAction, WaitAction, FocusWindowAction,
               MoveWindowAction>
      data;

  template <typename T>
  const T& as() const {
    return std::get<T>(data);
  }
};

struct ActionRequest {
  Action action;
  std::optional<uint64_t> frame_id;
  bool confirmed = false;
  std::optional<uint64_t> refocus_window;
};

inline auto record_fields(std::type_identity<PointAction>) {
  return std::tuple(core::field("x", &PointAction::x), core::field("y", &PointAction::y));
}
inline auto record_fields(std::type_identity<DragAction>) {
  return std::tuple(core::field("x", &DragAction::x), core::field("y", &DragAction::y),
                    core::field("to_x", &DragAction::to_x), core::field("to_y", &DragAction::to_y));
}
inline auto record_fields(std::type_identity<ScrollAction>) {
  return std::tuple(core::optional_field("x", &ScrollAction::x), core::optional_field("y", &ScrollAction::y),
                    core::defaulted_field("dx", &ScrollAction::dx), core::defaulted_field("dy", &ScrollAction::dy));
}
inline auto record_fields(std::type_identity<TypeAction>) { return std::tuple(core::field("text", &TypeAction::text)); }
inline auto record_fields(std::type_identity<KeyAction>) {
  return std::tuple(core::field("keys", &KeyAction::keys), core::optional_field("repeat", &KeyAction::repeat));
}
inline auto record_fields(std::type_identity<WaitAction>) { return std::tuple(core::field("ms", &WaitAction::ms)); }
inline auto record_fields(std::type_identity<FocusWindowAction>) {
  return std::tuple(core::field("window_id", &FocusWindowAction::window_id));
}
inline auto record_fields(std::type_identity<MoveWindowAction>) {
  return std::tuple(core::field("window_id", &MoveWindowAction::window_id),
                    core::defaulted_field("x", &MoveWindowAction::x), core::defaulted_field("y", &MoveWindowAction::y),
                    core::optional_field("dx", &MoveWindowAction::dx), core::optional_field("dy", &MoveWindowAction::dy),
                    core::optional_field("width", &MoveWindowAction::width),
                    core::optional_field("height", &MoveWindowAction::height));
}

core::ReadResult<Action> read_action(const nlohmann::json& value);
core::ReadResult<ActionRequest> read_action_request(const nlohmann::json& value);

}  // namespace velto::computer

namespace velto::core {

template <>
struct ArgReader<computer::ActionRequest> {
  static ReadResult<computer::ActionRequest> read(const nlohmann::json& v) {
    return computer::read_action_request(v);
  }
};

}  // namespace velto::core
