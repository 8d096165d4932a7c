#include "backends/body_text.h"

#include <iconv.h>

#include <cerrno>

#include "core/lossy_utf8.h"
#include "core/text.h"

namespace velto::backends {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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

std::string decode_body_text(std::string_view bytes, const std::optional<std::string>& content_type) {
  std::optional<std::string> label = content_type ? charset_of(*content_type) : std::nullopt;
  std::string charset = label ? canonical_charset(*label) : "UTF-8";
  if (charset != "UTF-8") {
    if (auto decoded = iconv_decode(bytes, charset)) return *decoded;
  }
  return process::lossy_utf8(bytes);
}

}  // namespace velto::backends
