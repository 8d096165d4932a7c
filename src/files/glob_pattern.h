// Glob patterns of the file listing: "?" one character, "*" any run of
// characters within a name (leading dots included), "**" as a whole
// component any number of folders, "[…]" a character class ("[!…]"
// negated, "a-z" ranges, a "]" first in the class is literal). Matching is
// case-sensitive; "/" separates components. Pure: no file-system access.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::files {

class GlobPattern {
 public:
  struct Component {
    bool any_folders = false;  // "**"
    std::u32string text;       // the component's characters
  };

  // Nothing when the pattern is malformed: an unclosed "[" or a "**" that is
  // not a whole component. Empty components ("a//b") are dropped.
  static std::optional<GlobPattern> compile(std::string_view pattern);

  const std::vector<Component>& components() const { return components_; }

  // Whether one name matches one (non-"**") component.
  static bool matches(const Component& component, std::string_view name);

 private:
  std::vector<Component> components_;
};

// The text as Unicode scalar values; a byte that is not part of valid UTF-8
// becomes a value of its own (U+DC00 + byte), so every input decodes.
std::u32string decode_utf8_lossless(std::string_view text);

}  // namespace velto::files
