/*
 * Turns body bytes into UTF-8 text along two paths that share charset_of and iconv_decode.
 * decode_body_text maps a few common labels itself and hands the others to iconv as they are;
 * decode_page_text first looks for a byte-order mark and then uses the label table behind
 * whatwg_encoding. Both end in lossy_utf8 when the charset is UTF-8 or when iconv cannot open the
 * chosen one. The table is built once and only read after that.
 */
#include "net/body_text.h"

#include <iconv.h>

#include <cerrno>

#include "core/lossy_utf8.h"
#include "core/text.h"

namespace velto::backends {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Expects a lower-case label, as charset_of returns it. A label not listed passes through
// unchanged, and iconv_open then decides whether it is known.
std::string canonical_charset(const std::string& label) {
  if (label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") return "UTF-8";
  if (label == "latin1" || label == "iso-8859-1" || label == "iso8859-1" || label == "us-ascii" ||
      label == "ascii" || label == "l1" || label == "cp1252" || label == "windows-1252" ||
      label == "x-cp1252" || label == "iso_8859-1") {
    return "WINDOWS-1252";
  }
  return label;
}

// Answers nothing only when iconv has no converter for the charset. Bad input never fails the
// call, as it is replaced inside the loop.
std::optional<std::string> iconv_decode(std::string_view bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // iconv takes a pointer to non-const input, so it works on a copy of the view.
  std::string input(bytes);
  char* in = input.data();
  size_t in_left = input.size();
  char buffer[16384];
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof buffer;
    size_t rc = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    // Appended before the result is checked, because iconv may have converted part of the input
    // before it stopped with an error.
    out.append(buffer, out_ptr - buffer);
    if (rc == static_cast<size_t>(-1)) {
      // A full output buffer is no error in the data: in and in_left already point past what was
      // converted, so the next round goes on from there with an empty buffer.
      if (errno == E2BIG) continue;
      // EILSEQ or a truncated sequence at the end: one replacement per byte.
      out += kReplacement;
      // Skipping a byte guarantees progress. As UTF-16LE, the bytes 41 00 42 give "A", then one
      // U+FFFD for the lone 42, and in_left reaches 0.
      ++in;
      --in_left;
      // Puts the converter back in its initial state, so that a shift state left from before the
      // bad byte does not colour what follows.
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
  // A match counts only at the start or after a semicolon, space or tab, so that the tail of a
  // longer parameter name is passed over: "x-charset=a; charset=b" gives "b".
  while (at != std::string::npos && at > 0 && lowered[at - 1] != ';' && lowered[at - 1] != ' ' &&
         lowered[at - 1] != '\t') {
    at = lowered.find("charset=", at + 1);
  }
  if (at == std::string::npos) return std::nullopt;
  // The 8 is the length of "charset=". From `text/html; charset="UTF-8"; x=1` the steps leave
  // `"utf-8"; x=1`, then `"utf-8"`, then `utf-8`.
  std::string_view value = std::string_view(lowered).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = core::trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  // An empty value counts as no charset at all, so callers fall back to UTF-8.
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// Unlike decode_page_text, this does not look for a byte-order mark, and only the header picks the
// charset.
std::string decode_body_text(std::string_view bytes, const std::optional<std::string>& content_type) {
  std::optional<std::string> label = content_type ? charset_of(*content_type) : std::nullopt;
  std::string charset = label ? canonical_charset(*label) : "UTF-8";
  if (charset != "UTF-8") {
    if (auto decoded = iconv_decode(bytes, charset)) return *decoded;
  }
  return process::lossy_utf8(bytes);
}

}  // namespace velto::backends

#include <array>
#include <utility>
#include <vector>

namespace velto::backends {
namespace {

// Labels of the WHATWG Encoding Standard, by the iconv name that reads them.
// "iso-8859-1", "latin1" and "ascii" are windows-1252 there, as browsers do.
struct LabelGroup {
  const char* iconv_name;
  // Must be lower case: whatwg_encoding lower-cases the wanted label and compares for exact
  // equality.
  std::vector<std::string_view> labels;
};

// Built on the first call, which C++ makes safe between threads. The array size has to follow the
// number of groups: too many groups do not compile, while too few leave empty entries with a null
// iconv_name at the end.
const std::array<LabelGroup, 34>& label_groups() {
  static const std::array<LabelGroup, 34> kGroups{{
      {"UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
                      "iso_8859-2:1987", "l2", "latin2"}},
      {"ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
                      "iso_8859-3:1988", "l3", "latin3"}},
      {"ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
                      "iso_8859-4:1988", "l4", "latin4"}},
      {"ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
                      "iso_8859-5", "iso_8859-5:1988"}},
      {"ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
                      "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
                      "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
                      "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
                      "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual", "csiso88598i",
                      "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", {"koi8-ru", "koi8-u"}},
      {"MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"CP874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"WINDOWS-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"WINDOWS-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"WINDOWS-1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                        "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                        "us-ascii", "windows-1252", "x-cp1252"}},
      {"WINDOWS-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"WINDOWS-1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
                        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"WINDOWS-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"WINDOWS-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"WINDOWS-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"WINDOWS-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GB18030", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58",
                   "x-gbk", "gb18030"}},
      {"BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"SHIFT_JIS", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
                  "ksc5601", "ksc_5601", "windows-949"}},
  }};
  return kGroups;
}

}  // namespace

std::optional<std::string> whatwg_encoding(std::string_view label) {
  std::string wanted = core::to_lower_ascii(core::trim(label));
  // The UTF-16 labels are handled here because the table has no group for them. Plain "utf-16"
  // means little-endian, and the byte order is named outright so that iconv does not have to
  // choose one.
  if (wanted == "utf-16be" || wanted == "unicodefffe") return std::string("UTF-16BE");
  if (wanted == "utf-16" || wanted == "utf-16le" || wanted == "unicode" || wanted == "csunicode" ||
      wanted == "iso-10646-ucs-2" || wanted == "ucs-2" || wanted == "unicodefeff") {
    return std::string("UTF-16LE");
  }
  for (const auto& group : label_groups()) {
    for (std::string_view known : group.labels) {
      if (known == wanted) return std::string(group.iconv_name);
    }
  }
  return std::nullopt;
}

std::string decode_page_text(std::string_view bytes, std::string_view content_type) {
  std::string encoding;
  // A mark overrides the header and is cut off, so it does not show up as a character in the text.
  // For example, FF FE 41 00 becomes "A" even if the header says windows-1252.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    encoding = "UTF-8";
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    encoding = "UTF-16LE";
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    encoding = "UTF-16BE";
  } else {
    auto label = charset_of(content_type);
    // value_or covers a label that is present but unknown; the other branch covers a missing one.
    encoding = label ? whatwg_encoding(*label).value_or("UTF-8") : "UTF-8";
  }
  if (encoding != "UTF-8") {
    // If the local iconv lacks this encoding, control falls through and the bytes, already without
    // any mark, are read as UTF-8.
    if (auto decoded = iconv_decode(bytes, encoding)) return *decoded;
  }
  return process::lossy_utf8(bytes);
}

}  // namespace velto::backends
