#include "training/training_image_names.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "files/character_names.h"

namespace velto::training {

namespace {

constexpr size_t kCaptionLimit = 600;
constexpr std::array<std::string_view, 4> kExtensions = {"png", "jpg", "jpeg", "webp"};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string training_image_stem(std::string_view filename) {
  size_t end = filename.size();
  while (end > 0 && is_ascii_alnum(filename[end - 1])) --end;
  while (end > 0 && filename[end - 1] == '.') --end;
  return files::safe_name(filename.substr(0, end));
}

std::string training_image_extension(std::string_view filename) {
  size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return "png";
  return core::to_lower_ascii(filename.substr(dot + 1));
}

std::string training_caption_text(std::string_view caption) {
  std::string words = core::collapse_white_space(caption);
  size_t at = 0;
  for (size_t count = 0; at < words.size() && count < kCaptionLimit; ++count) {
    at += std::max<size_t>(1, core::utf8_sequence_width(words, at));
  }
  words.resize(std::min(at, words.size()));
  while (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

bool is_training_image_extension(std::string_view extension) {
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

}  // namespace velto::training
