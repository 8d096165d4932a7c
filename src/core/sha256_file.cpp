#include "core/sha256_file.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <locale>
#include <memory>
#include <vector>

#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/lower_hex.h"

namespace velto::core {
namespace {

namespace fs = std::filesystem;

constexpr size_t kHashBlock = 1 << 20;

std::string os_text(int code) { return os_error_text(code); }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Decodes one UTF-8 sequence at `pos` (an invalid byte reads as itself).
char32_t next_code_point(std::string_view text, size_t& pos) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || pos + length > text.size()) {
    ++pos;
    return lead;
  }
  char32_t value = lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return lead;
    }
    value = (value << 6) | (next & 0x3F);
  }
  pos += length;
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t to_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  static const std::locale utf8 = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return static_cast<char32_t>(std::use_facet<std::ctype<wchar_t>>(utf8).tolower(static_cast<wchar_t>(c)));
}

}  // namespace

std::string strip_whitespace_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    if (!is_white_space(c)) process::append_code_point(out, to_lower(c));
  }
  return out;
}

bool sha256_hex_equal(std::string_view a, std::string_view b) {
  std::string left = strip_whitespace_lowercase(a);
  return !left.empty() && left == strip_whitespace_lowercase(b);
}

core::Result<std::string> sha256_file(const fs::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    return fail(ErrorKind::kIo,
                      "Could not open " + path.string() + " to hash it: " + os_text(errno));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> block(kHashBlock);
  for (;;) {
    size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got > 0) EVP_DigestUpdate(context.get(), block.data(), got);
    if (got < block.size()) {
      if (std::ferror(file.get())) {
        return fail(ErrorKind::kIo,
                          "Could not read " + path.string() + " while hashing: " + os_text(errno));
      }
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return lower_hex(digest, length);
}

}  // namespace velto::core
