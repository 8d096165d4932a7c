#include "files/character_names.h"

#include "core/text.h"

namespace velto::files {
namespace {

constexpr std::string_view kPrefix = "char_";
constexpr std::string_view kSuffix = "_zimage.safetensors";
constexpr size_t kSafeNameLength = 48;

bool is_kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string safe_name(std::string_view text) {
  // Every byte of a multi-byte character becomes its own "_"; they are
  // trimmed or counted like any other replaced byte.
  std::string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(is_kept(c) ? c : '_');
  size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  size_t last = out.find_last_not_of('_');
  out = out.substr(first, last - first + 1);
  if (out.size() > kSafeNameLength) out.resize(kSafeNameLength);
  return out;
}

std::string lora_file_part(std::string_view text) {
  std::string_view trimmed = core::trim(text);
  size_t cut = trimmed.find_last_of("/\\");
  if (cut != std::string_view::npos) trimmed.remove_prefix(cut + 1);
  return std::string(trimmed);
}

std::optional<std::string> character_name_from_lora(std::string_view text) {
  std::string part = lora_file_part(text);
  if (part.size() < kPrefix.size() + kSuffix.size() + 1) return std::nullopt;
  std::string lower = core::to_lower_ascii(part);
  if (!lower.starts_with(kPrefix) || !lower.ends_with(kSuffix)) return std::nullopt;
  return part.substr(kPrefix.size(), part.size() - kPrefix.size() - kSuffix.size());
}

std::string character_lora_file_name(std::string_view stem) {
  return std::string(kPrefix) + std::string(stem) + std::string(kSuffix);
}

}  // namespace velto::files
