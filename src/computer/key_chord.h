// KeyChord: one key with its modifiers, as the agent writes it ("ctrl+s").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/input_step.h"

namespace velto::computer {

// The key kinds are the input steps' own, so that a plan's Tap carries them.
using platform::KeyKind;
using platform::MainKey;
using platform::Modifier;

struct KeyChord {
  std::vector<Modifier> modifiers;  // distinct, in the order of first appearance
  MainKey key;
  // Same main key, same modifiers in any order.
  bool operator==(const KeyChord& other) const;
};

// The chord, or a refusal sentence (code `invalid`).
core::Result<KeyChord> parse_chord(std::string_view text);

}  // namespace velto::computer
