// KeyChord: one key with its modifiers, as the agent writes it ("ctrl+s").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::computer {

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

struct KeyChord {
  std::vector<Modifier> modifiers;  // distinct, in the order of first appearance
  MainKey key;
  // Same main key, same modifiers in any order.
  bool operator==(const KeyChord& other) const;
};

// The chord, or a refusal sentence (code `invalid`).
core::Result<KeyChord> parse_chord(std::string_view text);

}  // namespace velto::computer
