#include "computer/key_chord.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "computer/text_rules.h"

namespace velto::computer {
namespace {

std::optional<Modifier> modifier_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Modifier>, 13> kNames{{
      {"ctrl", Modifier::kCtrl}, {"control", Modifier::kCtrl}, {"strg", Modifier::kCtrl},
      {"shift", Modifier::kShift}, {"alt", Modifier::kAlt}, {"opt", Modifier::kAlt},
      {"option", Modifier::kAlt}, {"meta", Modifier::kMeta}, {"cmd", Modifier::kMeta},
      {"command", Modifier::kMeta}, {"win", Modifier::kMeta}, {"windows", Modifier::kMeta},
      {"super", Modifier::kMeta}}};
  for (const auto& [text, modifier] : kNames) {
    if (text == name) return modifier;
  }
  return std::nullopt;
}

std::optional<MainKey> key_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, KeyKind>, 24> kNames{{
      {"enter", KeyKind::kEnter}, {"return", KeyKind::kEnter}, {"tab", KeyKind::kTab},
      {"esc", KeyKind::kEscape}, {"escape", KeyKind::kEscape}, {"backspace", KeyKind::kBackspace},
      {"del", KeyKind::kDelete}, {"delete", KeyKind::kDelete}, {"space", KeyKind::kSpace},
      {"spacebar", KeyKind::kSpace}, {"up", KeyKind::kUp}, {"arrowup", KeyKind::kUp},
      {"down", KeyKind::kDown}, {"arrowdown", KeyKind::kDown}, {"left", KeyKind::kLeft},
      {"arrowleft", KeyKind::kLeft}, {"right", KeyKind::kRight}, {"arrowright", KeyKind::kRight},
      {"home", KeyKind::kHome}, {"end", KeyKind::kEnd}, {"pgup", KeyKind::kPageUp},
      {"pageup", KeyKind::kPageUp}, {"pgdn", KeyKind::kPageDown}, {"pagedown", KeyKind::kPageDown}}};
  for (const auto& [text, kind] : kNames) {
    if (text == name) return MainKey{kind, 0, 0};
  }
  if (name == "plus") return MainKey{KeyKind::kCharacter, 0, U'+'};
  if (name == "minus") return MainKey{KeyKind::kCharacter, 0, U'-'};
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      name[1] != '0') {
    const uint32_t number = static_cast<uint32_t>(std::stoul(std::string(name.substr(1))));
    if (number >= 1 && number <= 20) return MainKey{KeyKind::kFunction, number, 0};
  }
  // One character that is neither a control character nor white space.
  int32_t at = 0;
  const auto length = static_cast<int32_t>(name.size());
  UChar32 c = -1;
  if (length > 0) U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), at, length, c);
  if (c >= 0 && at == length && !(c < 0x20 || (c >= 0x7F && c <= 0x9F)) && !u_isUWhiteSpace(c)) {
    return MainKey{KeyKind::kCharacter, 0, static_cast<char32_t>(c)};
  }
  return std::nullopt;
}

size_t scalar_count(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

bool KeyChord::operator==(const KeyChord& other) const {
  if (!(key == other.key) || modifiers.size() != other.modifiers.size()) return false;
  return std::all_of(modifiers.begin(), modifiers.end(), [&](Modifier m) {
    return std::find(other.modifiers.begin(), other.modifiers.end(), m) != other.modifiers.end();
  });
}

core::Result<KeyChord> parse_chord(std::string_view text) {
  std::string chord = lower_unicode(trim_unicode(text));
  if (chord.empty() || scalar_count(chord) > 40) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "The key is empty or too long. Send one key or one chord such as ctrl+s.");
  }
  if (chord == "+") {
    chord = "plus";
  } else if (chord.size() >= 2 && chord.ends_with("++")) {
    chord = chord.substr(0, chord.size() - 2) + "+plus";
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t plus = chord.find('+', start);
    parts.push_back(trim_unicode(std::string_view(chord).substr(start, plus - start)));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  KeyChord out;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto modifier = modifier_named(parts[i]);
    if (!modifier) {
      return core::fail(core::ErrorKind::kInvalidArgument,
                        "\"" + parts[i] + "\" is not a modifier key. Use ctrl, shift, alt or cmd, then one key.");
    }
    if (std::find(out.modifiers.begin(), out.modifiers.end(), *modifier) == out.modifiers.end()) {
      out.modifiers.push_back(*modifier);
    }
  }
  const std::string& last = parts.back();
  if (modifier_named(last)) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "A chord needs one key after the modifiers, for example ctrl+c.");
  }
  auto key = key_named(last);
  if (!key) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "\"" + last + "\" is not a key Velto AI knows. Use names such as enter, tab, escape, delete, up, f5 or a single character.");
  }
  out.key = *key;
  return out;
}

}  // namespace velto::computer
