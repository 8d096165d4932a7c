#include "agent/search_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.h"

namespace velto::agent {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
    out.append(text, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('<', at);
    if (open == std::string_view::npos) break;
    // "<>" is no tag: at least one character must stand between the two.
    size_t close = open + 1 < text.size() ? text.find('>', open + 2) : std::string_view::npos;
    if (close == std::string_view::npos) break;
    if (text[open + 1] == '>') {
      out.append(text.substr(at, open + 2 - at));
      at = open + 2;
      continue;
    }
    out.append(text.substr(at, open - at));
    at = close + 1;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

std::string decode_entities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kReplacements{{
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&#x27;", "'"},
      {"&apos;", "'"},
      {"&nbsp;", " "},
  }};
  std::string out(text);
  if (out.find('&') == std::string::npos) return out;
  for (const auto& [from, to] : kReplacements) replace_all(out, from, to);
  return out;
}

std::optional<std::string> valid_user_agent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = core::trim(*text);
  if (trimmed.empty() || trimmed.size() > 512) return std::nullopt;
  bool visible = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7e;
  });
  if (!visible) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace velto::agent
