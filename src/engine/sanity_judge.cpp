/*
 * Decides from the text alone whether an engine's answer reads as language or as garbage, and
 * reads the matrix-core report out of the engine's start output. judge_answer decodes the bytes to
 * code points, drops white space, gathers its counts in one pass and then tests them in a fixed
 * order, so the first rule that matches names the verdict. The repeated-word rule goes back to the
 * raw text, because the kept characters have lost their word borders. Apart from one locale that
 * is created once and then only read, the functions share no state.
 */
#include "engine/sanity_judge.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <set>

#include "core/lossy_utf8.h"
#include "core/text.h"

namespace velto::engine {
namespace {

bool is_space(char32_t c) {
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
  }
}

// Created on the first call and kept for the life of the process; the static makes concurrent
// first calls safe. It is null when the system has no C.UTF-8 locale, and is_letter then accepts
// ASCII letters alone.
locale_t utf8_locale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// Group 0 is Latin, 1 to 9 are other scripts and 10 takes whatever matches no range.
// several_alphabets uses the result as an index into an array of 11, so a new group needs a larger
// array there.
int script_group(char32_t c) {
  struct Range {
    char32_t from, to;
    int group;
  };
  static constexpr std::array<Range, 22> kRanges = {{
      {0x41, 0x5A, 0}, {0x61, 0x7A, 0}, {0xC0, 0x24F, 0}, {0x1E00, 0x1EFF, 0},
      {0x2C60, 0x2C7F, 0}, {0xA720, 0xA7FF, 0}, {0x370, 0x3FF, 1}, {0x1F00, 0x1FFF, 1},
      {0x400, 0x52F, 2}, {0x590, 0x5FF, 3}, {0x600, 0x6FF, 4}, {0x750, 0x77F, 4},
      {0xFB50, 0xFDFF, 4}, {0x900, 0x97F, 5}, {0xE00, 0xE7F, 6}, {0x3400, 0x4DBF, 7},
      {0x4E00, 0x9FFF, 7}, {0xF900, 0xF9FF, 7}, {0x20000, 0x2A6DF, 7}, {0x3040, 0x30FF, 8},
      {0x31F0, 0x31FF, 8}, {0x1100, 0x11FF, 9}}};
  for (const auto& range : kRanges) {
    if (c >= range.from && c <= range.to) return range.group;
  }
  if ((c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7AF)) return 9;
  return 10;
}

}  // namespace

bool is_letter(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (c < 0xAA) return false;
  locale_t locale = utf8_locale();
  return locale != static_cast<locale_t>(0) && iswalpha_l(static_cast<wint_t>(c), locale);
}

// Words are compared byte for byte, so a change of case or a comma ends a run: "go go go, go"
// gives 2. Text without words gives 0.
size_t max_word_run(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    if (size_t n = core::leading_white_space(text.substr(i))) {
      i += n;
      continue;
    }
    size_t start = i;
    while (i < text.size() && core::leading_white_space(text.substr(i)) == 0) ++i;
    words.push_back(text.substr(start, i - start));
  }
  size_t best = 0;
  size_t run = 0;
  for (size_t k = 0; k < words.size(); ++k) {
    run = (k > 0 && words[k] == words[k - 1]) ? run + 1 : 1;
    best = std::max(best, run);
  }
  return best;
}

// Needs 24 letters before it judges. A group outside Latin counts from its second letter on, so a
// single stray symbol such as a Greek pi does not make an answer garbled.
bool several_alphabets(const std::vector<char32_t>& characters) {
  std::array<size_t, 11> counts{};
  size_t total = 0;
  for (char32_t c : characters) {
    if (!is_letter(c)) continue;
    ++counts[static_cast<size_t>(script_group(c))];
    ++total;
  }
  if (total < 24) return false;
  std::vector<size_t> others;
  for (size_t group = 1; group < counts.size(); ++group) {
    if (counts[group] >= 2) others.push_back(counts[group]);
  }
  if (others.empty()) return false;
  if (others.size() >= 2) return true;
  if (counts[0] < 2) return false;
  // With one other script beside Latin the share decides: 2 Cyrillic letters among 60 (0.03) pass
  // as a quoted name, 10 among 40 (0.25) are a mix, and 30 among 40 (0.75) pass as text in that
  // script.
  float share = static_cast<float>(others[0]) / static_cast<float>(total);
  return share >= 0.05f && share <= 0.5f;
}

SanityVerdict judge_answer(std::string_view content) {
  std::vector<char32_t> kept;
  for (char32_t c : process::lossy_code_points(content)) {
    if (!is_space(c)) kept.push_back(c);
  }
  const size_t n = kept.size();
  if (n == 0 || n < 16) return SanityVerdict::kTooShort;
  size_t replacement = 0;
  size_t questions = 0;
  size_t letters = 0;
  size_t longest = 0;
  size_t run = 0;
  std::set<char32_t> distinct;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = kept[i];
    if (c == 0xFFFD) ++replacement;
    if (c == '?') ++questions;
    if (is_letter(c)) ++letters;
    distinct.insert(c);
    // White space is already gone, so "# # #" counts as a run of 3.
    run = (i > 0 && kept[i - 1] == c) ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  const float count = static_cast<float>(n);
  if (replacement >= 3) return SanityVerdict::kReplacementChars;
  // With 16 kept characters, 5 question marks (0.31) are enough and 4 (0.25) are not.
  if (static_cast<float>(questions) / count >= 0.3f) return SanityVerdict::kQuestionMarks;
  // Catches alternating patterns such as "abababab", whose longest run is just 1.
  if (distinct.size() < 4) return SanityVerdict::kOneCharacter;
  if (longest >= 24) return SanityVerdict::kOneCharacter;
  if (static_cast<float>(letters) / count < 0.15f) return SanityVerdict::kNoLetters;
  if (max_word_run(content) >= 8) return SanityVerdict::kOneWord;
  if (several_alphabets(kept)) return SanityVerdict::kSeveralAlphabets;
  return SanityVerdict::kReadable;
}

// One line with a value other than "none" outweighs the lines that say "none", so a machine with
// several cards reports present as soon as one has the cores.
MatrixCores matrix_cores_report(std::string_view engine_output) {
  constexpr std::string_view kPhrase = "matrix cores:";
  bool seen = false;
  bool present = false;
  size_t start = 0;
  while (start <= engine_output.size()) {
    size_t end = engine_output.find('\n', start);
    if (end == std::string_view::npos) end = engine_output.size();
    std::string_view line = engine_output.substr(start, end - start);
    start = end + 1;
    size_t at = line.find(kPhrase);
    if (at == std::string_view::npos) continue;
    std::string_view value = line.substr(at + kPhrase.size());
    // The value ends at the next '|'; without one, find gives npos and the rest of the line is
    // kept.
    value = value.substr(0, value.find('|'));
    seen = true;
    if (core::to_lower_ascii(core::trim(value)) != "none") present = true;
  }
  if (!seen) return MatrixCores::kNotReported;
  return present ? MatrixCores::kPresent : MatrixCores::kNone;
}

std::string matrix_cores_text(MatrixCores report) {
  switch (report) {
    case MatrixCores::kPresent: return "present";
    case MatrixCores::kNone: return "none";
    case MatrixCores::kNotReported: return "not reported";
  }
  return "not reported";
}

std::string verdict_label(SanityVerdict verdict, bool reasoning) {
  switch (verdict) {
    case SanityVerdict::kQuestionMarks: return "garbled: question marks";
    case SanityVerdict::kReplacementChars: return "garbled: undecodable bytes";
    case SanityVerdict::kOneCharacter: return "garbled: one character repeated";
    case SanityVerdict::kNoLetters: return "garbled: no letters";
    case SanityVerdict::kOneWord: return "garbled: one word repeated";
    case SanityVerdict::kSeveralAlphabets: return "garbled: several alphabets at once";
    case SanityVerdict::kReadable: return "readable";
    case SanityVerdict::kOther: return "";
    case SanityVerdict::kTooShort:
      return reasoning ? "too short to judge (still inside a <think> block)" : "too short to judge";
  }
  return "";
}

}  // namespace velto::engine
