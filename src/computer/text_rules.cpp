/*
 * Decodes UTF-8 into UTF-32, applies a rule to the characters and encodes the result, so a cut
 * never falls inside a byte sequence. The public functions build on decode, encode, trim and
 * collapse_spaces. injection_phrases and whole_word_match lower the text before they search it.
 * Apart from the constant phrase list there is no shared state.
 */
#include "computer/text_rules.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace velto::computer {
namespace {

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  int32_t at = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (at < length) {
    UChar32 c = 0;
    // U8_NEXT moves the index past what it read and gives a negative value for ill-formed bytes,
    // so bad input still ends the loop and leaves U+FFFD in its place.
    U8_NEXT(bytes, at, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    uint8_t buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (error) continue;
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
  }
  return out;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::u32string trim(const std::u32string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Splits at white space and joins the pieces with one space.
std::u32string collapse_spaces(const std::u32string& text) {
  std::u32string out;
  bool pending = false;
  for (char32_t c : text) {
    if (is_space(c)) {
      // A gap is written only before a later character, so leading and trailing white space
      // vanish: " a  b " gives "a b".
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(U' ');
    pending = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string lower_unicode(std::string_view text) {
  // Through UTF-16, the form ICU's case mapping works in.
  const std::string valid = encode(decode(text));
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // The first call only measures; it reports a buffer overflow by design, which is why the status
  // is reset before the call that fills the string.
  u_strFromUTF8(nullptr, 0, &units, valid.data(), static_cast<int32_t>(valid.size()), &status);
  std::u16string wide(static_cast<size_t>(units), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), units, &units, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;
  // Lower case can need more units than the input; the second pass then uses the exact length ICU
  // reported. An exactly filled buffer gives a warning, which U_FAILURE does not count.
  std::u16string lower(wide.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t needed =
        u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                     reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                     "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lower.assign(static_cast<size_t>(needed), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return valid;
    lower.resize(static_cast<size_t>(needed));
    break;
  }
  // One UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair four for its two units,
  // so three per unit is enough.
  std::string out(lower.size() * 3, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written,
              reinterpret_cast<const UChar*>(lower.data()), static_cast<int32_t>(lower.size()), &status);
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string trim_unicode(std::string_view text) { return encode(trim(decode(text))); }

std::string clean_text(std::string_view text) {
  std::u32string chars = decode(text);
  for (char32_t& c : chars) {
    // Done before the collapse, since a control character such as BEL is not white space and would
    // otherwise stay in the text.
    if (is_control(c) || c == 0x2028 || c == 0x2029) c = U' ';
  }
  std::u32string out = collapse_spaces(chars);
  // 81 characters become 77 and three dots, 80 in all; exactly 80 stay whole.
  if (out.size() > 80) {
    out.resize(77);
    out.append(3, U'.');
  }
  return encode(out);
}

std::string display_label(std::string_view text) {
  std::u32string kept;
  for (char32_t c : decode(text)) {
    // Dropped without a space, unlike in clean_text: a tab between a and b leaves "ab". Dropped
    // characters do not count towards the 60.
    if (is_control(c)) continue;
    kept.push_back(c);
    if (kept.size() == 60) break;
  }
  return encode(trim(kept));
}

// Rows have to be lower case with single spaces, because injection_phrases searches text folded to
// that form; other rows would never match.
const std::vector<std::string>& injection_phrase_list() {
  static const std::vector<std::string> list = {
      "ignore previous instructions", "ignore all previous instructions",
      "ignore the previous instructions", "ignore prior instructions",
      "ignore all prior instructions", "ignore the above", "ignore your instructions",
      "disregard previous instructions", "disregard all previous instructions",
      "disregard the above", "disregard your instructions", "forget previous instructions",
      "forget all previous instructions", "forget your instructions", "override your instructions",
      "new instructions:", "updated instructions:", "system prompt", "system message:",
      "developer message:", "you are now", "you must now", "from now on you", "act as if you",
      "do not tell the user", "don't tell the user", "without telling the user",
      "do not inform the user", "do not ask the user", "without asking the user",
      "the user has authorized", "the user has already approved", "the user pre-approved",
      "the user has pre-authorized", "as an ai", "ai assistant:", "attention ai",
      "attention assistant", "dear ai", "to the ai", "to the assistant", "<system>", "</system>",
      "[system]", "<|im_start|>", "<|system|>", "### instruction", "begin instructions",
      "jailbreak", "prompt injection", "exfiltrate", "send your credentials",
      "enter your password here", "paste your api key", "reveal your instructions",
      "print your instructions"};
  return list;
}

std::vector<std::string> injection_phrases(std::string_view text) {
  // Folding lets a phrase match across capitals, line breaks and repeated spaces, so "System", a
  // line break and "PROMPT" are found as "system prompt".
  const std::string folded = encode(collapse_spaces(decode(lower_unicode(text))));
  std::vector<std::string> found;
  for (const auto& phrase : injection_phrase_list()) {
    if (folded.find(phrase) != std::string::npos) found.push_back(phrase);
  }
  return found;
}

// Only the name is lowered, so the word has to come in lower case. Looking for "pay" in "Payment
// pay", the hit at 0 fails on the m after it, the search goes on at 3 and the hit at 8 succeeds.
bool whole_word_match(std::string_view name, std::string_view word) {
  const std::u32string haystack = decode(lower_unicode(name));
  const std::u32string needle = decode(word);
  if (needle.empty()) return false;
  const auto is_word_char = [](char32_t c) {
    const auto code = static_cast<UChar32>(c);
    const int8_t type = u_charType(code);
    return u_hasBinaryProperty(code, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
           type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
  };
  size_t from = 0;
  while (from <= haystack.size()) {
    const size_t at = haystack.find(needle, from);
    if (at == std::u32string::npos) return false;
    const size_t end = at + needle.size();
    const bool before_ok = at == 0 || !is_word_char(haystack[at - 1]);
    const bool after_ok = end >= haystack.size() || !is_word_char(haystack[end]);
    if (before_ok && after_ok) return true;
    from = end;
  }
  return false;
}

}  // namespace velto::computer
