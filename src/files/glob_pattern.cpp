#include "files/glob_pattern.h"

namespace velto::files {
namespace {

// End of the class that starts at `open` ("["), or npos when unclosed.
size_t class_end(const std::u32string& text, size_t open) {
  size_t i = open + 1;
  if (i < text.size() && text[i] == U'!') ++i;
  if (i < text.size() && text[i] == U']') ++i;  // a leading "]" is a member
  while (i < text.size() && text[i] != U']') ++i;
  return i < text.size() ? i : std::u32string::npos;
}

bool class_matches(const std::u32string& text, size_t open, size_t close, char32_t c) {
  size_t i = open + 1;
  bool negated = false;
  if (text[i] == U'!') {
    negated = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  while (i < close) {
    const char32_t low = text[i];
    if (low == U']' && !first) break;
    first = false;
    if (i + 2 < close && text[i + 1] == U'-') {
      if (low <= c && c <= text[i + 2]) found = true;
      i += 3;
    } else {
      if (low == c) found = true;
      ++i;
    }
  }
  return found != negated;
}

}  // namespace

std::u32string decode_utf8_lossless(std::string_view text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t width = 0;
    char32_t value = 0;
    if (lead < 0x80) {
      width = 1;
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      width = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      width = 3;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      width = 4;
      value = lead & 0x07;
    }
    bool valid = width > 0 && i + width <= text.size();
    for (size_t k = 1; valid && k < width; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      value = (value << 6) | (next & 0x3F);
    }
    if (valid && width > 1) {
      const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = value >= smallest[width] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    }
    if (!valid) {
      out.push_back(0xDC00 + lead);
      ++i;
      continue;
    }
    out.push_back(value);
    i += width;
  }
  return out;
}

std::optional<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern compiled;
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t end = pattern.find('/', start);
    if (end == std::string_view::npos) end = pattern.size();
    const std::string_view part = pattern.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    Component component;
    if (part == "**") {
      component.any_folders = true;
    } else {
      if (part.find("**") != std::string_view::npos) return std::nullopt;
      component.text = decode_utf8_lossless(part);
      for (size_t i = 0; i < component.text.size(); ++i) {
        if (component.text[i] != U'[') continue;
        const size_t close = class_end(component.text, i);
        if (close == std::u32string::npos) return std::nullopt;
        i = close;
      }
    }
    compiled.components_.push_back(std::move(component));
  }
  return compiled;
}

bool GlobPattern::matches(const Component& component, std::string_view name) {
  const std::u32string& p = component.text;
  const std::u32string n = decode_utf8_lossless(name);
  // Iterative wildcard matching: on a mismatch, let the last "*" take one
  // more character and retry from there.
  size_t pi = 0;
  size_t ni = 0;
  size_t star = std::u32string::npos;
  size_t star_name = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      star_name = ni;
      continue;
    }
    if (pi < p.size()) {
      if (p[pi] == U'?') {
        ++pi;
        ++ni;
        continue;
      }
      if (p[pi] == U'[') {
        const size_t close = class_end(p, pi);
        if (class_matches(p, pi, close, n[ni])) {
          pi = close + 1;
          ++ni;
          continue;
        }
      } else if (p[pi] == n[ni]) {
        ++pi;
        ++ni;
        continue;
      }
    }
    if (star == std::u32string::npos) return false;
    pi = star + 1;
    ni = ++star_name;
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

}  // namespace velto::files
