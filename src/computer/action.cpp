#include "computer/action.h"

#include <array>
#include <utility>

namespace velto::computer {
namespace {

constexpr std::array<std::pair<std::string_view, ActionType>, 11> kTypes{{
    {"click", ActionType::kClick},
    {"double_click", ActionType::kDoubleClick},
    {"right_click", ActionType::kRightClick},
    {"move", ActionType::kMove},
    {"drag", ActionType::kDrag},
    {"scroll", ActionType::kScroll},
    {"type", ActionType::kType},
    {"key", ActionType::kKey},
    {"wait", ActionType::kWait},
    {"focus_window", ActionType::kFocusWindow},
    {"move_window", ActionType::kMoveWindow},
}};

std::string expected_types() {
  std::string text = "one of ";
  for (size_t i = 0; i < kTypes.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(kTypes[i].first) + "`";
  }
  return text;
}

template <typename T>
core::ReadResult<Action> read_as(ActionType type, const nlohmann::json& value) {
  auto data = core::ArgReader<T>::read(value);
  if (!data) return std::unexpected(std::move(data).error());
  return Action{type, std::move(*data)};
}

}  // namespace

std::string_view action_type_text(ActionType type) {
  for (const auto& [text, known] : kTypes) {
    if (known == type) return text;
  }
  return "click";
}

core::ReadResult<Action> read_action(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(core::invalid_type(value, "internally tagged enum Action"));
  const auto tag = value.find("type");
  if (tag == value.end()) return std::unexpected(std::string("missing field `type`"));
  if (!tag->is_string()) return std::unexpected(core::invalid_type(*tag, "a string"));
  const auto& name = tag->get_ref<const std::string&>();
  for (const auto& [text, type] : kTypes) {
    if (text != name) continue;
    switch (type) {
      case ActionType::kClick:
      case ActionType::kDoubleClick:
      case ActionType::kRightClick:
      case ActionType::kMove: return read_as<PointAction>(type, value);
      case ActionType::kDrag: return read_as<DragAction>(type, value);
      case ActionType::kScroll: return read_as<ScrollAction>(type, value);
      case ActionType::kType: return read_as<TypeAction>(type, value);
      case ActionType::kKey: return read_as<KeyAction>(type, value);
      case ActionType::kWait: return read_as<WaitAction>(type, value);
      case ActionType::kFocusWindow: return read_as<FocusWindowAction>(type, value);
      case ActionType::kMoveWindow: return read_as<MoveWindowAction>(type, value);
    }
  }
  return std::unexpected("unknown variant `" + name + "`, expected " + expected_types());
}

core::ReadResult<ActionRequest> read_action_request(const nlohmann::json& value) {
  const nlohmann::json* action = nullptr;
  const nlohmann::json* frame_id = nullptr;
  const nlohmann::json* confirmed = nullptr;
  const nlohmann::json* refocus = nullptr;
  if (value.is_array()) {
    if (value.size() != 4) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct ActionRequest with 4 elements");
    }
    action = &value[0];
    frame_id = &value[1];
    confirmed = &value[2];
    refocus = &value[3];
  } else if (value.is_object()) {
    const auto member = [&](const char* key) -> const nlohmann::json* {
      const auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    action = member("action");
    if (action == nullptr) return std::unexpected(std::string("missing field `action`"));
    frame_id = member("frameId");
    confirmed = member("confirmed");
    refocus = member("refocusWindow");
  } else {
    return std::unexpected(core::invalid_type(value, "struct ActionRequest"));
  }

  ActionRequest request;
  auto read = read_action(*action);
  if (!read) return std::unexpected(std::move(read).error());
  request.action = std::move(*read);
  if (frame_id != nullptr) {
    auto id = core::ArgReader<std::optional<uint64_t>>::read(*frame_id);
    if (!id) return std::unexpected(std::move(id).error());
    request.frame_id = *id;
  }
  if (confirmed != nullptr) {
    auto flag = core::ArgReader<bool>::read(*confirmed);
    if (!flag) return std::unexpected(std::move(flag).error());
    request.confirmed = *flag;
  }
  if (refocus != nullptr) {
    auto id = core::ArgReader<std::optional<uint64_t>>::read(*refocus);
    if (!id) return std::unexpected(std::move(id).error());
    request.refocus_window = *id;
  }
  return request;
}

}  // namespace velto::computer
