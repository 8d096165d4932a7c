// InputStep: one step of an input plan. The first six kinds are sent to the
// desktop with DeskPlatform::send_input; Sleep and CheckFocus run on the
// engine's own thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

namespace velto::platform {

enum class Modifier : uint8_t { kCtrl = 0, kShift = 1, kAlt = 2, kMeta = 3 };

enum class KeyKind : uint8_t {
  kEnter, kTab, kEscape, kBackspace, kDelete, kSpace, kUp, kDown, kLeft, kRight,
  kHome, kEnd, kPageUp, kPageDown, kFunction, kCharacter
};

struct MainKey {
  KeyKind kind = KeyKind::kEnter;
  uint32_t number = 0;     // function keys: 1 to 20
  char32_t character = 0;  // characters
  bool operator==(const MainKey&) const = default;
};

enum class MouseButton : uint8_t { kLeft, kRight };

namespace step {
struct MoveTo {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const MoveTo&) const = default;
};
struct Button {
  MouseButton button = MouseButton::kLeft;
  bool down = false;
  bool operator==(const Button&) const = default;
};
struct Scroll {
  int32_t dx = 0;
  int32_t dy = 0;
  bool operator==(const Scroll&) const = default;
};
// At most 24 characters, held in place so that a step stays a plain value.
struct Text {
  static constexpr size_t kCapacity = 24;
  std::array<char32_t, kCapacity> chars{};
  uint8_t length = 0;

  static Text of(std::u32string_view text) {
    Text out;
    out.length = static_cast<uint8_t>(text.size() < kCapacity ? text.size() : kCapacity);
    for (size_t i = 0; i < out.length; ++i) out.chars[i] = text[i];
    return out;
  }
  std::u32string_view text() const { return {chars.data(), length}; }
  bool operator==(const Text&) const = default;
};
struct Key {
  bool down = false;
  Modifier modifier = Modifier::kCtrl;
  bool operator==(const Key&) const = default;
};
struct Tap {
  MainKey key;
  bool operator==(const Tap&) const = default;
};
struct Sleep {
  uint64_t ms = 0;
  bool operator==(const Sleep&) const = default;
};
struct CheckFocus {
  bool operator==(const CheckFocus&) const = default;
};
}  // namespace step

struct InputStep {
  std::variant<step::MoveTo, step::Button, step::Scroll, step::Text, step::Key, step::Tap, step::Sleep,
               step::CheckFocus>
      kind;
  bool operator==(const InputStep&) const = default;

  // Sent with send_input (not Sleep, not CheckFocus).
  bool is_input() const { return kind.index() <= 5; }
};

}  // namespace velto::platform
