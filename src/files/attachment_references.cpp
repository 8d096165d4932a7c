#include "files/attachment_references.h"

namespace velto::files {
namespace {

constexpr std::string_view kPrefix = "kh-attachment:v1:";
constexpr size_t kIdLength = 64;

bool reference_is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The text before the opening quote ends with `"data"` and a colon.
bool follows_data_key(std::string_view before_quote) {
  std::string_view text = trim_end(before_quote);
  if (text.empty() || text.back() != ':') return false;
  text.remove_suffix(1);
  return trim_end(text).ends_with("\"data\"");
}

}  // namespace

std::vector<DataReference> find_data_references(std::string_view text) {
  std::vector<DataReference> out;
  size_t at = text.find(kPrefix);
  while (at != std::string_view::npos) {
    const size_t id_start = at + kPrefix.size();
    bool qualifies = at > 0 && text[at - 1] == '"' && id_start + kIdLength < text.size() &&
                     text[id_start + kIdLength] == '"';
    for (size_t i = 0; qualifies && i < kIdLength; ++i) qualifies = reference_is_lower_hex(text[id_start + i]);
    if (qualifies && follows_data_key(text.substr(0, at - 1))) {
      out.push_back(DataReference{at, text.substr(id_start, kIdLength)});
    }
    at = text.find(kPrefix, at + 1);
  }
  return out;
}

}  // namespace velto::files
