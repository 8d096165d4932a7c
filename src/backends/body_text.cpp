#include "backends/body_text.h"

#include <iconv.h>

#include <cerrno>

#include "core/text.h"

namespace velto::backends {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `at`, or the length of its
// maximal ill-formed prefix negated (at least 1).
int utf8_sequence(std::string_view s, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  int need;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (at + k >= s.size()) return -k;
    unsigned char c = byte(at + k);
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return -k;
  }
  return need + 1;
}

std::string canonical_charset(const std::string& label) {
  if (label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") return "UTF-8";
  if (label == "latin1" || label == "iso-8859-1" || label == "iso8859-1" || label == "us-ascii" ||
      label == "ascii" || label == "l1" || label == "cp1252" || label == "windows-1252" ||
      label == "x-cp1252" || label == "iso_8859-1") {
    return "WINDOWS-1252";
  }
  return label;
}

std::optional<std::string> iconv_decode(std::string_view bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::string input(bytes);
  char* in = input.data();
  size_t in_left = input.size();
  char buffer[16384];
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof buffer;
    size_t rc = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    out.append(buffer, out_ptr - buffer);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or a truncated sequence at the end: one replacement per byte.
      out += kReplacement;
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::optional<std::string> charset_of(std::string_view content_type) {
  std::string lowered = core::to_lower_ascii(content_type);
  size_t at = lowered.find("charset=");
  while (at != std::string::npos && at > 0 && lowered[at - 1] != ';' && lowered[at - 1] != ' ' &&
         lowered[at - 1] != '\t') {
    at = lowered.find("charset=", at + 1);
  }
  if (at == std::string::npos) return std::nullopt;
  std::string_view value = std::string_view(lowered).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = core::trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    int length = utf8_sequence(bytes, at);
    if (length > 0) {
      out.append(bytes.substr(at, length));
      at += length;
    } else {
      out += kReplacement;
      at += -length;
    }
  }
  return out;
}

std::string decode_body_text(std::string_view bytes, const std::optional<std::string>& content_type) {
  std::optional<std::string> label = content_type ? charset_of(*content_type) : std::nullopt;
  std::string charset = label ? canonical_charset(*label) : "UTF-8";
  if (charset != "UTF-8") {
    if (auto decoded = iconv_decode(bytes, charset)) return *decoded;
  }
  return utf8_lossy(bytes);
}

}  // namespace velto::backends
