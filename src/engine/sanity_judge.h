// Judging the engine's first answer: fixed rules that tell readable text from
// the garbage some cards and drivers produce (question marks, replacement
// characters, one symbol repeated, mixed alphabets).
//
// Verdicts 0-5 are garbled, 6 readable, 7 unused, 8 too short to judge.
// Letters are ASCII letters and alphabetic characters from U+00AA upward.
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto::engine {

enum class SanityVerdict : uint8_t {
  kQuestionMarks = 0,
  kReplacementChars = 1,
  kOneCharacter = 2,
  kNoLetters = 3,
  kOneWord = 4,
  kSeveralAlphabets = 5,
  kReadable = 6,
  kOther = 7,
  kTooShort = 8,
};

enum class MatrixCores : uint8_t { kPresent, kNone, kNotReported };

SanityVerdict judge_answer(std::string_view content);
size_t max_word_run(std::string_view text);
bool several_alphabets(const std::vector<char32_t>& characters);
MatrixCores matrix_cores_report(std::string_view engine_output);
std::string matrix_cores_text(MatrixCores report);
std::string verdict_label(SanityVerdict verdict, bool reasoning);
inline bool is_garbled(SanityVerdict verdict) { return static_cast<uint8_t>(verdict) <= 5; }

// Helpers shared with the probe.
bool is_letter(char32_t c);

}  // namespace velto::engine
